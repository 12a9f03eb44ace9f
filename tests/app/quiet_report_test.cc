// The short report of -q from a journal: which lines it keeps, how the
// summary counts files, and the 80-column limit.

#include "app/quiet_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

using datafiles::JournalEntry;
using datafiles::StepKind;

// Hand-built journals go straight into QuietLines and the returned strings are compared, so no run
// or table on disk is needed. Step fills in the five fields these tests vary and leaves the rest
// of JournalEntry as constructed. The tests share no state, so their order does not matter.
JournalEntry Step(StepKind kind, std::string name, bool changed, bool failed,
                  std::string text) {
  JournalEntry e;
  e.kind = kind;
  e.catalogue_name = std::move(name);
  e.changed = changed;
  e.failed = failed;
  e.text = std::move(text);
  return e;
}

TEST(QuietReportTest, KeepsChangedAndFailedStepsAndCountsEachFileOnce) {
  const datafiles::Journal journal = {
      Step(StepKind::kOpen, "LEDGER.DBF", false, false, "open ledger OK"),
      Step(StepKind::kPack, "LEDGER.DBF", true, false, "pack ledger OK"),
      Step(StepKind::kIndex, "LEGBYNUM.NDX", true, false, "index OK"),
      Step(StepKind::kClose, "LEDGER.DBF", false, false, "close OK"),
      Step(StepKind::kOpen, "ACCOUNTS.DBF", false, true, "open ERROR"),
      Step(StepKind::kPack, "ACCOUNTS.DBF", false, true, "pack ERROR"),
      Step(StepKind::kOpen, "BUDGET.DBF", true, false, "open budget OK"),
      Step(StepKind::kCreateIndex, "BUDGET.NDX", true, false, "create 0"),
  };
  // The two unchanged, successful LEDGER.DBF steps drop out and the other six texts stay in
  // journal order. ACCOUNTS.DBF fails twice but adds one to "failed"; BUDGET.DBF, changed by its
  // open step, gives "1 changed".
  EXPECT_EQ(QuietLines("books", journal, QuietMode::kRun, 14),
            (std::vector<std::string>{
                "pack ledger OK", "index OK", "open ERROR", "pack ERROR",
                "open budget OK", "create 0",
                "books: 1 created, 1 packed, 1 reindexed, 1 changed, "
                "1 failed"}));
  // Check mode words the same counts as work still to do; only the summary, the last line, is
  // compared.
  EXPECT_EQ(QuietLines("books", journal, QuietMode::kCheck, 14).back(),
            "books: 1 to create, 1 to pack, 1 to reindex, 1 to change, "
            "1 failing");
}

TEST(QuietReportTest, CleanJournalGivesOneLine) {
  const datafiles::Journal journal = {
      Step(StepKind::kOpen, "LEDGER.DBF", false, false, "open OK")};
  EXPECT_EQ(QuietLines("a", journal, QuietMode::kRun, 14),
            std::vector<std::string>{"a: clean, 14 files"});
  // An empty journal also counts as clean, and a count of 1 takes the singular "file".
  EXPECT_EQ(QuietLines("a", {}, QuietMode::kCheck, 1),
            std::vector<std::string>{"a: clean, 1 file"});
}

TEST(QuietReportTest, NoLineIsWiderThanEightyColumns) {
  const datafiles::Journal journal = {Step(StepKind::kPack, "LEDGER.DBF",
                                           true, false, std::string(90, 'x'))};
  const std::string dir = "/" + std::string(100, 'd') + "/books";
  const std::vector<std::string> lines =
      QuietLines(dir, journal, QuietMode::kRun, 14);
  // Stops the test here on a wrong count, before lines[1] is indexed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(80, 'x'));
  EXPECT_EQ(lines[1].size(), 80u);
  EXPECT_EQ(lines[1].substr(0, 3), "...");
  // The 107-character directory plus ": 1 packed" makes 117, so the summary loses its front and
  // keeps the counts, while the step line above loses its end.
  EXPECT_NE(lines[1].find("d/books: 1 packed"), std::string::npos) << lines[1];
  EXPECT_LE(QuietIncompleteLine(dir).size(), 80u);
}

}  // namespace
}  // namespace app
