// The utility with standard input and output not a terminal, as a script
// runs it.

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "app/setup_run.h"
#include "platform/exit_status.h"
#include "testing/expected_screens.h"
#include "testing/lines.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

// `echo | acctsetup`: the line end is the key. The output is the run's
// lines alone, with no control sequences.
TEST(PipeRunTest, LineOnStandardInputRunsTheMaintenance) {
  TempDir work;
  const UtilityRun first = RunUtility(
      {.cwd = work.path(), .input = "\n", .output = Output::kPipe});
  EXPECT_EQ(first.exit_code, platform::kExitSuccess);
  EXPECT_EQ(first.out, JoinLines(Concat({Introduction(),
                                            CreationOfEverything(),
                                            MaintenanceScreen()})));
  EXPECT_EQ(work.Names(), AllFileNames());

  // Again, with every file present: the creation banners alone.
  const UtilityRun second = RunUtility(
      {.cwd = work.path(), .input = "\n", .output = Output::kPipe});
  EXPECT_EQ(second.exit_code, platform::kExitSuccess);
  EXPECT_EQ(second.out, JoinLines(Concat({Introduction(),
                                             CreationOfNothing(),
                                             MaintenanceScreen()})));
  EXPECT_EQ(work.Names(), AllFileNames());
}

// Input that ends before a key (/dev/null, or a pipe closed at once) and an
// Esc byte both show the introduction alone and touch nothing; only the end
// of input says on standard error that nothing was done, and ends with its
// own status.
TEST(PipeRunTest, EndOfInputAndEscTouchNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> input;  // none: /dev/null
    int exit_code;
    std::string err;
  };
  const std::string no_key = std::string(app::kNoKeyLine) + "\n";
  for (const Case& c : {Case{"DevNull", std::nullopt, platform::kExitNoKey,
                             no_key},
                        Case{"ClosedPipe", "", platform::kExitNoKey, no_key},
                        Case{"EscByte", "\x1b", platform::kExitSuccess, ""}}) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const int null_fd = c.input ? -1 : open("/dev/null", O_RDONLY);
    const UtilityRun run = RunUtility(
        {.cwd = work.path(), .input = c.input, .stdin_fd = null_fd});
    if (null_fd >= 0) close(null_fd);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, JoinLines(Introduction()));
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(work.Names().empty());
  }
}

struct FailingOutputCase {
  const char* name;
  Output output;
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
  EXPECT_EQ(RunUtility({.cwd = work.path(),
                        .input = "a",
                        .output = GetParam().output})
                .exit_code,
            GetParam().error);
  EXPECT_TRUE(work.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailingOutputTest,
    ::testing::Values(
        FailingOutputCase{"FullDevice", Output::kFullDevice, ENOSPC},
        FailingOutputCase{"ClosedPipe", Output::kClosedPipe, EPIPE},
        FailingOutputCase{"Closed", Output::kClosed, EBADF}),
    [](const ::testing::TestParamInfo<FailingOutputCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace testing_support
