// One run at a time in a data directory: an advisory lock (flock) held on
// the directory itself, so that taking it creates no file. The directory is
// the one an open descriptor refers to (the data directory's Env holds it),
// opened again from that descriptor for the lock, never by name.
//
// A run takes the lock exclusively, a check shares it; neither waits. The
// lock is held while the DirectoryLock lives and the process runs, and is
// released at any end of the process, also a kill. Descriptors of the lock
// are not passed on to programs the process starts.
//
// Windows cannot lock a directory: there the lock is a set of named mutexes
// (in the session's namespace) whose names are made of the directory's
// volume serial number and file index, so that no file is created and an
// ended process, also a killed one, gives them up. A run holds the
// directory's run mutex and finds none of its check mutexes held; a check
// takes the run mutex for a moment, takes a free check mutex of its own
// and gives the run mutex back. At most kCheckSlots checks share one
// directory; one more finds it held.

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
#if defined(_WIN32)
  // directory is the directory's HANDLE (DataDirectory::directory()).
  LockOutcome TryLock(void* directory, LockMode mode);
  static constexpr int kCheckSlots = 32;
#else
  LockOutcome TryLock(int directory_fd, LockMode mode);
#endif

  // Releases the lock, if one is held.
  void Release();

  int error() const { return error_; }

 private:
#if defined(_WIN32)
  void* run_mutex_ = nullptr;    // held for a run
  void* check_mutex_ = nullptr;  // held for a check
#else
  int fd_ = -1;
#endif
  int error_ = 0;
};

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_DIRECTORY_LOCK_H_
