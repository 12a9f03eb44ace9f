// A fresh run stopped at each flush and at each rename it makes, the signal
// sent by strace as the call begins: an ending signal (SIGTERM) removes the
// new files that wait beside their names and ends the run with 143; a kill
// (SIGKILL) leaves them, for the next run to remove. Either way no name
// ever holds a file other than the whole one an unstopped run leaves, and
// a second run leaves the files of a run that was never stopped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/populated_directory.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

bool HaveStrace() {
  // Present, and allowed to trace (a container may refuse ptrace).
  return RunCommand("strace -o /dev/null true >/dev/null 2>&1").exit_code == 0;
}

struct Stop {
  const char* label;
  const char* calls;  // the calls strace counts and stops at
  int signal;
};

// The run in dir, stopped by `stop.signal` at the nth of its calls.
UtilityRun StoppedRun(const fs::path& dir, const Stop& stop, int nth) {
  const std::string calls = stop.calls;
  // A sanitizer build's leak check stops the traced program's threads with
  // ptrace at its end, which cannot be done under strace (the run would end
  // with 1); it has nothing to do with what this test looks at.
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string sanitizer_options = given != nullptr ? given : "";
  if (!sanitizer_options.empty()) sanitizer_options += ':';
  sanitizer_options += "detect_leaks=0";
  return RunUtility(
      {.cwd = dir,
       .args = {"-y"},
       .env = {{"ASAN_OPTIONS", sanitizer_options}},
       .limit = std::chrono::minutes(2),
       .output = Output::kNull,
       .wrapper = {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + calls,
                   "-e",
                   "inject=" + calls + ":signal=" + std::to_string(stop.signal) +
                       ":when=" + std::to_string(nth)},
       .error = ErrorOutput::kNull});
}

class FreshRunStoppedTest : public ::testing::TestWithParam<Stop> {};

TEST_P(FreshRunStoppedTest, LeavesNoPartOfAFileAndASecondRunFinishes) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace";
  const Stop& stop = GetParam();
  TempDir work;
  ASSERT_TRUE(work.ok());
  const fs::path reference = work.path() / "reference";
  fs::create_directory(reference);
  ASSERT_TRUE(FillByARun(reference));
  const Snapshot expected = Take(reference);
  int stopped = 0;
  // Up to the first run that was not stopped: its calls were all passed.
  for (int nth = 1; nth < 64; ++nth) {
    SCOPED_TRACE(testing::Message() << stop.label << " at call " << nth);
    const fs::path dir = work.path() / "trial";
    fs::remove_all(dir);
    fs::create_directory(dir);
    const UtilityRun run = StoppedRun(dir, stop, nth);
    if (run.exit_code == 0) break;
    ++stopped;
    if (stop.signal == SIGTERM) {
      EXPECT_EQ(run.exit_code, 128 + SIGTERM);
    } else {
      EXPECT_TRUE(WIFSIGNALED(run.status) || run.exit_code == 128 + SIGKILL)
          << run.status;
    }
    for (const auto& [name, bytes] : Take(dir)) {
      SCOPED_TRACE(name);
      if (name.find(".$") != std::string::npos) {
        // A new file that had not taken its name: only a kill leaves it.
        EXPECT_EQ(stop.signal, SIGKILL);
        continue;
      }
      const auto found = expected.find(name);
      ASSERT_NE(found, expected.end());
      EXPECT_TRUE(found->second == bytes);
    }
    ASSERT_TRUE(FillByARun(dir));
    EXPECT_TRUE(Take(dir) == expected);
  }
  // A fresh run flushes each of its files and renames it.
  EXPECT_GE(stopped, 14);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, FreshRunStoppedTest,
    ::testing::Values(
        Stop{"TermAtFlush", "fsync,fdatasync", SIGTERM},
        Stop{"KillAtFlush", "fsync,fdatasync", SIGKILL},
        Stop{"TermAtRename", "?rename,?renameat,?renameat2", SIGTERM},
        Stop{"KillAtRename", "?rename,?renameat,?renameat2", SIGKILL}),
    [](const ::testing::TestParamInfo<Stop>& case_info) {
      return std::string(case_info.param.label);
    });

}  // namespace
}  // namespace testing_support
