#include "datafiles/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/host_files.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace datafiles {
namespace {

using testing_support::FileExists;
using testing_support::WriteFileBytes;

TEST(LeftoversTest, RemovesOnlyTheCataloguesTemporaryFiles) {
  testing_support::TempDir dir(testing_support::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  for (const char* name :
       {"LEDGER.DBF.acctsetup-new", "LEGBYNUM.NDX.acctsetup-new",
        "ledger.dbf", "OTHER.DBF.acctsetup-new", "LEDGER.DBF.tmp",
        "QELSETUP.DBF"}) {
    ASSERT_TRUE(WriteFileBytes(name, std::string_view("x")));
  }
  std::filesystem::create_directory("BUDGET.DBF.acctsetup-new");
  std::filesystem::create_symlink("/nowhere", "CHECKS.DBF.acctsetup-new");

  RemoveLeftoverFiles(console::HostEnv());

  EXPECT_FALSE(FileExists("LEDGER.DBF.acctsetup-new"));
  EXPECT_FALSE(FileExists("LEGBYNUM.NDX.acctsetup-new"));
  for (const char* kept : {"ledger.dbf", "OTHER.DBF.acctsetup-new",
                           "LEDGER.DBF.tmp", "QELSETUP.DBF",
                           "BUDGET.DBF.acctsetup-new"}) {
    EXPECT_TRUE(FileExists(kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink("CHECKS.DBF.acctsetup-new"));
}

}  // namespace
}  // namespace datafiles
