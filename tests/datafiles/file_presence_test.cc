// Whether a catalogue file is present, asked through the run's Env over
// real directories.

#include "datafiles/file_presence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "console/host_files.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace datafiles {
namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

bool Exists(std::string_view name) {
  return CatalogueFileExists(console::HostEnv(), name);
}

// Each test runs in a fresh directory that is the current one.
class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_{TempDir::kEnter};
};

TEST_F(FileExistsTest, PlainHiddenAndEmptyFilesExist) {
  WriteFileBytes("LEDGER.DBF", "x");
  WriteFileBytes(".HIDDEN", "x");
  WriteFileBytes("EMPTY.DBF", "");
  EXPECT_TRUE(Exists("LEDGER.DBF"));
  EXPECT_TRUE(Exists(".HIDDEN"));
  EXPECT_TRUE(Exists("EMPTY.DBF"));
  EXPECT_FALSE(Exists("CHECKS.DBF"));
}

// A file that cannot be read still exists, so that the creation of missing
// tables never replaces it with an empty one.
TEST_F(FileExistsTest, ReadOnlyAndUnreadableFilesExist) {
  WriteFileBytes("RO.DBF", "x");
  WriteFileBytes("NOREAD.DBF", "x");
  std::filesystem::permissions("RO.DBF", std::filesystem::perms::owner_read);
  std::filesystem::permissions("NOREAD.DBF",
                               std::filesystem::perms::owner_write);
  EXPECT_TRUE(Exists("RO.DBF"));
  EXPECT_TRUE(Exists("NOREAD.DBF"));
}

TEST_F(FileExistsTest, DirectoryAndEmptyNameDoNotExist) {
  std::filesystem::create_directory("ACCOUNTS.DBF");
  EXPECT_FALSE(Exists("ACCOUNTS.DBF"));
  EXPECT_FALSE(Exists("accounts.dbf"));
  EXPECT_FALSE(Exists(""));
}

TEST_F(FileExistsTest, NameIsCutAtSixtyFiveCharacters) {
  const std::string first65(65, 'A');
  WriteFileBytes(first65, "x");
  EXPECT_TRUE(Exists(first65 + "BCDEF"));  // 70 characters
  EXPECT_TRUE(Exists(first65));
  EXPECT_FALSE(Exists(std::string(64, 'A')));
  WriteFileBytes(std::string(64, 'B') + "C", "x");
  EXPECT_TRUE(Exists(std::string(64, 'B') + "CDDDD"));
  EXPECT_FALSE(Exists(std::string(64, 'B') + "D"));
}

TEST_F(FileExistsTest, NameMatchesWithoutRegardToCase) {
  WriteFileBytes("ledger.dbf", "x");
  WriteFileBytes("Checks.Dbf", "x");
  EXPECT_TRUE(Exists("LEDGER.DBF"));
  EXPECT_TRUE(Exists("CHECKS.DBF"));
  EXPECT_FALSE(Exists("LEDGER.NDX"));
}

// A link is followed to its end: one that points nowhere, or at a
// directory, is missing; one at a file is that file.
TEST_F(FileExistsTest, LinksAreFollowed) {
  WriteFileBytes("real.dbf", "x");
  std::filesystem::create_directory("subdir");
  ASSERT_EQ(symlink("real.dbf", "LEDGER.DBF"), 0);
  ASSERT_EQ(symlink("nowhere.dbf", "CHECKS.DBF"), 0);
  ASSERT_EQ(symlink("subdir", "BUDGET.DBF"), 0);
  EXPECT_TRUE(Exists("LEDGER.DBF"));
  EXPECT_FALSE(Exists("CHECKS.DBF"));
  EXPECT_FALSE(Exists("BUDGET.DBF"));
}

TEST_F(FileExistsTest, NameOnDiskIsTheEntryFound) {
  WriteFileBytes("ledger.dbf", "x");
  EXPECT_EQ(NameOnDisk("LEDGER.DBF"), "ledger.dbf");
  EXPECT_EQ(NameOnDisk("CHECKS.DBF"), "CHECKS.DBF");
}

}  // namespace
}  // namespace datafiles
