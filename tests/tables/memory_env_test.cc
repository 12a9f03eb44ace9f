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

  // Creating the name again starts an empty file; the old one lives on in
  // the handles open on it, and so it does after a removal.
  std::unique_ptr<File> fresh;
  ASSERT_EQ(env.CreateFile("A.DBF", &fresh), kOk);
  EXPECT_EQ(env.GetFile("A.DBF"), Bytes{});
  EXPECT_EQ(ReadAll(again.get(), 100).size(), 8u);
  EXPECT_EQ(env.RemoveFile("A.DBF"), kOk);
  EXPECT_EQ(env.RemoveFile("A.DBF"), ResultFromErrno(ENOENT));
  EXPECT_FALSE(env.GetFile("A.DBF").has_value());
  ASSERT_EQ(fresh->WriteAt(0, hello), kOk);
  EXPECT_EQ(ReadAll(fresh.get(), 100), hello);

  EXPECT_EQ(fresh->Close(), kOk);
  EXPECT_EQ(fresh->Close(), ResultFromErrno(EBADF));
  EXPECT_EQ(fresh->WriteAt(0, hello), ResultFromErrno(EBADF));
  EXPECT_EQ(env.CreateFile("", &fresh), ResultFromErrno(ENOENT));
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

}  // namespace
}  // namespace tables
