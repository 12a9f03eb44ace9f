// The utility as scripts and cron run it: no terminal, standard input at
// its end or a pipe, an empty environment; several directories in one run,
// -C given more than once, and --wait for a run held at its key.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/setup_run.h"
#include "platform/exit_status.h"
#include "testing/data_directory.h"
#include "testing/expected_screens.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"
#include "waiting_run.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// A run as cron starts it: `env -i`, in cwd, standard input /dev/null,
// standard output and error in files of their own.
UtilityCall CronCall(const fs::path& cwd, const std::vector<std::string>& args,
                     int null_fd) {
  return {.cwd = cwd, .args = args, .stdin_fd = null_fd,
          .wrapper = {"env", "-i"}};
}

UtilityRun RunFromCron(const fs::path& cwd,
                       const std::vector<std::string>& args) {
  const int null_fd = open("/dev/null", O_RDONLY);
  const UtilityRun run = RunUtility(CronCall(cwd, args, null_fd));
  if (null_fd >= 0) close(null_fd);
  return run;
}

// args split at its blanks.
std::vector<std::string> Words(const std::string& args) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : args + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::exchange(word, ""));
    }
  }
  return words;
}

// The plain files in dir, sorted.
std::vector<std::string> FileNamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// dir as a run leaves it.
void FillByRun(const fs::path& dir) {
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(dir))), platform::kExitSuccess);
}

// A table that does not open: 40 bytes that are no dBASE header.
void DamageAccounts(const fs::path& dir) {
  WriteFileBytes((dir / "ACCOUNTS.DBF").string(), std::string(40, '\x7f'));
}

// What standard error says about a directory whose damaged ACCOUNTS.DBF
// fails every one of its steps.
std::string DamagedAccountsLine(const std::string& dir) {
  return "acctsetup: " + dir +
         ": failed: ACCOUNTS.DBF opening (result 501), ACCOUNTS.DBF packing "
         "(result 506), ACCBYNUM.NDX indexing (result 506), ACCOUNTS.DBF "
         "closing (result 506); see acctsetup --check -C " + dir + "\n";
}

std::string BusyLine(const std::string& dir) {
  return "acctsetup: " + dir +
         ": another acctsetup is working in this directory; nothing was "
         "done\n";
}

// Every status a cron job can meet, with exactly what standard error says.
TEST(CronRunTest, EachExitStatusAndItsStandardError) {
  TempDir home;
  fs::create_directory(home.path() / "fresh");
  fs::create_directory(home.path() / "damaged");
  FillByRun(home.path() / "damaged");
  DamageAccounts(home.path() / "damaged");
  fs::create_directory(home.path() / "waits");
  fs::create_directory(home.path() / "held");
  WaitingRun holder(home.path() / "held");
  ASSERT_TRUE(holder.WaitForKeyWait());

  struct Case {
    const char* args;
    int exit_code;
    std::string err;  // for a usage message: its first line
  };
  const std::string no_key = std::string(app::kNoKeyLine) + "\n";
  for (const Case& c :
       {Case{"-C waits", platform::kExitNoKey, no_key},
        Case{"-y -C fresh", platform::kExitSuccess, ""},
        Case{"-n -C fresh", platform::kExitSuccess, ""},
        Case{"-n -C waits", platform::kExitWouldChange, ""},
        Case{"-y -C damaged", platform::kExitStepFailed,
             DamagedAccountsLine("damaged")},
        Case{"-n -C damaged", platform::kExitStepFailed, ""},
        Case{"-y -C missing", platform::kExitUnusable,
             "acctsetup: missing: No such file or directory\n"},
        Case{"-y -C held", platform::kExitBusy, BusyLine("held")},
        Case{"-y --frobnicate", platform::kExitUnusable,
             "acctsetup: unrecognised option '--frobnicate'\n"}}) {
    SCOPED_TRACE(c.args);
    const UtilityRun run = RunFromCron(home.path(), Words(c.args));
    EXPECT_EQ(run.exit_code, c.exit_code);
    const bool usage = c.err.find("option") != std::string::npos;
    EXPECT_EQ(usage ? run.err.substr(0, c.err.size()) : run.err, c.err);
  }
  // Input at its end touched nothing in the directory that waited.
  EXPECT_TRUE(fs::is_empty(home.path() / "waits"));
  EXPECT_EQ(holder.PressKeyAndWait(), platform::kExitSuccess);
}

// acctsetup DIR...: each directory in turn under a line naming it; one that
// cannot be entered or is held by another run is passed over with its own
// status, the others are done; the status is the largest. The key is asked
// once, before the first directory's work.
TEST(SeveralDirectoriesTest, MixedStatusesAndOneKey) {
  TempDir home;
  for (const char* d : {"a", "damaged", "held", "b"}) {
    fs::create_directory(home.path() / d);
  }
  FillByRun(home.path() / "damaged");
  DamageAccounts(home.path() / "damaged");
  WaitingRun holder(home.path() / "held");
  ASSERT_TRUE(holder.WaitForKeyWait());

  UtilityCall call;
  call.cwd = home.path();
  call.args = {"a", "missing", "damaged", "held", "b"};
  call.input = "x";  // the one key
  const UtilityRun run = RunUtility(call);
  EXPECT_EQ(run.exit_code, platform::kExitStepFailed) << run.err;
  EXPECT_EQ(run.err, "acctsetup: missing: No such file or directory\n" +
                         DamagedAccountsLine("damaged") + BusyLine("held"));
  // The headers in order, the introduction once, before the first
  // directory's work.
  std::vector<std::string> headers;
  int introductions = 0;
  for (const std::string& line : SplitLines(run.out)) {
    if (line.size() > 1 && line.back() == ':' && line.find(' ') == line.npos) {
      headers.push_back(line);
    }
    if (line == Introduction().back()) ++introductions;
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"a:", "missing:", "damaged:",
                                               "held:", "b:"}));
  EXPECT_EQ(introductions, 1);
  EXPECT_EQ(run.out.rfind("a:\n" + JoinLines(Introduction()), 0), 0u)
      << run.out;
  // Both good directories got every file; the held one none.
  EXPECT_EQ(FileNamesIn(home.path() / "a"), AllFileNames());
  EXPECT_EQ(FileNamesIn(home.path() / "b"), AllFileNames());
  EXPECT_TRUE(fs::is_empty(home.path() / "held"));
  EXPECT_EQ(holder.PressKeyAndWait(), platform::kExitSuccess);

  // The check over the same directories: the largest of 0, 2 and 4.
  const UtilityRun check =
      RunFromCron(home.path(), Words("--check a b missing damaged"));
  EXPECT_EQ(check.exit_code, platform::kExitStepFailed) << check.err;
  EXPECT_EQ(check.err, "acctsetup: missing: No such file or directory\n");
  const UtilityRun clean = RunFromCron(home.path(), Words("-n a b held"));
  EXPECT_EQ(clean.exit_code, platform::kExitSuccess) << clean.out;

  // Input at its end: the first directory asks for the key, no directory is
  // touched and the program goes no further.
  fs::create_directory(home.path() / "c");
  fs::create_directory(home.path() / "d");
  const UtilityRun no_key = RunFromCron(home.path(), {"c", "d"});
  EXPECT_EQ(no_key.exit_code, platform::kExitNoKey);
  EXPECT_EQ(no_key.out, "c:\n" + JoinLines(Introduction()));
  EXPECT_EQ(no_key.err, std::string(app::kNoKeyLine) + "\n");
  EXPECT_TRUE(fs::is_empty(home.path() / "c"));
  EXPECT_TRUE(fs::is_empty(home.path() / "d"));
}

// -C as make and git take it: each one relative to the one before, an
// absolute one starting again, the operands relative to the last.
TEST(RepeatedDirectoryOptionTest, EachIsTakenRelativeToTheOneBefore) {
  TempDir home, elsewhere;
  fs::create_directories(home.path() / "a" / "b" / "c");
  fs::create_directories(elsewhere.path() / "x");
  struct Case {
    std::string args;
    fs::path filled;  // the one directory that gets the files
  };
  for (const Case& c :
       {Case{"-C a -C b", home.path() / "a" / "b"},
        Case{"-C a --directory=b -Cc", home.path() / "a" / "b" / "c"},
        Case{"-C a -C " + elsewhere.path().string() + " -C x",
             elsewhere.path() / "x"},
        Case{"-C a b/c", home.path() / "a" / "b" / "c"}}) {
    SCOPED_TRACE(c.args);
    const UtilityRun run = RunFromCron(home.path(), Words("-y " + c.args));
    EXPECT_EQ(run.exit_code, platform::kExitSuccess) << run.err;
    EXPECT_EQ(FileNamesIn(c.filled), AllFileNames());
    for (const fs::path& d :
         {home.path() / "a", home.path() / "a" / "b",
          home.path() / "a" / "b" / "c", elsewhere.path() / "x"}) {
      if (d == c.filled) continue;
      for (const auto& e : fs::directory_iterator(d)) {
        EXPECT_TRUE(e.is_directory()) << e.path();
      }
    }
    for (const auto& e : fs::recursive_directory_iterator(home.path())) {
      if (e.is_regular_file()) fs::remove(e.path());
    }
    for (const auto& e : fs::directory_iterator(elsewhere.path() / "x")) {
      fs::remove(e.path());
    }
  }
}

// --wait: a run or a check meeting a run held at its key says once that it
// waits, and does its whole job once the holder is done.
TEST(WaitTest, WaitsForARunHeldAtItsKey) {
  for (const char* mode : {"-y", "-n"}) {
    SCOPED_TRACE(mode);
    TempDir work;
    Populate(work.path(), 200);
    WaitingRun holder(work.path());
    ASSERT_TRUE(holder.WaitForKeyWait());
    std::atomic<bool> done{false};
    UtilityRun waited;
    std::thread second([&] {
      UtilityCall call;
      call.cwd = work.path();
      call.args = {mode, "--wait"};
      call.input = "";
      call.limit = 60s;
      waited = RunUtility(call);
      done = true;
    });
    // It is still waiting well after a refusal would have come.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(done);
    EXPECT_EQ(holder.PressKeyAndWait(), platform::kExitSuccess);
    second.join();
    EXPECT_EQ(waited.exit_code, platform::kExitSuccess) << waited.out;
    EXPECT_EQ(waited.err,
              "acctsetup: .: another acctsetup is working in this directory; "
              "waiting for it\n");
    if (std::string(mode) == "-y") {
      EXPECT_EQ(waited.out, JoinLines(Concat({Introduction(),
                                              CreationOfNothing(),
                                              MaintenanceScreen()})));
    } else {
      // The holder had packed everything: nothing left to do.
      EXPECT_NE(waited.out.find("Summary: 14 unchanged"), std::string::npos)
          << waited.out;
    }
  }
}

// --wait=1 against a run that keeps the directory: after about a second,
// the directory counts as held, with status 3; nothing is touched. SIGTERM
// ends a wait without a limit.
TEST(WaitTest, TimesOutWithStatus3) {
  TempDir work;
  WaitingRun holder(work.path());
  ASSERT_TRUE(holder.WaitForKeyWait());
  const auto start = std::chrono::steady_clock::now();
  const UtilityRun run = RunFromCron(work.path(), {"-y", "--wait=1"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, platform::kExitBusy);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "acctsetup: .: another acctsetup is working in this directory; "
            "waiting for it (at most 1 s)\n" +
                BusyLine("."));
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(fs::is_empty(work.path()));

  // An ending signal ends a wait with no limit at once, with its status.
  const int null_fd = open("/dev/null", O_RDONLY);
  StartedUtility waiting(CronCall(work.path(), {"-y", "--wait"}, null_fd));
  if (null_fd >= 0) close(null_fd);
  std::this_thread::sleep_for(500ms);
  ASSERT_GT(waiting.pid(), 0);
  kill(waiting.pid(), SIGTERM);
  const UtilityRun killed = waiting.Wait();
  EXPECT_EQ(killed.exit_code, 128 + SIGTERM);
  EXPECT_EQ(killed.out, "");
  EXPECT_TRUE(fs::is_empty(work.path()));
  EXPECT_EQ(holder.PressKeyAndWait(), platform::kExitSuccess);
}

}  // namespace
}  // namespace testing_support
