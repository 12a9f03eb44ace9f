// One run at a time in a data directory: an advisory lock (flock) held on
// the directory itself, so that taking it creates no file. The directory is
// the one an open descriptor refers to (the data directory's Env holds it),
// opened again from that descriptor for the lock, never by name.
//
// A run takes the lock exclusively, a check shares it; either tries once
// (TryLock) or waits for it (WaitLock), as the user chose. The
// lock is held while the DirectoryLock lives and the process runs, and is
// released at any end of the process, also a kill. Descriptors of the lock
// are not passed on to programs the process starts.
//
// Windows has no advisory locks on a directory: there the lock is a handle
// of the directory itself, opened again from the data directory's, whose
// sharing keeps others out, as the host enforces for every process of
// every user and session, and a file server for every machine on the
// share. A run's handle asks for write access, a check's for read access,
// and neither shares writing: a second run or a check finds a run's handle
// in its way, and a run finds a check's, while checks share one another's.
// No file is made; an ended process, also a killed one, gives its handle
// up. Programs that list or enter the directory ask for no write access to
// it and are never kept out; one that holds the directory open without
// sharing writing (none of Windows' own do) makes a run find it held.

#ifndef ACCTSETUP_PLATFORM_DIRECTORY_LOCK_H_
#define ACCTSETUP_PLATFORM_DIRECTORY_LOCK_H_

#include <functional>

namespace platform {

enum class LockMode { kShared, kExclusive };

// What names the directory to lock: its HANDLE on Windows
// (DataDirectory::directory()), its descriptor elsewhere.
#if defined(_WIN32)
using DirectoryHandle = void*;
#else
using DirectoryHandle = int;
#endif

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

  // Tries once, without waiting, to lock the directory (a descriptor may be
  // an O_PATH one). A lock this object held before is
  // released first. For kUnavailable, error() gives the host's error
  // number.
  LockOutcome TryLock(DirectoryHandle directory, LockMode mode);

  // As TryLock, but while another process holds the directory, tries again
  // every kRetryMilliseconds until it is free or timeout_ms have passed
  // (for ever when timeout_ms is negative); kHeld only after the timeout.
  // The wait is a sleep that the ending signals cut short: their handler
  // ends the program (platform/ending_signals.h). `now` gives milliseconds
  // from any fixed start (tests pass a fake one), `sleep` waits the given
  // milliseconds.
  static constexpr int kRetryMilliseconds = 50;
  LockOutcome WaitLock(DirectoryHandle directory, LockMode mode,
                       long long timeout_ms);
  LockOutcome WaitLock(DirectoryHandle directory, LockMode mode,
                       long long timeout_ms,
                       const std::function<long long()>& now,
                       const std::function<void(int)>& sleep);

  // Releases the lock, if one is held.
  void Release();

  int error() const { return error_; }

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;  // the directory's lock handle, while held
#else
  int fd_ = -1;
#endif
  int error_ = 0;
};

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_DIRECTORY_LOCK_H_
