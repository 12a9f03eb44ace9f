/*
 * Takes a non-blocking advisory flock on a directory, shared or exclusive, and keeps it for as
 * long as the object holds the open descriptor.
 */
#include "console/directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace console {

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Release() {
  if (fd_ >= 0) {
    // Closing the only descriptor of the open directory drops the lock.
    ::close(fd_);
    // Lets Release run again, as from the destructor, without closing a number since reused.
    fd_ = -1;
  }
}

LockOutcome DirectoryLock::TryLock(const std::string& path, LockMode mode) {
  // A lock already held is given up first, so a failed attempt leaves none.
  Release();
  error_ = 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    // Saved because close may change errno.
    const int error = errno;
    ::close(fd);
    // A conflicting lock leaves error_ at 0.
    if (error == EWOULDBLOCK) return LockOutcome::kHeld;
    error_ = error;
    return LockOutcome::kUnavailable;
  }
  fd_ = fd;
  return LockOutcome::kLocked;
}

}  // namespace console
