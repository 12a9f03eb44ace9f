#include "console/host_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace console {
namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Each test runs in a fresh directory that is the current one.
class ResolveFileNameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_{TempDir::kEnter};
};

TEST_F(ResolveFileNameTest, FindsTheEntryWhateverItsCase) {
  WriteFileBytes("legbynum.ndx", "x");
  EXPECT_EQ(ResolveFileName("LEGBYNUM.NDX"), "legbynum.ndx");
  EXPECT_EQ(ResolveFileName("LegByNum.Ndx"), "legbynum.ndx");
  // No match: the name as given, so a new file gets the catalogue's name.
  EXPECT_EQ(ResolveFileName("BUDGET.DBF"), "BUDGET.DBF");
  // Names with a directory part are not looked up.
  EXPECT_EQ(ResolveFileName("./LEGBYNUM.NDX"), "./LEGBYNUM.NDX");
}

TEST_F(ResolveFileNameTest, ExactCaseWinsThenByteOrder) {
  WriteFileBytes("ledger.dbf", "x");
  WriteFileBytes("Ledger.dbf", "x");
  WriteFileBytes("LEDGER.DBF", "x");
  EXPECT_EQ(ResolveFileName("LEDGER.DBF"), "LEDGER.DBF");
  EXPECT_EQ(ResolveFileName("ledger.dbf"), "ledger.dbf");
  // None exact: the first in byte order ("LEDGER.DBF" < "Ledger.dbf").
  EXPECT_EQ(ResolveFileName("LEDGER.dbf"), "LEDGER.DBF");
  std::filesystem::remove("LEDGER.DBF");
  EXPECT_EQ(ResolveFileName("LEDGER.DBF"), "Ledger.dbf");
}

}  // namespace
}  // namespace console
