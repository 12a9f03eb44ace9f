// One run at a time in a data directory: an advisory lock (flock) held on
// the directory itself, so that taking it creates no file. The directory is
// the one an open descriptor refers to (the data directory's Env holds it),
// opened again from that descriptor for the lock, never by name.
//
// A run takes the lock exclusively, a check shares it; neither waits. The
// lock is held while the DirectoryLock lives and the process runs, and is
// released at any end of the process, also a kill. Descriptors of the lock
// are not passed on to programs the process starts.

#ifndef ACCTSETUP_PLATFORM_DIRECTORY_LOCK_H_
#define ACCTSETUP_PLATFORM_DIRECTORY_LOCK_H_

namespace platform {

enum class LockMode { kShared, kExclusive };

enum class LockOutcome {
  kLocked,      // the lock is held by this object
  kHeld,        // another process holds a lock that excludes this one
  kUnavailable  // the directory cannot be locked (it cannot be opened for
                // reading, or its file system has no locks); nothing held
};

class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Tries once, without waiting, to lock the directory of directory_fd
  // (which may be an O_PATH descriptor). A lock this object held before is
  // released first. For kUnavailable, error() gives the host's error
  // number.
  LockOutcome TryLock(int directory_fd, LockMode mode);

  // Releases the lock, if one is held.
  void Release();

  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_DIRECTORY_LOCK_H_
