#include "platform/directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace platform {

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Release() {
  if (fd_ >= 0) {
    // Closing the only descriptor of the open directory drops the lock.
    ::close(fd_);
    fd_ = -1;
  }
}

LockOutcome DirectoryLock::TryLock(DirectoryHandle directory_fd,
                                   LockMode mode) {
  Release();
  error_ = 0;
  // An open of its own, so that closing it drops the lock.
  int fd;
  do {
    fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return LockOutcome::kUnavailable;
  }
  const int operation = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) |
                        LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return LockOutcome::kHeld;
    error_ = error;
    return LockOutcome::kUnavailable;
  }
  fd_ = fd;
  return LockOutcome::kLocked;
}

LockOutcome DirectoryLock::WaitLock(DirectoryHandle directory_fd,
                                    LockMode mode, long long timeout_ms) {
  const auto now = [] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  const auto sleep = [](int ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    // A signal whose handler returns (one the process brought on itself)
    // only shortens this try.
    ::nanosleep(&pause, nullptr);
  };
  return WaitLock(directory_fd, mode, timeout_ms, now, sleep);
}

}  // namespace platform
