// The host's file services that replacing files and sorting rely on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"
#include "tables/env.h"

namespace tables {
namespace {

using testing_support::TempDir;

// Writes and reads back through a scratch file; nothing appears in the
// directory, before or after the close.
void ExpectNamelessScratchFile(const std::filesystem::path& dir) {
  std::unique_ptr<File> file;
  ASSERT_EQ(DefaultEnv()->CreateScratchFile(&file), kOk);
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  ASSERT_EQ(file->WriteAt(10, bytes), kOk);
  std::vector<std::uint8_t> back(5);
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(10, back, &got), kOk);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(back, bytes);
  if (std::filesystem::exists(dir)) {
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  EXPECT_EQ(file->Close(), kOk);
}

TEST(EnvPosixTest, ScratchFilesHaveNoName) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  ExpectNamelessScratchFile(dir.path());
}

// A current directory that cannot take files (here: one removed while in
// use) sends scratch files to the system's temporary directory.
TEST(EnvPosixTest, ScratchFilesFallBackToTheTemporaryDirectory) {
  TempDir outer;
  ASSERT_TRUE(outer.ok());
  const std::filesystem::path gone = outer.path() / "gone";
  std::filesystem::create_directory(gone);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  ExpectNamelessScratchFile(gone);
  std::filesystem::current_path(previous);
}

TEST(EnvPosixTest, StatFileTellsLinksFromFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(testing_support::WriteFileBytes(dir.Path("f"), std::string_view("abc")));
  std::filesystem::create_hard_link(dir.Path("f"), dir.Path("hard"));
  std::filesystem::create_symlink(dir.Path("f"), dir.Path("link"));
  std::filesystem::create_symlink(dir.Path("nowhere"), dir.Path("dangling"));
  FileStatus status;
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("f"), &status), kOk);
  EXPECT_TRUE(status.exists && status.is_regular && !status.is_link);
  EXPECT_EQ(status.links, 2u);
  EXPECT_EQ(status.size, 3u);
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("link"), &status), kOk);
  EXPECT_TRUE(status.exists && status.is_link && status.link_target_exists);
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("dangling"), &status), kOk);
  EXPECT_TRUE(status.exists && status.is_link && !status.link_target_exists);
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("missing"), &status), kOk);
  EXPECT_FALSE(status.exists);
}

TEST(EnvPosixTest, CreateNewFileNeverFollowsALink) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_symlink(dir.Path("target"), dir.Path("link"));
  std::unique_ptr<File> file;
  EXPECT_NE(DefaultEnv()->CreateNewFile(dir.Path("link"), 0644, &file), kOk);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("target")));
}

}  // namespace
}  // namespace tables

namespace tables {
namespace {

// A cut shortens the file on the disk, keeping the bytes before it; a
// lengthening reads as zero bytes.
TEST(EnvPosixTest, TruncateCutsAndLengthensTheFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = (dir.path() / "T.DBF").string();
  ASSERT_TRUE(testing_support::WriteFileBytes(path, std::string("abcdefgh")));
  std::unique_ptr<File> file;
  ASSERT_EQ(DefaultEnv()->OpenFile(path, &file), kOk);
  ASSERT_EQ(file->Truncate(3), kOk);
  EXPECT_EQ(testing_support::ReadFileBytes(path),
            (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  ASSERT_EQ(file->Truncate(5), kOk);
  EXPECT_EQ(testing_support::ReadFileBytes(path),
            (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0}));
  ASSERT_EQ(file->Close(), kOk);
  EXPECT_EQ(file->Truncate(0), ResultFromErrno(EBADF));

  std::unique_ptr<File> reading;
  ASSERT_EQ(DefaultEnv()->OpenFileForReading(path, &reading), kOk);
  EXPECT_NE(reading->Truncate(0), kOk);  // a file opened for reading only
  EXPECT_EQ(std::filesystem::file_size(path), 5u);
}

}  // namespace
}  // namespace tables
