#include "tables/posix_lease.h"

#include "tables/host_features.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

namespace tables {

#if ACCTSETUP_HAVE_LEASES

ResultCode TakeWriteLeaseOn(int fd) {
  // The break is told with SIGURG, which ends nothing by default, instead
  // of SIGIO, which would end the program; it is found by asking.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return ResultFromErrno(errno);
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
