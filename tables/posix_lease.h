// Write leases on a POSIX descriptor, for the POSIX File (tables/env.h).
//
// On Linux a write lease is fcntl(F_SETLEASE, F_WRLCK). The kernel grants
// it only when no other open file description refers to the file and the
// caller owns the file or has CAP_LEASE; an open by anyone else then waits
// for /proc/sys/fs/lease-break-time seconds at most, until the holder gives
// the lease up or closes its descriptor. The holder is told with a signal,
// SIGIO unless another is set; SIGIO's default action would end the
// process, so the descriptor is set to tell with SIGURG (F_SETSIG), whose
// default action is none, and no signal's action is changed. A pending
// break is found by asking (F_GETLEASE). Elsewhere, and in a build whose
// tables/host_features.h turns leases off, no lease is given (ENOSYS).

#ifndef ACCTSETUP_TABLES_POSIX_LEASE_H_
#define ACCTSETUP_TABLES_POSIX_LEASE_H_

#include "tables/result_code.h"

namespace tables {

// kOk: granted; kFileInUse: another open of the file exists; otherwise the
// code of the refusal (EINVAL, ENOSYS: no leases here; EACCES: neither the
// owner nor allowed to lease).
ResultCode TakeWriteLeaseOn(int fd);

// True when the write lease on fd has a break pending (or was already taken
// away at the end of the break time). REQUIRES: TakeWriteLeaseOn(fd) gave
// kOk and the lease was not given up since.
bool WriteLeaseBrokenOn(int fd);

// Gives the lease on fd up.
void ReleaseLeaseOn(int fd);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_POSIX_LEASE_H_
