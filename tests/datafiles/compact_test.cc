/*
 * Packs and reindexes table files in a temporary directory, then checks the files, the screen
 * lines and the results left in the context. The tests work at three levels: PackTable on an open
 * handle, MaintainTable for one row of MaintenanceList, and CompactAndReindex for the whole list.
 * Tests that damage or remove a file do so after CreateAllFiles, which would otherwise fill the
 * gap. Read and write failures are injected through a TestEnv handed to OpenTable.
 */
#include "datafiles/compact.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "datafiles/create_missing.h"
#include "datafiles/setup_context.h"
#include "gtest/gtest.h"
#include "tables/table.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace datafiles {
namespace {

using testing_support::FakeHost;
using testing_support::AsText;
using testing_support::Bytes;
using testing_support::MakeRecord;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::ReadIndex;
using testing_support::ReadTable;
using testing_support::WriteTable;

class CompactTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes its tables without a
  // usable temporary directory.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    context_ = std::make_unique<datafiles::SetupContext>();
    datafiles::InitSetupContext(*context_, host_, host_.FileEnv());
  }

  // Every file of the package, as the first two phases leave them.
  void CreateAllFiles() {
    // A separate host takes the messages of the creation phases, so that host_ shows only what the
    // maintenance under test prints.
    FakeHost host;
    CreateMissingTables(*context_, host, host.FileEnv());
    CreateMissingIndexes(*context_, host, host.FileEnv());
  }

  // Members are destroyed in reverse order: context_ with its table handles goes first, then the
  // host whose file environment it was given, and the directory last.
  TempDir dir_{TempDir::kEnter};
  FakeHost host_{80, 60};
  std::unique_ptr<datafiles::SetupContext> context_;
};

// Sub-account records "001", "002", ... with the given flag bytes.
std::vector<std::string> SubAccountRecords(const std::string& flags) {
  // A record is its flag byte followed by the fields. The "00" prefix gives three-character
  // numbers for up to nine records; a tenth would become "0010" and break the key comparison in
  // the index test.
  std::vector<std::string> records;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    records.push_back(MakeRecord(kSubAccountsFields, flags[i],
                                 {"00" + std::to_string(i + 1),
                                  "Sub account " + std::to_string(i + 1)}));
  }
  return records;
}

struct PackCase {
  std::string name;
  std::string flags;           // one flag byte per record
  std::vector<int> remaining;  // the original positions that stay, in order
  // Expected in LastResult after PackTable. It is separate from the return value, which is kOk for
  // every case here.
  tables::ResultCode last_result;
};

// GoogleTest finds this by its name and parameter type and uses it to show a failing case by name.
void PrintTo(const PackCase& pack_case, std::ostream* out) {
  *out << pack_case.name;
}

// CompactTest is a plain fixture, so the parameter support comes in through WithParamInterface
// instead of TestWithParam.
class PackTest : public CompactTest,
                 public ::testing::WithParamInterface<PackCase> {};

// Packing directly: what stays and the last result the loop stored.
TEST_P(PackTest, RemovesExactlyTheRecordsMarkedDeleted) {
  const std::vector<std::string> records = SubAccountRecords(GetParam().flags);
  WriteTable("SUBACCTS.DBF", kSubAccountsFields, records);
  // A reference to the slot inside the context, so opening and closing through it changes what the
  // context holds.
  tables::TableHandle& handle = context_->HandleOf(datafiles::TableSlot::kSubAccounts);
  ASSERT_EQ(tables::OpenTable("SUBACCTS.DBF", 0, &handle, host_.FileEnv()), 0);
  context_->LastResult = -7;  // a value no table-library call gives
  EXPECT_EQ(PackTable(*context_, host_, handle), tables::kOk);
  EXPECT_EQ(context_->LastResult, GetParam().last_result);
  EXPECT_EQ(handle->RecordCount(), GetParam().remaining.size());
  ASSERT_EQ(tables::CloseTable(&handle), 0);

  // Positions count from 1. For " **  " the list {1, 4, 5} picks records[0], records[3] and
  // records[4], whose bytes and order must survive unchanged.
  std::vector<std::string> expected;
  for (int position : GetParam().remaining) {
    expected.push_back(records[static_cast<std::size_t>(position - 1)]);
  }
  const auto table = ReadTable("SUBACCTS.DBF");
  ASSERT_TRUE(table.ok);
  EXPECT_EQ(table.records, expected);
}

// The whole row: four "OK" lines and an index of exactly what stays.
TEST_P(PackTest, MaintainTableReportsOkAndReindexesWhatStays) {
  const std::vector<std::string> records = SubAccountRecords(GetParam().flags);
  WriteTable("SUBACCTS.DBF", kSubAccountsFields, records);
  // The table is already there and must keep its records; this call supplies the index file that
  // MaintainTable needs to find.
  CreateAllFiles();
  // Row 0 of MaintenanceList and row 0 of MaintainedTables() both have to be SUBACCTS.DBF.
  // Reordering either list breaks this test and the damaged-index tests.
  MaintainTable(*context_, host_, host_.FileEnv(), MaintenanceList[0]);

  std::vector<std::string> expected =
      testing_support::Banner(testing_support::MaintainedTables()[0].title);
  for (const std::string& line : testing_support::MaintenanceLines(
           testing_support::MaintainedTables()[0], {"OK", "OK", "OK", "OK"})) {
    expected.push_back(line);
  }
  EXPECT_EQ(host_.ScreenText(), expected);
  // MaintainTable opens the table itself and must leave its slot empty again.
  EXPECT_EQ(context_->HandleOf(datafiles::TableSlot::kSubAccounts), nullptr);

  const auto index = ReadIndex("SUBACCTS.NDX");
  ASSERT_TRUE(index.ok);
  // Each entry pairs a key with a record number counted after packing. When 1, 4 and 5 stay, the
  // entries are "001" with 1, "004" with 2 and "005" with 3. The substr skips the flag byte to
  // reach the account number.
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  std::uint32_t number = 1;
  for (int position : GetParam().remaining) {
    entries.emplace_back(records[static_cast<std::size_t>(position - 1)].substr(1, 3),
                         number++);
  }
  EXPECT_EQ(index.entries, entries);
  EXPECT_EQ(ReadTable("SUBACCTS.DBF").records.size(),
            GetParam().remaining.size());
}

// With no records the loop stores nothing, so the -7 set beforehand remains. Only '*' marks a
// deletion: in "*X**  *" positions 1, 3, 4 and 7 go, while the 'X' at 2 stays with 5 and 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackTest,
    ::testing::Values(
        PackCase{"NoRecords", "", {}, -7},
        PackCase{"AllDeleted", "***", {}, tables::kRecordOutOfRange},
        PackCase{"DeletedAtTwoAndThreeOfFive", " **  ", {1, 4, 5}, 502},
        PackCase{"DeletedAtTheEnd", "   **", {1, 2, 3}, 502},
        PackCase{"FlagNeitherBlankNorStar", " X#\x01 ", {1, 2, 3, 4, 5},
                 tables::kOk},
        PackCase{"MixedFlagsAndRuns", "*X**  *", {2, 5, 6}, 502}),
    [](const ::testing::TestParamInfo<PackCase>& param_info) {
      return param_info.param.name;
    });

// A new file that cannot be written (no room for the copy) leaves the work
// to be done in place, with the same result.
TEST_F(CompactTest, FailedWriteOfTheNewFilePacksInPlace) {
  const std::vector<std::string> records = SubAccountRecords(" * ");
  WriteTable("SUBACCTS.DBF", kSubAccountsFields, records);
  testing_support::TestEnv env(host_.FileEnv());
  tables::TableHandle& handle = context_->HandleOf(datafiles::TableSlot::kSubAccounts);
  // PackTable is not given env itself, so the table has to be opened through it for the injected
  // failure to be met.
  ASSERT_EQ(tables::OpenTable("SUBACCTS.DBF", 0, &handle, &env), 0);
  // Armed only after the open has succeeded, so that the failure falls within the packing.
  env.FailWrite(1, 28);
  EXPECT_EQ(PackTable(*context_, host_, handle), tables::kOk);
  EXPECT_EQ(context_->LastResult, tables::kRecordOutOfRange);
  EXPECT_EQ(handle->RecordCount(), 2u);
  // The handle sits in context_, which outlives the local env, so the table is closed while env
  // still exists.
  ASSERT_EQ(tables::CloseTable(&handle), 0);
  // The abandoned new file must not be left beside the table.
  EXPECT_FALSE(std::filesystem::exists("SUBACCTS.$DB"));
  const auto table = ReadTable("SUBACCTS.DBF");
  ASSERT_TRUE(table.ok);
  EXPECT_EQ(table.records, (std::vector<std::string>{records[0], records[2]}));
}

// A table that cannot be read is left as it was, and the "Packing" line
// says so.
TEST_F(CompactTest, FailedReadLeavesTheTableAsItWas) {
  const std::vector<std::string> records = SubAccountRecords(" * ");
  WriteTable("SUBACCTS.DBF", kSubAccountsFields, records);
  const auto before = ReadFileBytes("SUBACCTS.DBF");
  testing_support::TestEnv env(host_.FileEnv());
  tables::TableHandle& handle = context_->HandleOf(datafiles::TableSlot::kSubAccounts);
  ASSERT_EQ(tables::OpenTable("SUBACCTS.DBF", 0, &handle, &env), 0);
  // The injected error number 5 has to come back unchanged, both as the return value and in
  // LastResult.
  env.FailRead(1, 5);
  EXPECT_EQ(PackTable(*context_, host_, handle), 5);
  EXPECT_EQ(context_->LastResult, 5);
  EXPECT_EQ(handle->RecordCount(), 3u);
  ASSERT_EQ(tables::CloseTable(&handle), 0);
  EXPECT_EQ(ReadFileBytes("SUBACCTS.DBF"), before);
}

// An index whose header cannot be used is built anew from the catalogue's
// key; one that is missing stays an error.
struct DamagedIndexCase {
  std::string name;
  // "-" is needed as the mark for a missing file because an empty string is a case of its own: a
  // file of length zero.
  std::string index_bytes;  // the file SUBACCTS.NDX holds; "-" for none
  bool rebuilt;
};

class DamagedIndexTest
    : public CompactTest,
      public ::testing::WithParamInterface<DamagedIndexCase> {};

TEST_P(DamagedIndexTest, IsRepairedFromTheCatalogue) {
  const std::vector<std::string> records = SubAccountRecords(" * ");
  WriteTable("SUBACCTS.DBF", kSubAccountsFields, records);
  // The index a good run leaves, to compare with.
  CreateAllFiles();
  MaintainTable(*context_, host_, host_.FileEnv(), MaintenanceList[0]);
  const auto good = ReadFileBytes("SUBACCTS.NDX");
  // The first run has packed record 2 away. Writing the same three records again gives the second
  // run the same input, so that its index can be compared byte for byte.
  WriteTable("SUBACCTS.DBF", kSubAccountsFields, records);

  const DamagedIndexCase& c = GetParam();
  std::filesystem::remove("SUBACCTS.NDX");
  if (c.index_bytes != "-") {
    ASSERT_TRUE(testing_support::WriteFileBytes("SUBACCTS.NDX", c.index_bytes));
  }
  // A fresh screen is needed: host_ still shows the "OK" line of the first run, which the search
  // below would find whatever the second run did.
  FakeHost host{80, 60};
  MaintainTable(*context_, host, host.FileEnv(), MaintenanceList[0]);
  const std::vector<std::string> shown = host.ScreenText();
  const std::string indexing = "Indexing File (SUBACCTS.NDX) ... ";
  const std::string expected = indexing + (c.rebuilt ? "OK" : "ERROR");
  EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end());
  if (c.rebuilt) {
    EXPECT_EQ(ReadFileBytes("SUBACCTS.NDX"), good);
  } else {
    // Maintenance must not create an index that is missing; it only reports the error.
    EXPECT_FALSE(std::filesystem::exists("SUBACCTS.NDX"));
  }
}

// A header with key expression `expression` and nothing else of use.
std::string IndexHeaderWith(const std::string& expression) {
  // The replaced range is as long as the expression, so the header stays 512 bytes and the zeros
  // behind the text end it.
  std::string header(512, '\0');
  header.replace(24, expression.size(), expression);
  return header;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedIndexTest,
    ::testing::Values(
        DamagedIndexCase{"Empty", "", true},
        DamagedIndexCase{"ShorterThanItsHeader", std::string(255, 'x'), true},
        DamagedIndexCase{"ExpressionDoesNotCompile", IndexHeaderWith("ACCTNO+"),
                         true},
        DamagedIndexCase{"ExpressionNamesNoField", IndexHeaderWith("NOSUCH"),
                         true},
        DamagedIndexCase{"Missing", "-", false}),
    [](const ::testing::TestParamInfo<DamagedIndexCase>& param_info) {
      return param_info.param.name;
    });

// A header that works keeps its own expression and unique flag.
TEST_F(CompactTest, AWorkingIndexHeaderKeepsItsOwnExpression) {
  const std::vector<std::string> records = SubAccountRecords("  ");
  WriteTable("SUBACCTS.DBF", kSubAccountsFields, records);
  CreateAllFiles();
  std::string header = IndexHeaderWith("DESC");
  // Byte 23 is the unique flag. With it set and DESC as the key, this header differs from the one
  // a rebuild from the catalogue would give, so the checks below can tell which was used.
  header[23] = 1;
  ASSERT_TRUE(testing_support::WriteFileBytes("SUBACCTS.NDX", header));
  MaintainTable(*context_, host_, host_.FileEnv(), MaintenanceList[0]);
  const auto rebuilt = ReadFileBytes("SUBACCTS.NDX");
  ASSERT_GE(rebuilt.size(), 124u);
  EXPECT_EQ(rebuilt[23], 1);
  EXPECT_EQ(std::string(rebuilt.begin() + 24, rebuilt.begin() + 28), "DESC");
}

TEST_F(CompactTest, TableThatIsNotOpenExaminesNoRecord) {
  // The value must still be there afterwards: kNotOpen is only returned, not stored in LastResult.
  context_->LastResult = -7;
  EXPECT_EQ(PackTable(*context_, host_, context_->HandleOf(datafiles::TableSlot::kLedger)),
            tables::kNotOpen);
  EXPECT_EQ(context_->LastResult, -7);
}

TEST_F(CompactTest, EveryRowGetsItsBannerAndFourLines) {
  CreateAllFiles();
  CompactAndReindex(*context_, host_, host_.FileEnv());
  std::vector<std::string> shown = host_.Screen();
  const std::vector<std::string> expected =
      testing_support::MaintenanceScreen();
  // Cuts off the screen rows below the expected text, which the comparison does not cover. The
  // cursor check that follows shows that output ended on the line right after it.
  shown.resize(expected.size());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(host_.Cursor(),
            std::make_pair(1, static_cast<int>(expected.size()) + 1));
  for (const auto& handle : context_->TableHandles) {
    // The system table stays as the creation phase left it; no other is open.
    if (&handle != &context_->HandleOf(datafiles::TableSlot::kSystem)) {
      EXPECT_EQ(handle, nullptr);
    }
  }
}

struct DamagedCase {
  std::string name;
  std::string bytes;  // empty: a directory
};

void PrintTo(const DamagedCase& damaged_case, std::ostream* out) {
  *out << damaged_case.name;
}

class DamagedTableTest : public CompactTest,
                         public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedTableTest, GivesFourErrorLinesAndTheRunGoesOn) {
  CreateAllFiles();
  std::filesystem::remove("ACCOUNTS.DBF");
  // A directory of that name exists but cannot be opened as a table. It has no bytes to compare,
  // so the check for unchanged contents below is skipped for it.
  if (GetParam().bytes.empty()) {
    std::filesystem::create_directory("ACCOUNTS.DBF");
  } else {
    testing_support::WriteFileBytes("ACCOUNTS.DBF", GetParam().bytes);
  }
  // Gives a later table one deleted record out of two; a count of 1 at the end shows that the run
  // got past the damaged table.
  WriteTable("BALANCES.DBF", kBalancesFields,
             {MakeRecord(kBalancesFields, '*', {"100000"}),
              MakeRecord(kBalancesFields, ' ', {"200000"})});
  CompactAndReindex(*context_, host_, host_.FileEnv());

  EXPECT_EQ(host_.ScreenText(),
            testing_support::MaintenanceScreen(
                "ACCOUNTS.DBF", {"ERROR", "ERROR", "ERROR", "ERROR"}));
  if (!GetParam().bytes.empty()) {
    EXPECT_EQ(AsText(ReadFileBytes("ACCOUNTS.DBF")), GetParam().bytes);
  }
  // The next table was still packed.
  EXPECT_EQ(ReadTable("BALANCES.DBF").records.size(), 1u);
}

std::string BadVersionTable() {
  // 96 + 33 + 5 = 134 bytes, all zero except the first.
  std::string bytes(32 * 3 + 33 + 5, '\0');
  bytes[0] = 0x30;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTableTest,
    ::testing::Values(DamagedCase{"BadVersionByte", BadVersionTable()},
                      DamagedCase{"ShorterThanItsHeader", std::string(10, '\x03')},
                      DamagedCase{"Directory", ""}),
    [](const ::testing::TestParamInfo<DamagedCase>& param_info) {
      return param_info.param.name;
    });

TEST_F(CompactTest, PostingAndSystemTablesAreNeverTouched) {
  // Both tables hold a record marked deleted, so packing either of them by mistake would change
  // its bytes.
  WriteTable("POST.DBF", kLedgerFields,
             {MakeRecord(kLedgerFields, '*', {"100000"}),
              MakeRecord(kLedgerFields, ' ', {"200000"})});
  WriteTable("QELSETUP.DBF", kSystemFields,
             {MakeRecord(kSystemFields, '*', {"Old Co"}),
              MakeRecord(kSystemFields, ' ', {"New Co"})});
  const Bytes post = ReadFileBytes("POST.DBF");
  const Bytes system = ReadFileBytes("QELSETUP.DBF");
  // The bytes were read before this call, so the comparison covers the creation phase as well as
  // the maintenance.
  CreateAllFiles();
  CompactAndReindex(*context_, host_, host_.FileEnv());
  EXPECT_EQ(ReadFileBytes("POST.DBF"), post);
  EXPECT_EQ(ReadFileBytes("QELSETUP.DBF"), system);
}

TEST_F(CompactTest, MissingIndexGivesAnIndexingError) {
  CreateAllFiles();
  // Removed after the creation phase, which would otherwise make it again. Only the third line of
  // the BUDGET.DBF row turns to "ERROR"; packing and the last step still succeed.
  std::filesystem::remove("BUDGET.NDX");
  CompactAndReindex(*context_, host_, host_.FileEnv());
  EXPECT_EQ(host_.ScreenText(), testing_support::MaintenanceScreen(
                                    "BUDGET.DBF", {"OK", "OK", "ERROR", "OK"}));
}

TEST_F(CompactTest, NamesMatchWithoutRegardToCase) {
  WriteTable("ledger.dbf", kLedgerFields,
             {MakeRecord(kLedgerFields, ' ', {"200000"}),
              MakeRecord(kLedgerFields, '*', {"100000"})});
  CreateAllFiles();
  // Creation has to recognise ledger.dbf as LEDGER.DBF and not add a second, empty table. The same
  // check after the run covers the maintenance, and the file keeps its lower-case name.
  EXPECT_FALSE(std::filesystem::exists("LEDGER.DBF"));
  CompactAndReindex(*context_, host_, host_.FileEnv());
  EXPECT_EQ(host_.ScreenText(), testing_support::MaintenanceScreen());
  EXPECT_FALSE(std::filesystem::exists("LEDGER.DBF"));
  const auto ledger = ReadTable("ledger.dbf");
  ASSERT_EQ(ledger.records.size(), 1u);
  EXPECT_EQ(ledger.records[0].substr(1, 6), "200000");
}

}  // namespace
}  // namespace datafiles
