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
class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_{TempDir::kEnter};
};
using ResolveFileNameTest = FileExistsTest;

TEST_F(FileExistsTest, PlainHiddenAndEmptyFilesExist) {
  WriteFileBytes("LEDGER.DBF", "x");
  WriteFileBytes(".HIDDEN", "x");
  WriteFileBytes("EMPTY.DBF", "");
  EXPECT_TRUE(HostFileExists("LEDGER.DBF"));
  EXPECT_TRUE(HostFileExists(".HIDDEN"));
  EXPECT_TRUE(HostFileExists("EMPTY.DBF"));
  EXPECT_FALSE(HostFileExists("CHECKS.DBF"));
}

// A file that cannot be read still exists, so that the creation of missing
// tables never replaces it with an empty one.
TEST_F(FileExistsTest, ReadOnlyAndUnreadableFilesExist) {
  WriteFileBytes("RO.DBF", "x");
  WriteFileBytes("NOREAD.DBF", "x");
  std::filesystem::permissions("RO.DBF", std::filesystem::perms::owner_read);
  std::filesystem::permissions("NOREAD.DBF",
                               std::filesystem::perms::owner_write);
  EXPECT_TRUE(HostFileExists("RO.DBF"));
  EXPECT_TRUE(HostFileExists("NOREAD.DBF"));
}

TEST_F(FileExistsTest, DirectoryAndEmptyNameDoNotExist) {
  std::filesystem::create_directory("ACCOUNTS.DBF");
  EXPECT_FALSE(HostFileExists("ACCOUNTS.DBF"));
  EXPECT_FALSE(HostFileExists("accounts.dbf"));
  EXPECT_FALSE(HostFileExists(""));
}

TEST_F(FileExistsTest, NameIsCutAtSixtyFiveCharacters) {
  const std::string first65(65, 'A');
  WriteFileBytes(first65, "x");
  EXPECT_TRUE(HostFileExists(first65 + "BCDEF"));  // 70 characters
  EXPECT_TRUE(HostFileExists(first65));
  EXPECT_FALSE(HostFileExists(std::string(64, 'A')));
  WriteFileBytes(std::string(64, 'B') + "C", "x");
  EXPECT_TRUE(HostFileExists(std::string(64, 'B') + "CDDDD"));
  EXPECT_FALSE(HostFileExists(std::string(64, 'B') + "D"));
}

TEST_F(FileExistsTest, NameMatchesWithoutRegardToCase) {
  WriteFileBytes("ledger.dbf", "x");
  WriteFileBytes("Checks.Dbf", "x");
  EXPECT_TRUE(HostFileExists("LEDGER.DBF"));
  EXPECT_TRUE(HostFileExists("CHECKS.DBF"));
  EXPECT_FALSE(HostFileExists("LEDGER.NDX"));
}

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
