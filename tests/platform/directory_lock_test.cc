// The directory lock between processes: which locks exclude which, that a
// lock ends with its holder, and that locking creates no file.

#include "platform/directory_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/temp_dir.h"

namespace platform {
namespace {

// Locks the directory `path` through a descriptor of the kind the data
// directory holds (O_PATH), closed again at once: the lock keeps an open of
// its own.
LockOutcome TryLockPath(DirectoryLock& lock, const std::string& path,
                        LockMode mode) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return LockOutcome::kUnavailable;
  const LockOutcome outcome = lock.TryLock(fd, mode);
  close(fd);
  return outcome;
}

// A child process that takes the lock on dir and keeps it until killed.
class LockHolder {
 public:
  LockHolder(const std::string& dir, LockMode mode) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      DirectoryLock lock;
      const char outcome = TryLockPath(lock, dir, mode) == LockOutcome::kLocked
                               ? 'L'
                               : 'X';
      (void)!write(ready[1], &outcome, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char outcome = 0;
    locked_ = read(ready[0], &outcome, 1) == 1 && outcome == 'L';
    close(ready[0]);
  }
  ~LockHolder() { Kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

const char* Name(LockMode mode) {
  return mode == LockMode::kExclusive ? "exclusive" : "shared";
}

TEST(DirectoryLockTest, ARunExcludesEveryOtherLockAndChecksShare) {
  struct Case {
    LockMode held;
    LockMode wanted;
    LockOutcome outcome;
  };
  for (const Case& c :
       {Case{LockMode::kExclusive, LockMode::kExclusive, LockOutcome::kHeld},
        Case{LockMode::kExclusive, LockMode::kShared, LockOutcome::kHeld},
        Case{LockMode::kShared, LockMode::kExclusive, LockOutcome::kHeld},
        Case{LockMode::kShared, LockMode::kShared, LockOutcome::kLocked}}) {
    testing_support::TempDir dir;
    LockHolder holder(dir.path().string(), c.held);
    ASSERT_TRUE(holder.locked()) << Name(c.held);
    DirectoryLock lock;
    EXPECT_EQ(TryLockPath(lock, dir.path().string(), c.wanted), c.outcome)
        << Name(c.held) << " then " << Name(c.wanted);
    // The holder's end frees the directory, whatever the end.
    holder.Kill();
    EXPECT_EQ(TryLockPath(lock, dir.path().string(), LockMode::kExclusive),
              LockOutcome::kLocked)
        << Name(c.held) << " then " << Name(c.wanted);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// WaitLock on a fake clock: it tries again every kRetryMilliseconds (less
// for the last pause), gives kHeld only once the timeout has passed, and
// takes the lock as soon as the holder is gone; a free directory is
// locked without a pause.
TEST(DirectoryLockTest, WaitLockRetriesUntilFreeOrTimedOut) {
  testing_support::TempDir dir;
  const int fd = open(dir.path().c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  long long now = 1000;
  std::vector<int> pauses;
  LockHolder* holder_to_end = nullptr;
  std::size_t end_after = 0;
  const auto clock = [&now] { return now; };
  const auto sleep = [&](int ms) {
    pauses.push_back(ms);
    now += ms;
    if (holder_to_end != nullptr && pauses.size() == end_after) {
      holder_to_end->Kill();
    }
  };
  DirectoryLock lock;
  {
    LockHolder holder(dir.path().string(), LockMode::kExclusive);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(lock.WaitLock(fd, LockMode::kShared, 120, clock, sleep),
              LockOutcome::kHeld);
    EXPECT_EQ(pauses, (std::vector<int>{50, 50, 20}));
    EXPECT_EQ(now, 1120);
    pauses.clear();
    EXPECT_EQ(lock.WaitLock(fd, LockMode::kExclusive, 0, clock, sleep),
              LockOutcome::kHeld);
    EXPECT_TRUE(pauses.empty());
    // For ever (-1): until the holder ends, after the third pause.
    holder_to_end = &holder;
    end_after = 3;
    EXPECT_EQ(lock.WaitLock(fd, LockMode::kExclusive, -1, clock, sleep),
              LockOutcome::kLocked);
    EXPECT_EQ(pauses.size(), 3u);
    holder_to_end = nullptr;
  }
  lock.Release();
  pauses.clear();
  EXPECT_EQ(lock.WaitLock(fd, LockMode::kExclusive, 5000, clock, sleep),
            LockOutcome::kLocked);
  EXPECT_TRUE(pauses.empty());
  close(fd);
}

TEST(DirectoryLockTest, ReleaseFreesTheDirectoryForOthers) {
  testing_support::TempDir dir;
  DirectoryLock lock;
  ASSERT_EQ(TryLockPath(lock, dir.path().string(), LockMode::kExclusive),
            LockOutcome::kLocked);
  {
    LockHolder other(dir.path().string(), LockMode::kShared);
    EXPECT_FALSE(other.locked());
  }
  lock.Release();
  LockHolder other(dir.path().string(), LockMode::kExclusive);
  EXPECT_TRUE(other.locked());
}

TEST(DirectoryLockTest, WhatCannotBeLockedSaysWhy) {
  testing_support::TempDir dir;
  const std::string file = (dir.path() / "FILE").string();
  std::ofstream(file) << "x";
  DirectoryLock lock;
  // A descriptor that is not a directory's.
  EXPECT_EQ(TryLockPath(lock, file, LockMode::kExclusive),
            LockOutcome::kUnavailable);
  EXPECT_EQ(lock.error(), ENOTDIR);
  // A directory its user may write and search but not read: another user
  // than root, in a child.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const std::string closed = (dir.path() / "CLOSED").string();
  ASSERT_EQ(mkdir(closed.c_str(), 0733), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0733), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    DirectoryLock other;
    if (TryLockPath(other, closed, LockMode::kShared) !=
        LockOutcome::kUnavailable) {
      _exit(91);
    }
    _exit(other.error() == EACCES ? 0 : 92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform
