// One run at a time: while a run holds its data directory (here waiting
// for its key, with the lock already taken), every other run and check
// there is refused with exit status 3 and a line on standard error, and
// changes nothing; the waiting run then does its whole job, and the
// directory is free again afterwards.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_status.h"
#include "tables/host_features.h"
#include "testing/data_directory.h"
#include "testing/expected_screens.h"
#include "testing/files.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"
#include "waiting_run.h"

namespace testing_support {
namespace {

TEST(LockRunTest, ASecondRunOrCheckIsRefusedWhileARunHoldsTheDirectory) {
  TempDir work;
  Populate(work.path(), 300);
  const Snapshot before = Take(work.path());
  std::map<std::string, std::vector<std::string>> live_before;
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    live_before[std::string(row.table_file)] =
        LiveRecords(work.path() / row.table_file);
  }
  TempDir elsewhere;

  WaitingRun first(work.path());
  ASSERT_TRUE(first.WaitForKeyWait());

  struct Case {
    fs::path cwd;
    std::vector<std::string> args;
    std::string shown;  // the directory as the message names it
  };
  const std::string dir = work.path().string();
  for (const Case& c : {Case{work.path(), {}, "."},
                        Case{work.path(), {"-y"}, "."},
                        Case{work.path(), {"--check"}, "."},
                        Case{elsewhere.path(), {"-C", dir, "-y"}, dir},
                        Case{elsewhere.path(), {"-n", "-C", dir}, dir}}) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    UtilityCall call;
    call.cwd = c.cwd;
    call.args = c.args;
    call.input = "x";
    const UtilityRun second = RunUtility(call);
    EXPECT_EQ(second.exit_code, platform::kExitBusy) << name;
    EXPECT_EQ(second.out, "") << name;
    EXPECT_EQ(second.err, "acctsetup: " + c.shown +
                              ": another acctsetup is working in this "
                              "directory; nothing was done\n")
        << name;
    EXPECT_TRUE(Take(work.path()) == before) << name;
    EXPECT_TRUE(elsewhere.Names().empty()) << name;
  }

  // The first run then packs every table, losing no record, and the
  // directory is free again: a check finds nothing left to do.
  EXPECT_EQ(first.PressKeyAndWait(), 0);
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    EXPECT_EQ(LiveRecords(work.path() / row.table_file),
              live_before.at(std::string(row.table_file)))
        << row.table_file;
  }
  UtilityCall again;
  again.cwd = work.path();
  again.args = {"-n"};
  EXPECT_EQ(RunUtility(again).exit_code, 0);
}

// A directory its user may write and search but not read (0300) cannot be
// locked: a run and a check there, by a user who is not root, say so on
// standard error and go on without the lock; a directory that can be read
// is locked without a word.
TEST(LockRunTest, UnreadableDirectoryIsWorkedInUnlockedAfterSayingSo) {
  if (!tables::kHoldsSearchOnlyDirectories) {
    GTEST_SKIP() << "this build cannot hold a directory it may not read "
                    "(no O_PATH, no O_SEARCH)";
  }
  if (!RunCommand("setpriv --version >/dev/null 2>&1").ok()) {
    GTEST_SKIP() << "setpriv is not installed";
  }
  TempDir work;
  fs::permissions(work.path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path dir = work.path() / "books";
  fs::create_directory(dir);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  const std::vector<std::string> as_other_user = {
      "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  struct Case {
    fs::perms mode;
    const char* args;
    std::string err;
  };
  const std::string cannot = "acctsetup: " + dir.string() +
                             ": cannot lock the directory (Permission "
                             "denied); ";
  const std::string rest =
      " without the lock: another acctsetup could work here at the same "
      "time\n";
  for (const Case& c :
       {Case{fs::perms::owner_write | fs::perms::owner_exec, "-y",
             cannot + "working" + rest},
        Case{fs::perms::owner_write | fs::perms::owner_exec, "--check",
             cannot + "checking" + rest},
        Case{fs::perms::owner_all, "-y", ""},
        Case{fs::perms::owner_all, "--check", ""}}) {
    SCOPED_TRACE(c.args);
    fs::permissions(dir, c.mode);
    const UtilityRun r = RunUtility({.cwd = work.path(),
                                     .args = {"-C", dir.string(), c.args},
                                     .output = Output::kNull,
                                     .wrapper = as_other_user});
    // The run goes on to its end; the check reports (0: nothing to change,
    // 1: a run would change the directory).
    if (std::string(c.args) == "-y") {
      EXPECT_EQ(r.exit_code, 0);
    } else {
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
    }
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace testing_support
