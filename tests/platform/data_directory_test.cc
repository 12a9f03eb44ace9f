// The data directory: what cannot be entered says why, and its Env works in
// the directory it was opened on whatever the current directory is and
// wherever the directory is moved meanwhile.

#include "platform/data_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "tables/host_features.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using testing_support::AsText;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The names in a directory, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Opens `dir` as the user nobody, in a child, and gives the error number
// (or 200 + a step that failed).
int OpenAsNobody(const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    std::unique_ptr<DataDirectory> data;
    _exit(DataDirectory::Open(dir, &data));
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 201;
  return WEXITSTATUS(status);
}

TEST(DataDirectoryTest, WhatCannotBeEnteredSaysWhy) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  ASSERT_TRUE(WriteFileBytes(dir.Path("FILE"), "x"));
  struct Case {
    std::string name;
    mode_t mode;  // of a directory made under the name; 0 for none
    int as_root;
    int as_nobody;
  };
  const Case cases[] = {
      {"MISSING", 0, ENOENT, ENOENT},
      {"FILE", 0, ENOTDIR, ENOTDIR},
      {"FILE/SUB", 0, ENOTDIR, ENOTDIR},
      {"OPEN", 0755, 0, 0},
      // written and searched, not read: held where the host can hold it so
      {"SEARCH_ONLY", 0311, 0,
       tables::kHoldsSearchOnlyDirectories ? 0 : EACCES},
      {"READ_ONLY", 0744, 0, EACCES},  // read, not searched
      {"CLOSED", 0700, 0, EACCES},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Path(c.name);
    if (c.mode != 0) {
      ASSERT_TRUE(std::filesystem::create_directory(path));
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    std::unique_ptr<DataDirectory> data;
    EXPECT_EQ(DataDirectory::Open(path, &data), c.as_root) << c.name;
    EXPECT_EQ(data != nullptr, c.as_root == 0) << c.name;
    EXPECT_EQ(OpenAsNobody(path), c.as_nobody) << c.name;
  }
}

// Every call of the Env goes to the directory opened, not to the current
// one, also after the directory was renamed and another made under its
// old name.
TEST(DataDirectoryTest, TheEnvNeverTouchesTheCurrentDirectory) {
  TempDir here(TempDir::kEnter);  // the current directory
  ASSERT_TRUE(here.ok());
  TempDir root;
  ASSERT_TRUE(root.ok());
  const std::string opened = root.Path("DATA");
  const std::string moved = root.Path("MOVED");
  ASSERT_TRUE(std::filesystem::create_directory(opened));
  ASSERT_TRUE(WriteFileBytes(opened + "/LEDGER.DBF", "ledger"));
  ASSERT_TRUE(WriteFileBytes("LEDGER.DBF", "decoy"));  // in the current one
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(opened, &data), 0);
  tables::Env* env = data.get();

  ASSERT_EQ(std::rename(opened.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(opened));

  std::unique_ptr<tables::File> file;
  ASSERT_EQ(env->OpenFileForReading("LEDGER.DBF", &file), tables::kOk);
  std::vector<std::uint8_t> bytes(16);
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(0, bytes, &got), tables::kOk);
  EXPECT_EQ(AsText(std::span(bytes).first(got)), "ledger");
  file.reset();
  ASSERT_EQ(env->CreateNewFile("NEW.$DB", 0644, &file), tables::kOk);
  file.reset();
  EXPECT_EQ(env->RenameFile("NEW.$DB", "NEW.DBF"), tables::kOk);
  if (ACCTSETUP_HAVE_EXCHANGE) {
    EXPECT_EQ(env->ExchangeFiles("NEW.DBF", "LEDGER.DBF"), tables::kOk);
  } else {
    // Without the exchange the callers rename, as here.
    EXPECT_EQ(env->ExchangeFiles("NEW.DBF", "LEDGER.DBF"),
              tables::ResultFromErrno(EINVAL));
    EXPECT_EQ(env->RenameFile("NEW.DBF", "SWAP.$DB"), tables::kOk);
    EXPECT_EQ(env->RenameFile("LEDGER.DBF", "NEW.DBF"), tables::kOk);
    EXPECT_EQ(env->RenameFile("SWAP.$DB", "LEDGER.DBF"), tables::kOk);
  }
  EXPECT_EQ(env->SyncDirectoryOf("NEW.DBF"), tables::kOk);
  ASSERT_EQ(env->CreateScratchFile(&file), tables::kOk);
  file.reset();
  tables::FileStatus status;
  ASSERT_EQ(env->StatFile("NEW.DBF", &status), tables::kOk);
  EXPECT_TRUE(status.exists && status.is_regular);
  EXPECT_EQ(status.size, 6u);  // the ledger, exchanged
  std::vector<std::string> names;
  ASSERT_EQ(env->ListNames(&names), tables::kOk);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LEDGER.DBF", "NEW.DBF"}));
  EXPECT_EQ(env->RemoveFile("LEDGER.DBF"), tables::kOk);

  EXPECT_EQ(NamesIn(moved),
            std::vector<std::string>{"NEW.DBF"});
  EXPECT_TRUE(std::filesystem::is_empty(opened));
  EXPECT_EQ(here.Names(), std::vector<std::string>{"LEDGER.DBF"});
  EXPECT_EQ(AsText(ReadFileBytes("LEDGER.DBF")), "decoy");
}

// A link's far end is found from the link's own directory, and the name
// given back reaches it through the Env from any current directory.
TEST(DataDirectoryTest, LinksAreFollowedFromTheDirectoryOpened) {
  TempDir here(TempDir::kEnter);
  ASSERT_TRUE(here.ok());
  TempDir root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(std::filesystem::create_directories(root.Path("sub/deeper")));
  ASSERT_TRUE(WriteFileBytes(root.Path("sub/deeper/REAL.DBF"), "real"));
  std::filesystem::create_symlink("deeper/REAL.DBF", root.Path("sub/HOP"));
  std::filesystem::create_symlink("sub/HOP", root.Path("LEDGER.DBF"));
  std::filesystem::create_symlink("NOWHERE", root.Path("DANGLING"));
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(root.path().string(), &data), 0);

  std::string target;
  ASSERT_EQ(data->ResolveLink("LEDGER.DBF", &target), tables::kOk);
  EXPECT_EQ(std::filesystem::canonical(root.path() / target),
            std::filesystem::canonical(root.Path("sub/deeper/REAL.DBF")));
  tables::FileStatus status;
  ASSERT_EQ(data->StatFile(target, &status), tables::kOk);
  EXPECT_TRUE(status.is_regular);
  EXPECT_EQ(status.size, 4u);
  EXPECT_NE(data->ResolveLink("DANGLING", &target), tables::kOk);
  ASSERT_EQ(data->StatFile("LEDGER.DBF", &status), tables::kOk);
  EXPECT_TRUE(status.is_link && status.link_target_exists);
  EXPECT_FALSE(status.is_directory);
}

// Extended attributes, which have no calls on a directory's descriptor,
// are still those of the files in the directory opened.
TEST(DataDirectoryTest, AttributesAreCopiedInTheDirectoryOpened) {
  if (!ACCTSETUP_HAVE_XATTRS) {
    GTEST_SKIP() << "this build copies no extended attributes "
                 "(tables/host_features.h)";
  }
  TempDir here(TempDir::kEnter);
  ASSERT_TRUE(here.ok());
  TempDir root;
  ASSERT_TRUE(root.ok());
  const std::string from = root.Path("LEDGER.DBF");
  const std::string to = root.Path("LEDGER.$DB");
  ASSERT_TRUE(WriteFileBytes(from, "x"));
  ASSERT_TRUE(WriteFileBytes(to, "y"));
  if (setxattr(from.c_str(), "user.acctsetup", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(root.path().string(), &data), 0);
  ASSERT_EQ(data->CopyAttributes("LEDGER.DBF", "LEDGER.$DB"), tables::kOk);
  char value[16] = {};
  ASSERT_EQ(getxattr(to.c_str(), "user.acctsetup", value, sizeof value), 4);
  EXPECT_EQ(std::string(value, 4), "kept");
}

// The lock is taken on the directory opened, beside the Env's descriptor.
TEST(DataDirectoryTest, TheLockIsOnTheDirectoryOpened) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(root.path().string(), &data), 0);
  DirectoryLock lock;
  ASSERT_EQ(lock.TryLock(data->directory_fd(), LockMode::kExclusive),
            LockOutcome::kLocked);
  const int other = open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  DirectoryLock second;
  EXPECT_EQ(second.TryLock(other, LockMode::kShared), LockOutcome::kHeld);
  lock.Release();
  EXPECT_EQ(second.TryLock(other, LockMode::kShared), LockOutcome::kLocked);
  close(other);
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace platform
