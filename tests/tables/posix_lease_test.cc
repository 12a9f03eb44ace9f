// Write leases of the POSIX files on this machine's kernel: refused while
// any other open of the file exists (in another process or this one),
// broken by another process's open, which waits until the lease is given
// up, without the break ending this process; and the exchange of names.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tables/env.h"
#include "tables/host_features.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

using tables::File;
using tables::kFileInUse;
using tables::kOk;
using testing_support::TempDir;

// The caller owns the descriptor through the returned pointer, so the scope that holds it decides
// how long this open counts against a lease.
std::unique_ptr<File> OpenPosix(const std::string& path) {
  std::unique_ptr<File> file;
  EXPECT_EQ(tables::DefaultEnv()->OpenFile(path, &file), kOk) << path;
  return file;
}

// Blocks until the child ends and reaps it. A child ended by a signal gives -1, which no exit
// status (0 to 255) can equal.
int ExitCodeOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr const char* kNoLeases =
    "this build takes no leases (tables/host_features.h)";

class PosixLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::WriteFileBytes(path_, "table"));
  }
  TempDir dir_;
  std::string path_ = (dir_.path() / "T.DBF").string();
};

TEST_F(PosixLeaseTest, RefusedWhileAnyOtherOpenExists) {
  if (!ACCTSETUP_HAVE_LEASES) GTEST_SKIP() << kNoLeases;
  {
    // The block closes this descriptor before the next case, where it would otherwise be one more
    // open that refuses the lease.
    std::unique_ptr<File> file = OpenPosix(path_);
    EXPECT_EQ(file->TakeWriteLease(), kOk);
    EXPECT_FALSE(file->LeaseBroken());
  }
  {
    // This process's own other descriptor counts.
    std::unique_ptr<File> other = OpenPosix(path_);
    std::unique_ptr<File> file = OpenPosix(path_);
    EXPECT_EQ(file->TakeWriteLease(), kFileInUse);
  }
  // Another process holding it open, for reading only.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The byte in the pipe is sent after the child's open, so the parent cannot ask for the lease
  // before the file is held.
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(path_.c_str(), O_RDONLY);
    (void)!write(ready[1], "r", 1);
    // Keeps the descriptor open until the parent's SIGKILL; leaving here would close it and let
    // the lease succeed.
    pause();
    _exit(fd >= 0 ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  std::unique_ptr<File> file = OpenPosix(path_);
  EXPECT_EQ(file->TakeWriteLease(), kFileInUse);
  kill(holder, SIGKILL);
  ExitCodeOf(holder);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(PosixLeaseTest, AnotherProcessOpenWaitsForTheLeaseToBeGivenUp) {
  if (!ACCTSETUP_HAVE_LEASES) GTEST_SKIP() << kNoLeases;
  std::unique_ptr<File> file = OpenPosix(path_);
  ASSERT_EQ(file->TakeWriteLease(), kOk);
  int opened[2];
  ASSERT_EQ(pipe(opened), 0);
  const pid_t opener = fork();
  if (opener == 0) {
    // The kernel holds this call until the parent's lease is gone, so the byte that follows marks
    // the moment the open returned.
    const int fd = open(path_.c_str(), O_RDWR);
    (void)!write(opened[1], "o", 1);
    // _exit skips the fixture's destructors and the test runner's own exit work, which belong to
    // the parent alone.
    _exit(fd >= 0 ? 0 : 1);
  }
  // With the parent's write end closed, a child that died early gives end of file (0) in the read
  // below, not the -1 of an empty pipe.
  close(opened[1]);
  // The break shows at once; the lease-break signal does not end us.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!file->LeaseBroken() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(file->LeaseBroken());
  // Gives an open that wrongly did not wait the time to send its byte.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The open still waits...
  ASSERT_EQ(fcntl(opened[0], F_SETFL, O_NONBLOCK), 0);
  char byte = 0;
  // -1 means that no byte has come and the child still has its write end open.
  EXPECT_EQ(read(opened[0], &byte, 1), -1);
  // ... until the lease goes.
  file->ReleaseLease();
  EXPECT_FALSE(file->LeaseBroken());
  // Exit code 0 shows that the waiting open succeeded once the lease was released, not merely that
  // it ended.
  EXPECT_EQ(ExitCodeOf(opener), 0);
  close(opened[0]);
}

TEST_F(PosixLeaseTest, ARunnerThatDoesNotOwnTheFileGetsNoLease) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The other user must be able to pass through the temporary directory to reach the file.
  std::filesystem::permissions(dir_.path(),
                               std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: after setuid gives up root, setgid would be refused. Exit codes 2 and
    // 3 tell a failed preparation from a wrong lease result, which is 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::unique_ptr<File> file;
    if (tables::DefaultEnv()->OpenFileForReading(path_, &file) != kOk) _exit(3);
    const tables::ResultCode rc = file->TakeWriteLease();
    // kFileInUse is also a failure here, since nothing else has the file open and the refusal must
    // not be taken for another user's open.
    _exit(rc != kOk && rc != kFileInUse ? 0 : 1);
  }
  EXPECT_EQ(ExitCodeOf(child), 0);
}

TEST_F(PosixLeaseTest, ExchangeSwapsTwoNamesFiles) {
  if (!ACCTSETUP_HAVE_EXCHANGE) {
    GTEST_SKIP() << "this build has no exchange (tables/host_features.h)";
  }
  const std::string other = (dir_.path() / "T.NEW").string();
  ASSERT_TRUE(testing_support::WriteFileBytes(other, "new"));
  tables::Env* env = tables::DefaultEnv();
  ASSERT_EQ(env->ExchangeFiles(other, path_), kOk);
  EXPECT_EQ(testing_support::AsText(testing_support::ReadFileBytes(path_)),
            "new");
  EXPECT_EQ(testing_support::AsText(testing_support::ReadFileBytes(other)),
            "table");
  // An exchange needs both names to exist. A plain rename would succeed here, so this tells the
  // two apart.
  EXPECT_NE(env->ExchangeFiles(other, (dir_.path() / "NONE").string()), kOk);
}

}  // namespace
