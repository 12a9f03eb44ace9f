// The directory lock between processes: which locks exclude which, that a
// lock ends with its holder, and that locking creates no file.

#include "console/directory_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace console {
namespace {

// A child process that takes the lock on dir and keeps it until killed.
class LockHolder {
 public:
  LockHolder(const std::string& dir, LockMode mode) {
    // The child reports through this pipe with one byte, and the constructor waits for it, so the
    // outcome of the child's attempt is settled before the test goes on.
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      DirectoryLock lock;
      const char outcome = lock.TryLock(dir, mode) == LockOutcome::kLocked
                               ? 'L'
                               : 'X';
      (void)!write(ready[1], &outcome, 1);
      // The child never returns into the test's code, and the destructor of its lock never runs:
      // the lock ends only because the process does.
      for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies before writing gives end
    // of file. The read then returns 0 and locked_ stays false, where an open copy would block it
    // for good.
    close(ready[1]);
    char outcome = 0;
    locked_ = read(ready[0], &outcome, 1) == 1 && outcome == 'L';
    close(ready[0]);
  }
  ~LockHolder() { Kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }
  // Waiting for the child means it has really ended before the caller tries the lock again.
  // Setting pid_ to -1 makes the destructor's later call do nothing, and the test for a positive
  // pid matters because kill with -1 would signal every process it may reach.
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
  // Of the four pairs only shared with shared goes together; an exclusive lock on either side
  // gives kHeld.
  for (const Case& c :
       {Case{LockMode::kExclusive, LockMode::kExclusive, LockOutcome::kHeld},
        Case{LockMode::kExclusive, LockMode::kShared, LockOutcome::kHeld},
        Case{LockMode::kShared, LockMode::kExclusive, LockOutcome::kHeld},
        Case{LockMode::kShared, LockMode::kShared, LockOutcome::kLocked}}) {
    testing_support::TempDir dir;
    LockHolder holder(dir.path().string(), c.held);
    ASSERT_TRUE(holder.locked()) << Name(c.held);
    DirectoryLock lock;
    EXPECT_EQ(lock.TryLock(dir.path().string(), c.wanted), c.outcome)
        << Name(c.held) << " then " << Name(c.wanted);
    // The holder's end frees the directory, whatever the end.
    holder.Kill();
    // In the shared-shared case this object already has its own shared lock from the call above,
    // so here it moves from shared to exclusive, which works only once the holder is gone.
    EXPECT_EQ(lock.TryLock(dir.path().string(), LockMode::kExclusive),
              LockOutcome::kLocked)
        << Name(c.held) << " then " << Name(c.wanted);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(DirectoryLockTest, ReleaseFreesTheDirectoryForOthers) {
  testing_support::TempDir dir;
  DirectoryLock lock;
  ASSERT_EQ(lock.TryLock(dir.path().string(), LockMode::kExclusive),
            LockOutcome::kLocked);
  {
    // The block ends this child before the release, so the exclusive attempt below meets no other
    // process.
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
  // A missing path and a regular file both give kUnavailable, not kHeld, and error() tells them
  // apart by errno value.
  EXPECT_EQ(lock.TryLock((dir.path() / "MISSING").string(),
                         LockMode::kExclusive),
            LockOutcome::kUnavailable);
  EXPECT_EQ(lock.error(), ENOENT);
  EXPECT_EQ(lock.TryLock(file, LockMode::kExclusive),
            LockOutcome::kUnavailable);
  EXPECT_EQ(lock.error(), ENOTDIR);
}

}  // namespace
}  // namespace console
