#include "console/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "console/resolving_env.h"
#include "tables/env_posix.h"
#include "tables/memory_env.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace console {
namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The existence test over the current directory, names matched without
// regard to case.
bool Exists(std::string_view name) {
  return CatalogueFileExists(HostEnv(), name);
}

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

TEST_F(ResolveFileNameTest, FindsTheEntryWhateverItsCase) {
  WriteFileBytes("legbynum.ndx", "x");
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "LEGBYNUM.NDX"), "legbynum.ndx");
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "LegByNum.Ndx"), "legbynum.ndx");
  // No match: the name as given, so a new file gets the catalogue's name.
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "BUDGET.DBF"), "BUDGET.DBF");
  // Names with a directory part are not looked up.
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "./LEGBYNUM.NDX"), "./LEGBYNUM.NDX");
}

TEST_F(ResolveFileNameTest, ExactCaseWinsThenByteOrder) {
  WriteFileBytes("ledger.dbf", "x");
  WriteFileBytes("Ledger.dbf", "x");
  WriteFileBytes("LEDGER.DBF", "x");
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "LEDGER.DBF"), "LEDGER.DBF");
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "ledger.dbf"), "ledger.dbf");
  // None exact: the first in byte order ("LEDGER.DBF" < "Ledger.dbf").
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "LEDGER.dbf"), "LEDGER.DBF");
  std::filesystem::remove("LEDGER.DBF");
  EXPECT_EQ(ResolveFileName(tables::DefaultEnv(), "LEDGER.DBF"), "Ledger.dbf");
}

// The directory read is the Env's, not the current one: a name resolves
// against the directory the Env was opened on, and existence is asked of
// the Env alone (here one in memory, with no directory at all).
TEST_F(ResolveFileNameTest, TheDirectoryIsTheEnvs) {
  WriteFileBytes("LEDGER.DBF", "x");  // in the current directory
  TempDir other;
  ASSERT_TRUE(other.ok());
  WriteFileBytes(other.Path("ledger.dbf"), "x");
  const int fd = open(other.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::unique_ptr<tables::DirectoryEnv> env = tables::NewPosixEnvOn(fd);
  EXPECT_EQ(ResolveFileName(env.get(), "LEDGER.DBF"), "ledger.dbf");
  EXPECT_EQ(ResolveFileName(env.get(), "CHECKS.DBF"), "CHECKS.DBF");
  ResolvingEnv resolving(env.get());
  EXPECT_TRUE(CatalogueFileExists(&resolving, "LEDGER.DBF"));
  EXPECT_FALSE(CatalogueFileExists(env.get(), "LEDGER.DBF"));  // exact case

  tables::MemoryEnv memory;
  memory.SetFile("ACCOUNTS.DBF", std::vector<std::uint8_t>{1});
  EXPECT_TRUE(CatalogueFileExists(&memory, "ACCOUNTS.DBF"));
  EXPECT_FALSE(CatalogueFileExists(&memory, "LEDGER.DBF"));
  EXPECT_EQ(ResolveFileName(&memory, "accounts.dbf"), "ACCOUNTS.DBF");
}

}  // namespace
}  // namespace console
