// The in-memory Env: files as POSIX keeps them, and a disk that fills up.

#include "tables/memory_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace tables {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(File* file, std::size_t size) {
  Bytes out(size);
  std::size_t got = 0;
  EXPECT_EQ(file->ReadAt(0, out, &got), kOk);
  out.resize(got);
  return out;
}

TEST(MemoryEnvTest, FilesAreCreatedOpenedReplacedAndRemoved) {
  MemoryEnv env;
  std::unique_ptr<File> a;
  EXPECT_EQ(env.OpenFile("A.DBF", &a), ResultFromErrno(ENOENT));
  EXPECT_EQ(a, nullptr);
  ASSERT_EQ(env.CreateFile("A.DBF", &a), kOk);
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(a->WriteAt(3, hello), kOk);  // the gap reads as zeros
  EXPECT_EQ(env.GetFile("A.DBF"), (Bytes{0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));

  std::unique_ptr<File> again;
  ASSERT_EQ(env.OpenFile("A.DBF", &again), kOk);
  EXPECT_EQ(ReadAll(again.get(), 100).size(), 8u);
  std::size_t got = 99;
  std::uint8_t byte = 0;
  EXPECT_EQ(again->ReadAt(8, std::span(&byte, 1), &got), kOk);
  EXPECT_EQ(got, 0u);

  // Creating the name again empties the file in place; a removed or
  // renamed-over file lives on in the handles open on it.
  std::unique_ptr<File> fresh;
  ASSERT_EQ(env.CreateFile("A.DBF", &fresh), kOk);
  EXPECT_EQ(env.GetFile("A.DBF"), Bytes{});
  EXPECT_EQ(ReadAll(again.get(), 100), Bytes{});
  ASSERT_EQ(fresh->WriteAt(0, hello), kOk);
  EXPECT_EQ(ReadAll(again.get(), 100), hello);
  EXPECT_EQ(env.RemoveFile("A.DBF"), kOk);
  EXPECT_EQ(env.RemoveFile("A.DBF"), ResultFromErrno(ENOENT));
  EXPECT_FALSE(env.GetFile("A.DBF").has_value());
  ASSERT_EQ(fresh->WriteAt(5, hello), kOk);
  EXPECT_EQ(ReadAll(again.get(), 100).size(), 10u);
  std::uint64_t size = 0;
  EXPECT_EQ(fresh->Size(&size), kOk);
  EXPECT_EQ(size, 10u);

  EXPECT_EQ(fresh->Close(), kOk);
  EXPECT_EQ(fresh->Close(), ResultFromErrno(EBADF));
  EXPECT_EQ(fresh->WriteAt(0, hello), ResultFromErrno(EBADF));
  EXPECT_EQ(env.CreateFile("", &fresh), ResultFromErrno(ENOENT));
}

TEST(MemoryEnvTest, NewFilesRenamesAndStatus) {
  MemoryEnv env;
  env.SetFile("OLD", Bytes(3, 'o'));
  std::unique_ptr<File> f;
  EXPECT_EQ(env.CreateNewFile("OLD", 0600, &f), ResultFromErrno(EEXIST));
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(env.CreateNewFile("NEW", 0600, &f), kOk);
  ASSERT_EQ(f->WriteAt(0, Bytes(2, 'n')), kOk);
  FileStatus status;
  ASSERT_EQ(env.StatFile("NEW", &status), kOk);
  EXPECT_TRUE(status.exists && status.is_regular && !status.is_link);
  EXPECT_EQ(status.mode, 0600u);
  EXPECT_EQ(status.size, 2u);
  EXPECT_EQ(status.links, 1u);
  ASSERT_EQ(f->SetAccess(0640, 0, 0), kOk);

  std::unique_ptr<File> old;
  ASSERT_EQ(env.OpenFile("OLD", &old), kOk);
  ASSERT_EQ(env.RenameFile("NEW", "OLD"), kOk);
  EXPECT_EQ(env.GetFile("OLD"), Bytes(2, 'n'));
  EXPECT_EQ(env.FileNames(), std::vector<std::string>{"OLD"});
  ASSERT_EQ(env.StatFile("OLD", &status), kOk);
  EXPECT_EQ(status.mode, 0640u);
  EXPECT_EQ(ReadAll(old.get(), 10), Bytes(3, 'o'));
  EXPECT_EQ(env.RenameFile("NEW", "OLD"), ResultFromErrno(ENOENT));
  ASSERT_EQ(env.StatFile("NEW", &status), kOk);
  EXPECT_FALSE(status.exists);
  EXPECT_EQ(f->Sync(), kOk);
  EXPECT_EQ(env.SyncDirectoryOf("OLD"), kOk);

  // A scratch file has no name, and its bytes count until it is closed.
  // (OLD holds 2 bytes now that the old content is let go.)
  old.reset();
  env.SetCapacity(4);
  std::unique_ptr<File> scratch;
  ASSERT_EQ(env.CreateScratchFile(&scratch), kOk);
  EXPECT_EQ(scratch->WriteAt(0, Bytes(3, 's')), kShortWrite);
  EXPECT_EQ(env.FileNames(), std::vector<std::string>{"OLD"});
  EXPECT_EQ(ReadAll(scratch.get(), 10), Bytes(2, 's'));
  scratch.reset();
  EXPECT_EQ(f->WriteAt(2, Bytes(2, 'n')), kOk);
}

TEST(MemoryEnvTest, AFullDiskKeepsWhatFitsAndGivesShortWrite) {
  MemoryEnv env;
  env.SetCapacity(10);
  env.SetFile("OLD", Bytes(4, 'o'));
  std::unique_ptr<File> f;
  ASSERT_EQ(env.CreateFile("NEW", &f), kOk);
  EXPECT_EQ(f->WriteAt(0, Bytes(8, 'x')), kShortWrite);
  EXPECT_EQ(env.GetFile("NEW"), Bytes(6, 'x'));
  // Overwriting within the file needs no room.
  EXPECT_EQ(f->WriteAt(0, Bytes(6, 'y')), kOk);
  EXPECT_EQ(f->WriteAt(6, Bytes(1, 'z')), kShortWrite);
  // Room comes back when a file goes.
  EXPECT_EQ(env.RemoveFile("OLD"), kOk);
  EXPECT_EQ(f->WriteAt(6, Bytes(4, 'z')), kOk);
  EXPECT_EQ(env.GetFile("NEW")->size(), 10u);
  EXPECT_EQ(env.FileNames(), std::vector<std::string>{"NEW"});
}

TEST(MemoryEnvTest, TruncateCutsAndGrowsWithinTheDiskAndRenameKeepsTheInode) {
  MemoryEnv env;
  env.SetCapacity(10);
  std::unique_ptr<File> f;
  ASSERT_EQ(env.CreateFile("A.NDX", &f), kOk);
  ASSERT_EQ(f->WriteAt(0, Bytes{1, 2, 3, 4, 5, 6}), kOk);
  ASSERT_EQ(f->Truncate(2), kOk);
  EXPECT_EQ(env.GetFile("A.NDX"), (Bytes{1, 2}));
  // The space given back can be taken again: 2 + 8 fill the disk.
  ASSERT_EQ(f->Truncate(10), kOk);
  EXPECT_EQ(env.GetFile("A.NDX"), (Bytes{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f->Truncate(11), ResultFromErrno(ENOSPC));
  EXPECT_EQ(env.GetFile("A.NDX")->size(), 10u);

  FileStatus before;
  ASSERT_EQ(env.StatFile("A.NDX", &before), kOk);
  std::unique_ptr<File> other;
  ASSERT_EQ(env.CreateFile("B.NDX", &other), kOk);
  FileStatus b;
  ASSERT_EQ(env.StatFile("B.NDX", &b), kOk);
  EXPECT_NE(b.inode, before.inode);
  ASSERT_EQ(env.RenameFile("A.NDX", "C.NDX"), kOk);
  FileStatus after;
  ASSERT_EQ(env.StatFile("C.NDX", &after), kOk);
  EXPECT_EQ(after.device, before.device);
  EXPECT_EQ(after.inode, before.inode);
}

}  // namespace
}  // namespace tables

namespace tables {
namespace {

// A cut frees its bytes on the disk; a lengthening adds zero bytes and,
// like a write, finds the disk full past its capacity.
TEST(MemoryEnvTest, TruncateShortensAndLengthensWithinTheCapacity) {
  MemoryEnv env;
  env.SetCapacity(10);
  std::unique_ptr<File> a, b;
  ASSERT_EQ(env.CreateFile("A", &a), kOk);
  ASSERT_EQ(env.CreateFile("B", &b), kOk);
  ASSERT_EQ(a->WriteAt(0, Bytes(8, 'a')), kOk);
  EXPECT_EQ(b->WriteAt(0, Bytes(4, 'b')), kShortWrite);  // 2 of 4 fit
  ASSERT_EQ(a->Truncate(3), kOk);
  EXPECT_EQ(env.GetFile("A"), Bytes(3, 'a'));
  ASSERT_EQ(b->WriteAt(0, Bytes(4, 'b')), kOk);  // the cut made room
  EXPECT_EQ(a->Truncate(7), ResultFromErrno(ENOSPC));  // 7 used, 3 free
  EXPECT_EQ(env.GetFile("A"), Bytes(3, 'a'));
  ASSERT_EQ(a->Truncate(5), kOk);
  EXPECT_EQ(env.GetFile("A"), (Bytes{'a', 'a', 'a', 0, 0}));
  std::uint64_t size = 0;
  ASSERT_EQ(a->Size(&size), kOk);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(a->Close(), kOk);
  EXPECT_EQ(a->Truncate(0), ResultFromErrno(EBADF));
}

}  // namespace
}  // namespace tables
