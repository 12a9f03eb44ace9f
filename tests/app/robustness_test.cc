// A run over a directory with several faults at once completes, shows each
// step's outcome, ends with 0 and keeps every record of the tables it could
// read.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "gtest/gtest.h"
#include "platform/exit_status.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"

namespace datafiles {
namespace {

using testing_support::Banner;
using testing_support::AsText;
using testing_support::MakeRecord;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::ReadTable;
using testing_support::WriteTable;

TEST(RobustnessTest, RunOverAFaultyDirectoryCompletesAndKeepsRecords) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  // Three indexes left from a run; the checks index will have no table.
  {
    testing_support::FakeHost host;
    testing_support::RunSetup(host, testing_support::kLetterAKey);
  }
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name != "CHKBYNUM.NDX" && name != "SUBACCTS.NDX" &&
        name != "BALBYNUM.NDX") {
      std::filesystem::remove(entry.path());
    }
  }
  // Accounts without their key field, with a live and a deleted record.
  const std::array<FieldSpec, 2> other_fields = {{{"NUMBER", 'C', 6, 0},
                                                  {"DESC", 'C', 30, 0}}};
  const std::string kept = MakeRecord(other_fields, ' ', {"100000", "Cash"});
  WriteTable("ACCOUNTS.DBF", other_fields,
             {kept, MakeRecord(other_fields, '*', {"200000", "Old"})});
  // A damaged budget table, its index missing.
  const std::string damaged(200, '\x7F');
  testing_support::WriteFileBytes("BUDGET.DBF", damaged);
  // A directory where the ledger table should be.
  std::filesystem::create_directory("LEDGER.DBF");
  // The other tables and indexes are present.
  for (const TableSpec& table : kTablesInCreationOrder) {
    const std::string name(table.file_name);
    if (!std::filesystem::exists(name)) WriteTable(name, table.fields, {});
  }
  std::filesystem::remove("QELSETUP.DBF");
  std::filesystem::remove("CHECKS.DBF");

  testing_support::FakeHost host(80, 60);
  const auto outcome =
      testing_support::RunSetup(host, testing_support::kLetterAKey);
  EXPECT_EQ(outcome.exit_code, platform::kExitStepFailed);

  ASSERT_EQ(host.screens_before_clear().size(), 3u);
  const std::vector<std::string>& creation = host.screens_before_clear()[2];
  ASSERT_EQ(creation.size(), 3u + 3 + 3 + 3);
  const std::string ledger_line = creation[4];
  const std::string ledger_prefix = "Creating Ledger File .... Result = ";
  ASSERT_EQ(ledger_line.substr(0, ledger_prefix.size()), ledger_prefix);
  EXPECT_NE(ledger_line.substr(ledger_prefix.size()), "0");
  std::vector<std::string> expected =
      Banner(testing_support::kDatabaseFilesTitle);
  for (const std::string& line :
       {std::string("Creating System File .... Result = 0"), ledger_line,
        std::string("Creating OutStanding Check File .... Result = 0")}) {
    expected.push_back(line);
  }
  for (const std::string& line : Banner(testing_support::kIndexFilesTitle)) {
    expected.push_back(line);
  }
  for (const char* line :
       {"Creating Account Number Index .... Result = 515",
        "Creating Budget Number Index .... Result = 506",
        "Creating Ledger Number Index .... Result = 506"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(creation, expected);

  // Maintenance: accounts pack but have no index; budget and ledger cannot
  // be opened; the old checks index is rebuilt over the new empty table.
  EXPECT_EQ(host.ScreenText(),
            testing_support::MaintenanceScreen(
                {{"ACCOUNTS.DBF", {"OK", "OK", "ERROR", "OK"}},
                 {"BUDGET.DBF", testing_support::kAllErrors},
                 {"LEDGER.DBF", testing_support::kAllErrors}}));

  EXPECT_EQ(ReadTable("ACCOUNTS.DBF").records,
            std::vector<std::string>{kept});
  EXPECT_EQ(AsText(ReadFileBytes("BUDGET.DBF")), damaged);
  EXPECT_TRUE(std::filesystem::is_directory("LEDGER.DBF"));
  const auto checks_index = testing_support::ReadIndex("CHKBYNUM.NDX");
  ASSERT_TRUE(checks_index.ok);
  EXPECT_EQ(checks_index.key_expression, "REFNUM");
  EXPECT_TRUE(checks_index.entries.empty());
}

}  // namespace
}  // namespace datafiles
