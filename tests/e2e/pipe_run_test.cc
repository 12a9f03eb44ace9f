// The utility with standard input and output not a terminal, as a script
// runs it.

#include <cerrno>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace testing_support {
namespace {

// `echo | acctsetup`: the line end is the key. The output is the run's
// lines alone, with no control sequences.
TEST(PipeRunTest, LineOnStandardInputRunsTheMaintenance) {
  TempDir work;
  const PipeRun first = RunThroughPipe(work.path(), nullptr, "\n");
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.output, JoinLines(Concat({Introduction(),
                                            CreationOfEverything(),
                                            MaintenanceScreen()})));
  EXPECT_EQ(work.Names(), AllFileNames());

  // Again, with every file present: the creation banners alone.
  const PipeRun second = RunThroughPipe(work.path(), nullptr, "\n");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output, JoinLines(Concat({Introduction(),
                                             CreationOfNothing(),
                                             MaintenanceScreen()})));
  EXPECT_EQ(work.Names(), AllFileNames());
}

// No input at all counts as Esc: the introduction, then nothing.
TEST(PipeRunTest, EndOfInputIsEscAndTouchesNothing) {
  TempDir work;
  const PipeRun run = RunThroughPipe(work.path(), "/dev/null");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, JoinLines(Introduction()));
  EXPECT_TRUE(work.Names().empty());
}

// An Esc byte is Esc as well.
TEST(PipeRunTest, EscByteTouchesNothing) {
  TempDir work;
  const PipeRun run = RunThroughPipe(work.path(), nullptr, "\x1b");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, JoinLines(Introduction()));
  EXPECT_TRUE(work.Names().empty());
}

struct FailingOutputCase {
  const char* name;
  FailingOutput output;
  int error;
};

void PrintTo(const FailingOutputCase& failing_case, std::ostream* out) {
  *out << failing_case.name;
}

class FailingOutputTest : public ::testing::TestWithParam<FailingOutputCase> {
};

// The first write of the introduction fails: the program ends at once with
// the error's number as its exit code, before the key is read, so the key
// waiting on standard input starts nothing.
TEST_P(FailingOutputTest, EndsWithTheErrorNumberAndTouchesNothing) {
  TempDir work;
  EXPECT_EQ(RunWithFailingOutput(work.path(), GetParam().output, "a"),
            GetParam().error);
  EXPECT_TRUE(work.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailingOutputTest,
    ::testing::Values(
        FailingOutputCase{"FullDevice", FailingOutput::kFullDevice, ENOSPC},
        FailingOutputCase{"ClosedPipe", FailingOutput::kClosedPipe, EPIPE},
        FailingOutputCase{"Closed", FailingOutput::kClosed, EBADF}),
    [](const ::testing::TestParamInfo<FailingOutputCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace testing_support
