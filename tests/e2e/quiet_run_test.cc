// -q through a pipe: the lines of the steps that change a file or fail,
// and one summary line per directory, for a run and for a check, over
// clean, changed and damaged directories, one or several of them.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/catalogue.h"
#include "platform/exit_status.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/populated_directory.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the real program with -q and compares its output, line for line, with what a script would
// get. The tests start from directories that FillByARun has filled, then leave them alone, remove
// or alter files, or overwrite a table. Quiet starts the program over one or more directories, and
// the tests match exit code, step lines and summary. Steps that neither change a file nor fail
// must leave no line, so the comparisons are of the whole output, not a search in it.
constexpr std::size_t kColumns = 80;

// A run (-y) or a check (-n) with -q over dirs, from dir.
UtilityRun Quiet(const fs::path& cwd, const std::string& mode,
                 const std::vector<std::string>& dirs) {
  // The options come first and the directories follow in the caller's order, which is also the
  // order of their summaries in the output.
  std::vector<std::string> args = {"-q", mode};
  args.insert(args.end(), dirs.begin(), dirs.end());
  return RunUtility({.cwd = cwd, .args = args, .input = "", .limit = 30s});
}

// Checks with EXPECT, so one failure reports each line that is too wide. The size is in bytes,
// which equals columns only while the text is single-byte.
void ExpectNarrow(const UtilityRun& run) {
  for (const std::string& line : SplitLines(run.out)) {
    EXPECT_LE(line.size(), kColumns) << line;
  }
}

TEST(QuietRunTest, CleanDirectoryPrintsOneLine) {
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  // Both modes share one directory: the check goes first, and neither may find anything to do.
  for (const std::string mode : {"-n", "-y"}) {
    SCOPED_TRACE(mode);
    const UtilityRun run = Quiet(dir.path(), mode, {"."});
    EXPECT_EQ(run.exit_code, platform::kExitSuccess) << run.err;
    EXPECT_EQ(run.out, ".: clean, 14 files\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(QuietRunTest, ChangedDirectoryShowsWhatChanged) {
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  AddLedgerRecords(dir.path());
  fs::remove(dir.path() / "BUDGET.NDX");
  fs::remove(dir.path() / "POST.DBF");
  // In the order the program takes its steps, not the order of the removals above: POST.DBF is
  // created before BUDGET.NDX.
  const std::vector<std::string> changed_steps = {
      "Creating Posting File .... Result = 0",
      "Creating Budget Number Index .... Result = 0",
      "Packing Data File (LEDGER.DBF) ... OK",
      "Indexing File (LEGBYNUM.NDX) ... OK",
  };
  Lines expected = changed_steps;
  expected.push_back(".: 2 to create, 1 to pack, 1 to reindex");
  // The check must come before the run. It may only report, so the run below still has the same
  // four steps to do; the other way round the check would find a clean directory.
  const UtilityRun check = Quiet(dir.path(), "-n", {"."});
  EXPECT_EQ(check.exit_code, platform::kExitWouldChange) << check.err;
  EXPECT_EQ(SplitLines(check.out), expected);
  ExpectNarrow(check);

  // Assigning the steps again drops the check's summary, which words the same counts as work still
  // to do.
  expected = changed_steps;
  expected.push_back(".: 2 created, 1 packed, 1 reindexed");
  const UtilityRun run = Quiet(dir.path(), "-y", {"."});
  EXPECT_EQ(run.exit_code, platform::kExitSuccess) << run.err;
  EXPECT_EQ(SplitLines(run.out), expected);
  EXPECT_EQ(run.err, "");
  ExpectNarrow(run);

  // What the run changed it does not change again.
  EXPECT_EQ(Quiet(dir.path(), "-y", {"."}).out, ".: clean, 14 files\n");
}

TEST(QuietRunTest, DamagedTableShowsItsFailedSteps) {
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  WriteFileBytes(dir.Path("ACCOUNTS.DBF"), std::string(40, '\x7f'));
  // Four lines but a count of 2 in the summary: they name two files, ACCOUNTS.DBF and
  // ACCBYNUM.NDX.
  const Lines failed_steps = {
      "Opening Data File (ACCOUNTS.DBF) ... ERROR",
      "Packing Data File (ACCOUNTS.DBF) ... ERROR",
      "Indexing File (ACCBYNUM.NDX) ... ERROR",
      "Closing File (ACCOUNTS.DBF) ... ERROR",
  };
  struct Case {
    std::string mode;
    std::string summary;
  };
  // The same directory serves both modes, since a failed run leaves the table as damaged as the
  // check found it.
  for (const Case& c : {Case{"-n", ".: 2 failing"}, Case{"-y", ".: 2 failed"}}) {
    SCOPED_TRACE(c.mode);
    const UtilityRun run = Quiet(dir.path(), c.mode, {"."});
    EXPECT_EQ(run.exit_code, platform::kExitStepFailed);
    Lines expected = failed_steps;
    expected.push_back(c.summary);
    EXPECT_EQ(SplitLines(run.out), expected);
    ExpectNarrow(run);
  }
}

TEST(QuietRunTest, SeveralDirectoriesEachEndWithTheirSummary) {
  TempDir root;
  fs::create_directory(root.path() / "clean");
  fs::create_directory(root.path() / "damaged");
  ASSERT_TRUE(FillByARun(root.path() / "clean"));
  ASSERT_TRUE(FillByARun(root.path() / "damaged"));
  WriteFileBytes((root.path() / "damaged" / "ACCOUNTS.DBF").string(),
                 std::string(40, '\x7f'));
  // The damaged directory comes first, so the clean one's summary also shows that a failure does
  // not end the run.
  const UtilityRun run =
      Quiet(root.path(), "-y", {"damaged", "clean", "missing"});
  // The largest of the directories' statuses.
  EXPECT_EQ(run.exit_code, platform::kExitStepFailed);
  EXPECT_EQ(SplitLines(run.out),
            (Lines{"Opening Data File (ACCOUNTS.DBF) ... ERROR",
                   "Packing Data File (ACCOUNTS.DBF) ... ERROR",
                   "Indexing File (ACCBYNUM.NDX) ... ERROR",
                   "Closing File (ACCOUNTS.DBF) ... ERROR",
                   "damaged: 2 failed", "clean: clean, 14 files"}));
  // The directory that cannot be entered says so on standard error only.
  EXPECT_NE(run.err.find("acctsetup: missing: "), std::string::npos)
      << run.err;
}

TEST(QuietRunTest, LongDirectoryNameIsShortenedFromItsStart) {
  TempDir root;
  fs::path deep = root.path();
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    const std::string part = "directory-with-a-long-name-" + std::to_string(i);
    deep /= part;
    relative += (relative.empty() ? "" : "/") + part;
  }
  fs::create_directories(deep);
  ASSERT_TRUE(FillByARun(deep));
  const UtilityRun run = Quiet(root.path(), "-n", {relative});
  EXPECT_EQ(run.exit_code, platform::kExitSuccess) << run.err;
  const std::string summary = ": clean, 14 files\n";
  // An ASSERT, because the substr positions below are worked out from this size and would wrap
  // round on shorter output. The 1 is the line end.
  ASSERT_EQ(run.out.size(), kColumns + 1) << run.out;
  EXPECT_EQ(run.out.substr(0, 3), "...");
  EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary);
  // The name gets what the dots and summary leave: 80 - 3 - 18 + 1 = 60 characters, the 1 because
  // the summary's 18 include the line end. The relative path has 6 * 28 + 5 = 173, so its last 60
  // are kept.
  EXPECT_EQ(run.out.substr(3, run.out.size() - summary.size() - 3),
            relative.substr(relative.size() -
                            (kColumns - 3 - summary.size() + 1)));
}

}  // namespace
}  // namespace testing_support
