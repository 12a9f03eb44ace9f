/*
 * Checks that the host's file environment finds files whatever the case of their names, working on
 * real files in a temporary directory. Each test prepares the directory with plain file helpers,
 * acts through HostEnv() with an upper-case name, and then looks at the disk directly. Files are
 * closed before their contents or names are checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "console/host_files.h"
#include "tables/env.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace console {
namespace {

using testing_support::AsText;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Each test runs in a fresh directory that is the current one.
class HostEnvTest : public ::testing::Test {
 protected:
  // dir_ is built before SetUp runs, so a directory that could not be prepared stops the test
  // here, before it touches files elsewhere.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_{TempDir::kEnter};
};

// The span leaves out the terminating zero and only points at the caller's characters.
std::span<const std::uint8_t> Bytes(const char* s) {
  return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

// Rewriting an index whose file exists in lower case writes that file and
// makes no second one.
TEST_F(HostEnvTest, CreateRewritesTheExistingCaseVariant) {
  WriteFileBytes("legbynum.ndx", "old contents");
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(HostEnv()->CreateFile("LEGBYNUM.NDX", &file), tables::kOk);
  ASSERT_EQ(file->WriteAt(0, Bytes("new")), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  // The old text had 12 bytes and only 3 were written at offset 0, so an exact "new" also shows
  // that CreateFile emptied the file.
  EXPECT_EQ(AsText(ReadFileBytes("legbynum.ndx")), "new");
  EXPECT_FALSE(std::filesystem::exists("LEGBYNUM.NDX"));
}

TEST_F(HostEnvTest, NewFileGetsTheNameAsGiven) {
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(HostEnv()->CreateFile("BUDGET.DBF", &file), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  // Listing the directory shows the spelling as stored and would reveal a second file too.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"BUDGET.DBF"});
}

TEST_F(HostEnvTest, OpenAndRemoveFindTheFileWhateverItsCase) {
  WriteFileBytes("Ledger.Dbf", "records");
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(HostEnv()->OpenFile("LEDGER.DBF", &file), tables::kOk);
  // The buffer is larger than the 7 bytes stored: a short read is still kOk, and read gives the
  // count.
  std::uint8_t buffer[16] = {};
  std::size_t read = 0;
  ASSERT_EQ(file->ReadAt(0, buffer, &read), tables::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "records");
  ASSERT_EQ(file->Close(), tables::kOk);

  EXPECT_EQ(HostEnv()->RemoveFile("LEDGER.DBF"), tables::kOk);
  EXPECT_FALSE(std::filesystem::exists("Ledger.Dbf"));
  EXPECT_NE(HostEnv()->OpenFile("LEDGER.DBF", &file), tables::kOk);
}

}  // namespace
}  // namespace console
