#include "platform/directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Release() {
  if (fd_ >= 0) {
    // Closing the only descriptor of the open directory drops the lock.
    ::close(fd_);
    fd_ = -1;
  }
}

LockOutcome DirectoryLock::TryLock(int directory_fd, LockMode mode) {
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

}  // namespace platform
