#include "tables/posix_lease.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <mutex>

namespace tables {

namespace {

// A lease break must never end the program: SIGIO, if it still has its
// default action, is ignored from the first lease on.
void IgnoreLeaseBreakSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current = {};
    if (sigaction(SIGIO, nullptr, &current) == 0 &&
        current.sa_handler == SIG_DFL) {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGIO, &ignore, nullptr);
    }
  });
}

}  // namespace

#ifdef F_SETLEASE

ResultCode TakeWriteLeaseOn(int fd) {
  IgnoreLeaseBreakSignal();
  int rc;
  do {
    rc = ::fcntl(fd, F_SETLEASE, F_WRLCK);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return kOk;
  if (errno == EAGAIN) return kFileInUse;  // the file is open elsewhere
  return ResultFromErrno(errno);
}

bool WriteLeaseBrokenOn(int fd) {
  const int held = ::fcntl(fd, F_GETLEASE);
  return held != F_WRLCK;
}

void ReleaseLeaseOn(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

#else

ResultCode TakeWriteLeaseOn(int) { return ResultFromErrno(ENOSYS); }
bool WriteLeaseBrokenOn(int) { return false; }
void ReleaseLeaseOn(int) {}

#endif

}  // namespace tables
