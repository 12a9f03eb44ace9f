// How much more memory this process may take before a limit of the host
// stops it: the POSIX Env's FreeMemory is the smallest of the figures here
// and of the physical memory not in use.
//
// Memory cgroups: the process's cgroup is read from /proc/self/cgroup and
// found under its mount in /proc/self/mountinfo (cgroup v2: fstype cgroup2;
// v1: fstype cgroup with the "memory" option). Each level from the
// process's cgroup up to the mount's root that sets a limit leaves
//   v2: memory.max - (memory.current - inactive_file of memory.stat)
//   v1: memory.limit_in_bytes - (memory.usage_in_bytes - total_inactive_file
//       of memory.stat)
// bytes (0 when the use is above the limit): file pages that are not in
// active use go back at once when the process needs the memory, so they
// count as room. The smallest of every level of both hierarchies is the
// cgroups' room.
//
// Resource limits: RLIMIT_AS less the process's address space now (the
// first figure of /proc/self/statm) and RLIMIT_DATA less its data segment
// (the sixth figure), both in pages of sysconf(_SC_PAGESIZE). A build
// without /proc (tables/host_features.h) counts nothing as used.

#ifndef ACCTSETUP_TABLES_MEMORY_ROOM_H_
#define ACCTSETUP_TABLES_MEMORY_ROOM_H_

#include <cstdint>
#include <string>

namespace tables {

// Means "no limit known" in the functions below.
inline constexpr std::uint64_t kNoMemoryLimit = UINT64_MAX;

// The cgroups' room as above. Every path read is `root` followed by the
// absolute path named above (root "" is the host itself; tests give a
// directory that mimics /proc and the cgroup mounts). kNoMemoryLimit when
// no level sets a limit or nothing can be read.
std::uint64_t CgroupMemoryRoom(const std::string& root = "");

// The resource limits' room as above; kNoMemoryLimit when neither is set.
std::uint64_t ResourceLimitRoom();

}  // namespace tables

#endif  // ACCTSETUP_TABLES_MEMORY_ROOM_H_
