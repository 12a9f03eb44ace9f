// The documents of --json: their keys, in their order, and the values
// taken from a journal and a check's report; the names of steps, phases
// and file states; the ISO date.

#include "app/json_report.h"

#include <string>

#include "gtest/gtest.h"

namespace app {
namespace {

// Builds the failing step that the tests share. The two names differ in case, so a document that
// swapped "file" and "path" would not match the expected text.
datafiles::JournalEntry FailedPack() {
  datafiles::JournalEntry entry;
  entry.phase = datafiles::Phase::kMaintenance;
  entry.catalogue_name = "LEDGER.DBF";
  entry.disk_name = "ledger.dbf";
  entry.kind = datafiles::StepKind::kPack;
  entry.result = 13;
  entry.failed = true;
  entry.changed = false;
  entry.text = "Packing Data File (LEDGER.DBF) ... ERROR";
  return entry;
}

TEST(JsonReportTest, RunDocumentHasEveryStepWithItsLine) {
  // result and failed are not set here, so the expected "code": 0 and "ok": true rest on the
  // defaults of JournalEntry.
  datafiles::JournalEntry created;
  created.phase = datafiles::Phase::kCreateIndexes;
  created.catalogue_name = "BUDGET.NDX";
  created.disk_name = "BUDGET.NDX";
  created.kind = datafiles::StepKind::kCreateIndex;
  created.changed = true;
  created.text = "Creating Budget Number Index .... Result = 0";
  JsonWriter json;
  // The braces hold version, directory, date (year, month, day) and status. January 9 is chosen so
  // that both month and day need a leading zero: 2027-01-09.
  WriteRunDocument(json, {"1.2.3", "books", {2027, 1, 9}, 4},
                   {created, FailedPack()});
  // The whole text is compared, so key order, indentation and the missing newline at the end all
  // count, and a key added to the writer must be added here too. "ok" is the opposite of failed:
  // the pack entry with failed = true gives false.
  EXPECT_EQ(json.text(), R"({
  "version": "1.2.3",
  "directory": "books",
  "date": "2027-01-09",
  "mode": "run",
  "status": 4,
  "steps": [
    {
      "phase": "create_indexes",
      "file": "BUDGET.NDX",
      "path": "BUDGET.NDX",
      "step": "create_index",
      "code": 0,
      "ok": true,
      "changed": true,
      "text": "Creating Budget Number Index .... Result = 0"
    },
    {
      "phase": "maintenance",
      "file": "LEDGER.DBF",
      "path": "ledger.dbf",
      "step": "pack",
      "code": 13,
      "ok": false,
      "changed": false,
      "text": "Packing Data File (LEDGER.DBF) ... ERROR"
    }
  ]
})");
}

TEST(JsonReportTest, CheckDocumentHasStepsAndFiles) {
  datafiles::CheckReport report;
  report.journal = {FailedPack()};
  // twin is left unset and expected as false, so its default matters here.
  datafiles::FileCheck ledger;
  ledger.name = "LEDGER.DBF";
  ledger.path = "ledger.dbf";
  ledger.state = datafiles::FileState::kDamaged;
  ledger.result = 13;
  ledger.records = 3;
  // A count of -1 stands for "no number" and is written as null, while the 3 in records is written
  // as it is.
  ledger.records_after = -1;
  ledger.detail = "a run reports an error: pack (result 13); it stays as it is";
  report.files = {ledger};
  report.exit_status = 4;
  JsonWriter json;
  WriteCheckDocument(json, {"1.0.0", "/data/b\xe9", {1999, 12, 31}, 4},
                     report);
  EXPECT_EQ(json.text(), R"({
  "version": "1.0.0",
  "directory": "/data/b\u00e9",
  "date": "1999-12-31",
  "mode": "check",
  "status": 4,
  "incomplete": false,
  "steps": [
    {
      "phase": "maintenance",
      "file": "LEDGER.DBF",
      "path": "ledger.dbf",
      "step": "pack",
      "code": 13,
      "ok": false,
      "changed": false,
      "text": "Packing Data File (LEDGER.DBF) ... ERROR"
    }
  ],
  "files": [
    {
      "file": "LEDGER.DBF",
      "path": "ledger.dbf",
      "twin": false,
      "state": "damaged",
      "reason": "a run reports an error: pack (result 13); it stays as it is",
      "code": 13,
      "records": 3,
      "records_after": null
    }
  ]
})");
}

TEST(JsonReportTest, IncompleteCheckSaysNothingOfStepsOrFiles) {
  datafiles::CheckReport report;
  // The journal and the file list are filled on purpose: "steps" and "files" must come out empty
  // because incomplete is set, not because there was nothing to write.
  report.journal = {FailedPack()};
  report.files.resize(2);
  report.incomplete = true;
  report.exit_status = 2;
  JsonWriter json;
  WriteCheckDocument(json, {"1.0.0", ".", {2026, 3, 4}, 2}, report);
  EXPECT_EQ(json.text(), R"({
  "version": "1.0.0",
  "directory": ".",
  "date": "2026-03-04",
  "mode": "check",
  "status": 2,
  "incomplete": true,
  "steps": [],
  "files": []
})");
}

// These names are the values of "step", "phase" and "state" in the documents, so renaming one
// changes the output for whoever parses it. A new enumerator needs its own line here.
TEST(JsonReportTest, NamesOfEveryKind) {
  using datafiles::FileState;
  using datafiles::Phase;
  using datafiles::StepKind;
  EXPECT_EQ(StepName(StepKind::kCreateTable), "create_table");
  EXPECT_EQ(StepName(StepKind::kCreateIndex), "create_index");
  EXPECT_EQ(StepName(StepKind::kOpen), "open");
  EXPECT_EQ(StepName(StepKind::kPack), "pack");
  EXPECT_EQ(StepName(StepKind::kIndex), "index");
  EXPECT_EQ(StepName(StepKind::kClose), "close");
  EXPECT_EQ(PhaseName(Phase::kCreateTables), "create_tables");
  EXPECT_EQ(PhaseName(Phase::kCreateIndexes), "create_indexes");
  EXPECT_EQ(PhaseName(Phase::kMaintenance), "maintenance");
  EXPECT_EQ(FileStateName(FileState::kUnchanged), "unchanged");
  EXPECT_EQ(FileStateName(FileState::kWouldChange), "would_change");
  EXPECT_EQ(FileStateName(FileState::kMissing), "missing");
  EXPECT_EQ(FileStateName(FileState::kDamaged), "damaged");
  EXPECT_EQ(FileStateName(FileState::kNoAccess), "no_access");
}

TEST(JsonReportTest, IsoDateHasFourDigitYearAndTwoDigitMonthAndDay) {
  EXPECT_EQ(IsoDate({1987, 6, 5}), "1987-06-05");
  EXPECT_EQ(IsoDate({2026, 12, 31}), "2026-12-31");
  // A year below 1000 is padded to four digits, so 900 becomes 0900 and ISO dates still sort as
  // text.
  EXPECT_EQ(IsoDate({900, 1, 1}), "0900-01-01");
}

}  // namespace
}  // namespace app
