// Runs over a file system that keeps names only as 8.3 and in upper case
// (testing/short_name_env.h): a temporary name that such a disk cut to a
// table's own name would lose the table.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/populated_directory.h"
#include "testing/run_helpers.h"
#include "testing/short_name_env.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"

namespace datafiles {
namespace {

namespace fs = std::filesystem;
using testing_support::ShortName;
using testing_support::Snapshot;
using testing_support::TempDir;

class ShortNameHost : public testing_support::FakeHost {
 public:
  ShortNameHost() : FakeHost(80, 60), env_(FakeHost::FileEnv()) {}
  tables::Env* FileEnv() override { return &env_; }

 private:
  testing_support::ShortNameEnv env_;
};

TEST(ShortNamesTest, NamesAreCutToEightThreeAndUpperCased) {
  struct Case {
    const char* given;
    const char* stored;
  } const cases[] = {
      {"LEDGER.DBF.acctsetup-new", "LEDGER.DBF"},
      {"ledger.$db", "LEDGER.$DB"},
      {"LEGBYNUM.NDX", "LEGBYNUM.NDX"},
      {"LONGSTEMNAME.DBF", "LONGSTEM.DBF"},
      {"dir/budget.ndx", "dir/BUDGET.NDX"},
      {"NOEXT.", "NOEXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortName(c.given), c.stored) << c.given;
}

// The same run in a directory of full names: what every file should hold.
Snapshot PlainRunOver(const Snapshot& files) {
  TempDir dir(TempDir::kEnter);
  for (const auto& [name, bytes] : files) {
    testing_support::WriteFileBytes(name, bytes);
  }
  testing_support::FakeHost host(80, 60);
  testing_support::RunSetup(host, testing_support::kLetterAKey);
  return testing_support::Take(".");
}

TEST(ShortNamesTest, APopulatedDirectoryKeepsEveryRecord) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  {
    testing_support::FakeHost host;
    testing_support::RunSetup(host, testing_support::kLetterAKey);
  }
  ASSERT_TRUE(testing_support::FillMaintainedTables(".", 60, 5));
  // An index that does not match its table, and a table with no index, for
  // the run to rebuild and create.
  fs::remove("BUDGET.NDX");
  std::map<std::string, std::vector<std::string>> live;
  for (const MaintenanceRow& row : MaintenanceList) {
    const std::string table(row.table_file);
    live[table] = testing_support::LiveRecords(table);
    ASSERT_LT(live[table].size(), 60u);
  }
  const Snapshot expected = PlainRunOver(testing_support::Take("."));

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ShortNameHost host;
    ASSERT_EQ(testing_support::RunSetup(host, testing_support::kLetterAKey)
                  .exit_code,
              0);
    EXPECT_EQ(host.transcript().find("ERROR"), std::string::npos)
        << host.transcript();
    for (const MaintenanceRow& row : MaintenanceList) {
      const std::string table(row.table_file);
      EXPECT_EQ(testing_support::LiveRecords(table), live[table]) << table;
    }
    EXPECT_EQ(testing_support::ReadTable(std::string(kSystemFile)).records.size(),
              1u);
    // The catalogue's files and nothing else, each as a run over full
    // names leaves it.
    EXPECT_TRUE(testing_support::Take(".") == expected);
  }
}

}  // namespace
}  // namespace datafiles
