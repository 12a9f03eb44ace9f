// The check mode of the real program: exit statuses over empty, populated,
// damaged and unreadable directories, plain lines without a terminal, and
// not one byte, name or modification time changed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/catalogue.h"
#include "platform/exit_status.h"
#include "testing/expected_screens.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/populated_directory.h"
#include "testing/run_command.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

UtilityRun Check(const fs::path& dir, const std::string& option = "--check") {
  return RunUtility(
      {.cwd = dir, .args = {option, "-C", dir.string()}, .limit = 20s});
}

// Lines of the report: one per file, then the summary.
Lines ReportLines(const UtilityRun& run) { return SplitLines(run.out); }

TEST(CheckRunTest, ExitStatusFollowsWhatARunWouldDo) {
  TempDir dir;
  // Nothing there: every file would be created.
  UtilityRun run = Check(dir.path());
  EXPECT_EQ(run.exit_code, platform::kExitWouldChange);
  EXPECT_TRUE(dir.Names().empty());
  // As a run leaves it: nothing to do.
  ASSERT_TRUE(FillByARun(dir.path()));
  run = Check(dir.path(), "-n");
  EXPECT_EQ(run.exit_code, platform::kExitSuccess) << run.out;
  // Deleted records: a pack would remove one.
  AddLedgerRecords(dir.path());
  run = Check(dir.path());
  EXPECT_EQ(run.exit_code, platform::kExitWouldChange) << run.out;
  const Lines lines = ReportLines(run);
  ASSERT_EQ(lines.size(), 16u) << run.out;
  EXPECT_EQ(lines[9],
            "LEDGER.DBF    opens, 3 records, 1 record marked deleted: a pack "
            "removes it");
  // A damaged table: a run would report a failure.
  WriteFileBytes(dir.Path("ACCOUNTS.DBF"), std::string(40, '\x7f'));
  run = Check(dir.path());
  EXPECT_EQ(run.exit_code, platform::kExitStepFailed) << run.out;
  EXPECT_NE(run.out.find("ACCOUNTS.DBF  a run reports an error: opening "
                         "(result 501)"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
  // The run then reports the failure the check foretold, in its status too.
  const UtilityRun ran = RunUtility({.cwd = dir.path(), .args = {"-y"}});
  EXPECT_EQ(ran.exit_code, platform::kExitStepFailed) << ran.out;
  EXPECT_TRUE(ShowsAFailedStep(ran.out)) << ran.out;
}

// From the current directory without -C, and -y makes no difference.
TEST(CheckRunTest, WorksInTheCurrentDirectory) {
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  const UtilityRun run =
      RunUtility({.cwd = dir.path(), .args = {"-y", "-n"}, .limit = 20s});
  EXPECT_EQ(run.exit_code, platform::kExitSuccess) << run.out;
  const Lines lines = ReportLines(run);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("Summary: 14 unchanged,", 0), 0u);
  EXPECT_EQ(lines.back(), "A run would change nothing.");
}

// The report is plain lines: no control sequence on a terminal type that
// has them, no wait for a key with standard input open.
TEST(CheckRunTest, PlainLinesAndNoWait) {
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  const UtilityRun run = RunUtility({.cwd = dir.path(),
                                     .args = {"--check"},
                                     .env = {{"TERM", "xterm-256color"}},
                                     .limit = 10s});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  for (const std::string& line : ReportLines(run)) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

// What the directory holds, as far as a change could show: names, types,
// sizes, bytes, permission bits and modification times to the nanosecond,
// of the directory itself too.
using Entry = std::tuple<std::string, mode_t, off_t, long long, long long,
                         std::string>;
std::vector<Entry> Inventory(const fs::path& dir) {
  std::vector<Entry> entries;
  std::vector<fs::path> paths{dir};
  for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path());
  for (const fs::path& p : paths) {
    struct stat st = {};
    if (lstat(p.c_str(), &st) != 0) continue;
    const std::string bytes =
        S_ISREG(st.st_mode) ? AsText(ReadFileBytes(p.string())) : "";
    entries.emplace_back(p.filename().string(), st.st_mode, st.st_size,
                         static_cast<long long>(st.st_mtim.tv_sec),
                         static_cast<long long>(st.st_mtim.tv_nsec), bytes);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Sets every modification time a second into 2001, so that any write,
// even within the same second as the fixture, would show.
void AgeEverything(const fs::path& dir) {
  const struct timespec old[2] = {{978307201, 123456789},
                                  {978307201, 123456789}};
  for (const auto& e : fs::directory_iterator(dir)) {
    utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
  }
  utimensat(AT_FDCWD, dir.c_str(), old, 0);
}

TEST(CheckRunTest, ChangesNoByteAndNoModificationTime) {
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  AddLedgerRecords(dir.path());
  // Damage of several kinds, a missing index and a missing table.
  WriteFileBytes(dir.Path("ACCOUNTS.DBF"), std::string(40, '\x7f'));
  WriteFileBytes(dir.Path("BUDGET.NDX"), std::string(100, '\0'));
  fs::remove(dir.path() / "SUBACCTS.NDX");
  fs::remove(dir.path() / "POST.DBF");
  AgeEverything(dir.path());
  const auto before = Inventory(dir.path());
  for (const char* option : {"--check", "-n"}) {
    const UtilityRun run = Check(dir.path(), option);
    EXPECT_EQ(run.exit_code, platform::kExitStepFailed) << run.out;
    EXPECT_EQ(Inventory(dir.path()), before) << option;
  }
}

bool CanDropPrivileges() {
  return getuid() == 0 &&
         RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true "
                    "2>/dev/null")
             .ok();
}

// The check needs no right to write, and says what the run as the same
// user meets: over files that user may only read, in a directory it may
// not write, every maintained table's opening fails (as the run's does),
// and the check says it may not write them; over files it may write,
// nothing is left to do; a file it may not read fails to open in both, and
// the check says it may not read it.
TEST(CheckRunTest, TheCheckAsAnotherUserMeetsWhatItsRunMeets) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  fs::permissions(dir.path(), fs::perms(0755));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    fs::permissions(e.path(), fs::perms(0644));
  }
  UtilityCall as_other{
      .cwd = "/",
      .args = {"--check", "-C", dir.path().string()},
      .output = Output::kPipe,
      .wrapper = {"setpriv", "--reuid=65534", "--regid=65534",
                  "--clear-groups"}};
  UtilityCall run_as_other = as_other;
  run_as_other.args = {"-y", "-C", dir.path().string()};
  const auto before = Inventory(dir.path());
  UtilityRun result = RunUtility(as_other);
  EXPECT_EQ(result.exit_code, platform::kExitStepFailed) << result.out;
  EXPECT_NE(JoinLines(UnwrapLines(ReportLines(result)))
                .find("ACCOUNTS.DBF  may not write: permission denied; a run "
                      "reports an error: opening (result 5)"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(Inventory(dir.path()), before);
  UtilityRun ran = RunUtility(run_as_other);
  EXPECT_EQ(ran.exit_code, platform::kExitStepFailed) << ran.out;
  EXPECT_NE(ran.out.find("Opening Data File (ACCOUNTS.DBF) ... ERROR"),
            std::string::npos)
      << ran.out;

  for (const auto& e : fs::directory_iterator(dir.path())) {
    fs::permissions(e.path(), fs::perms(0666));
  }
  result = RunUtility(as_other);
  EXPECT_EQ(result.exit_code, platform::kExitSuccess) << result.out;

  fs::permissions(dir.path() / "BALANCES.DBF", fs::perms(0600));
  result = RunUtility(as_other);
  EXPECT_EQ(result.exit_code, platform::kExitStepFailed) << result.out;
  EXPECT_NE(JoinLines(UnwrapLines(ReportLines(result)))
                .find("BALANCES.DBF  may not read: permission denied; a run "
                      "reports an error: opening (result 5)"),
            std::string::npos)
      << result.out;
  ran = RunUtility(run_as_other);
  EXPECT_EQ(ran.exit_code, platform::kExitStepFailed) << ran.out;
  EXPECT_NE(ran.out.find("Opening Data File (BALANCES.DBF) ... ERROR"),
            std::string::npos)
      << ran.out;
}

// What this user may not do to a file, as the check words it, over a
// directory otherwise open to everyone: the check says which right is
// missing, the status is that of a failed step, and the run as the same
// user then fails that step.
struct AccessCase {
  const char* name;
  void (*arrange)(const fs::path& dir);
  std::string line;  // the start of the file's line, wrapping undone
  int exit_status;
  std::string run_error;  // in the run's line on standard error
};

void AllOpen(const fs::path&) {}
void UnreadableTable(const fs::path& dir) {
  fs::permissions(dir / "BALANCES.DBF", fs::perms(0600));
}
void UnwritableTable(const fs::path& dir) {
  fs::permissions(dir / "LEDGER.DBF", fs::perms(0644));
}
void UnreadableLowerCaseTable(const fs::path& dir) {
  fs::rename(dir / "CHECKS.DBF", dir / "checks.dbf");
  fs::permissions(dir / "checks.dbf", fs::perms(0600));
}
void MissingIndexInAClosedDirectory(const fs::path& dir) {
  fs::remove(dir / "SUBACCTS.NDX");
  fs::permissions(dir, fs::perms(0755));
}

class CheckAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(CheckAccessTest, SaysWhatThisUserMayNotDo) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
  const AccessCase& want = GetParam();
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    fs::permissions(e.path(), fs::perms(0666));
  }
  fs::permissions(dir.path(), fs::perms(0777));
  want.arrange(dir.path());
  UtilityCall as_other{
      .cwd = "/",
      .args = {"--check", "-C", dir.path().string()},
      .output = Output::kPipe,
      .wrapper = {"setpriv", "--reuid=65534", "--regid=65534",
                  "--clear-groups"}};
  const auto before = Inventory(dir.path());
  const UtilityRun check = RunUtility(as_other);
  EXPECT_EQ(check.exit_code, want.exit_status) << check.out;
  EXPECT_EQ(Inventory(dir.path()), before);
  const Lines lines = ReportLines(check);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  const Lines joined = UnwrapLines(lines);
  if (want.line.empty()) {
    EXPECT_EQ(check.out.find("may not"), std::string::npos) << check.out;
  } else {
    EXPECT_TRUE(std::any_of(joined.begin(), joined.end(),
                            [&](const std::string& line) {
                              return line.rfind(want.line, 0) == 0;
                            }))
        << check.out;
    EXPECT_EQ(check.out.find("damaged"), std::string::npos) << check.out;
  }

  as_other.args = {"-y", "-C", dir.path().string()};
  const UtilityRun run = RunUtility(as_other);
  EXPECT_EQ(run.exit_code, want.exit_status) << run.out;
  if (want.run_error.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(want.run_error), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAccessTest,
    ::testing::Values(
        AccessCase{"AllOpen", AllOpen, "", platform::kExitSuccess, ""},
        AccessCase{"UnreadableTable", UnreadableTable,
                   "BALANCES.DBF  may not read: permission denied; a run "
                   "reports an error: opening (result 5)",
                   platform::kExitStepFailed, "BALANCES.DBF opening (result 5)"},
        AccessCase{"UnwritableTable", UnwritableTable,
                   "LEDGER.DBF    may not write: permission denied; a run "
                   "reports an error: opening (result 5)",
                   platform::kExitStepFailed, "LEDGER.DBF opening (result 5)"},
        AccessCase{"UnreadableLowerCaseTable", UnreadableLowerCaseTable,
                   "checks.dbf    may not read: permission denied; a run "
                   "reports an error: opening (result 5)",
                   platform::kExitStepFailed, "CHECKS.DBF opening (result 5)"},
        AccessCase{"MissingIndexInAClosedDirectory",
                   MissingIndexInAClosedDirectory,
                   "SUBACCTS.NDX  may not create it: permission denied; a run "
                   "reports an error: index build (result 5)",
                   platform::kExitStepFailed,
                   "SUBACCTS.NDX creating (result 5)"}),
    [](const ::testing::TestParamInfo<AccessCase>& p) {
      return std::string(p.param.name);
    });

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// Two directories of long names, full of damage: every line fits 80
// columns, the headings that name the directories keep their ends, and
// what is said of the files is all there once the wrapped lines are
// joined again.
TEST(CheckRunTest, ALongDirectoryOfDamageFitsEightyColumns) {
  TempDir root;
  const fs::path first =
      root.path() / std::string(70, 'a') / "clients" / "books-2026";
  const fs::path second = root.path() / std::string(90, 'b') / "other";
  for (const fs::path& dir : {first, second}) {
    fs::create_directories(dir);
    ASSERT_TRUE(FillByARun(dir));
    AddLedgerRecords(dir);
    WriteFileBytes((dir / "ACCOUNTS.DBF").string(), std::string(40, '\x7f'));
    fs::copy_file(dir / "BUDGET.NDX", dir / "budget.ndx");
    WriteFileBytes((dir / "BUDGET.NDX").string(), std::string(100, '\0'));
    fs::remove(dir / "SUBACCTS.NDX");
    WriteFileBytes((dir / "LEDGER.$DB").string(), std::string("half"));
  }
  const UtilityRun run = RunUtility(
      {.cwd = root.path(),
       .args = {"--check", "-v", first.string(), second.string()},
       .limit = 30s});
  EXPECT_EQ(run.exit_code, platform::kExitStepFailed) << run.out;
  const Lines lines = ReportLines(run);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  for (const fs::path& dir : {first, second}) {
    const std::string tail = dir.string().substr(dir.string().size() - 40);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.rfind("...", 0) == 0 &&
                                     line.size() == 80 &&
                                     line.find(tail + ":") == 80 - 41;
                            }),
              1)
        << run.out;
  }
  const std::string joined = JoinLines(UnwrapLines(lines));
  for (const char* said :
       {"ACCOUNTS.DBF  a run reports an error: opening (result 501), pack "
        "(result 506), closing (result 506); it stays as it is\n",
        "ACCBYNUM.NDX  a run reports an error: indexing (result 506), as "
        "ACCOUNTS.DBF does not open; it stays as it is\n",
        "budget.ndx    the same name as BUDGET.NDX but for case: a run uses "
        "BUDGET.NDX and leaves this one alone\n",
        "LEDGER.DBF    opens, 3 records, 1 record marked deleted: a pack "
        "removes it\n",
        "SUBACCTS.NDX  missing: a run builds it\n",
        "LEDGER.$DB    left by an interrupted run: a run removes it\n"}) {
    EXPECT_EQ(CountOf(joined, said), 2u) << said << joined;
  }
}

}  // namespace
}  // namespace testing_support
