// Which of the host's own extras the build uses: one switch for each, all
// of them here, so that a port finds in one place what it gives up.
//
// On Linux every extra below is used. A build with
// ACCTSETUP_GENERIC_POSIX defined (CMake: -DACCTSETUP_GENERIC_POSIX=ON),
// and any build on another system, uses none of them and takes the
// portable way beside each, as a BSD or macOS host would. A port may set
// one switch to 0 or 1 on the compiler's command line before this header
// is read.
//
//   ANONYMOUS_FILES  O_TMPFILE scratch files. Without: a name made at
//                    random, created exclusively, unlinked at once.
//   WRITE_BEHIND     sync_file_range, the early write-out of a long
//                    write. Without: none; the final flush writes it all.
//   AVAILABLE_PAGES  sysconf(_SC_AVPHYS_PAGES), the physical memory not
//                    in use. Without: a quarter of sysconf(_SC_PHYS_PAGES).
//   MEMORY_CGROUPS   the memory cgroups' room (tables/memory_room.h).
//                    Without: only the resource limits count.
//   STATM            /proc/self/statm, the address space and data segment
//                    in use. Without: none is counted as used.
//   PPOLL            ppoll, the key wait with the ending signals let in
//                    only while it waits. Without: pselect, which takes
//                    the mask as atomically.
//   TIPARM           terminfo's tiparm. Without: tparm with nine
//                    parameters.
//   LEASES           write leases (F_SETLEASE). Without: none is given
//                    (ENOSYS), so whether a file is in use cannot be told,
//                    as on a Linux file system without leases.
//   EXCHANGE         renameat2(RENAME_EXCHANGE). Without: the Env's
//                    portable exchange through a rename (tables/env.h).
//   SYNCFS           syncfs of one file system. Without: fsync of the
//                    file, else sync.
//   STATX            statx, the attributes and mount of a name. Without:
//                    fstatat (the device, for a mount point).
//   INODE_FLAGS      FS_IOC_GETFLAGS, a directory's append-only and
//                    immutable flags. Without: not asked; a rename tells.
//   GETRANDOM        getrandom. Without: the clock and the process.
//   XATTRS           extended attributes (and so ACLs) through l*xattr on
//                    the descriptor's entry in /proc/self/fd. Without:
//                    none is copied to a replacement (a port adds its own).
//   O_PATH_OPEN      a directory held through O_PATH, which needs no read
//                    access. Without: O_SEARCH where defined, else
//                    O_RDONLY.
//   HUGE_PAGES       madvise(MADV_HUGEPAGE) for large sort blocks.
//                    Without: plain pages.
//   FULL_FSYNC       fcntl(F_FULLFSYNC), which alone flushes the drive's
//                    own cache on macOS; where it is defined a flush
//                    takes it first and falls back to fsync.

#ifndef ACCTSETUP_TABLES_HOST_FEATURES_H_
#define ACCTSETUP_TABLES_HOST_FEATURES_H_

#include <fcntl.h>

#if defined(__linux__) && !defined(ACCTSETUP_GENERIC_POSIX)
#define ACCTSETUP_LINUX_EXTRAS 1
#else
#define ACCTSETUP_LINUX_EXTRAS 0
#endif

#ifndef ACCTSETUP_HAVE_ANONYMOUS_FILES
#define ACCTSETUP_HAVE_ANONYMOUS_FILES ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_WRITE_BEHIND
#define ACCTSETUP_HAVE_WRITE_BEHIND ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_AVAILABLE_PAGES
#define ACCTSETUP_HAVE_AVAILABLE_PAGES ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_MEMORY_CGROUPS
#define ACCTSETUP_HAVE_MEMORY_CGROUPS ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_STATM
#define ACCTSETUP_HAVE_STATM ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_PPOLL
#define ACCTSETUP_HAVE_PPOLL ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_TIPARM
#define ACCTSETUP_HAVE_TIPARM ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_LEASES
#define ACCTSETUP_HAVE_LEASES ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_EXCHANGE
#define ACCTSETUP_HAVE_EXCHANGE ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_SYNCFS
#define ACCTSETUP_HAVE_SYNCFS ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_STATX
#define ACCTSETUP_HAVE_STATX ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_INODE_FLAGS
#define ACCTSETUP_HAVE_INODE_FLAGS ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_GETRANDOM
#define ACCTSETUP_HAVE_GETRANDOM ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_XATTRS
#define ACCTSETUP_HAVE_XATTRS ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_O_PATH_OPEN
#define ACCTSETUP_HAVE_O_PATH_OPEN ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_HUGE_PAGES
#define ACCTSETUP_HAVE_HUGE_PAGES ACCTSETUP_LINUX_EXTRAS
#endif
#ifndef ACCTSETUP_HAVE_FULL_FSYNC
#ifdef F_FULLFSYNC
#define ACCTSETUP_HAVE_FULL_FSYNC 1
#else
#define ACCTSETUP_HAVE_FULL_FSYNC 0
#endif
#endif

#if !defined(_WIN32)
namespace tables {

// The flags that hold a directory open for names looked up in it.
#if ACCTSETUP_HAVE_O_PATH_OPEN
inline constexpr int kDirectoryHoldFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
inline constexpr int kDirectoryHoldFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kDirectoryHoldFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// True when a directory that may be searched but not read can be held.
#if ACCTSETUP_HAVE_O_PATH_OPEN || defined(O_SEARCH)
inline constexpr bool kHoldsSearchOnlyDirectories = true;
#else
inline constexpr bool kHoldsSearchOnlyDirectories = false;
#endif

}  // namespace tables
#endif  // !defined(_WIN32): Windows holds no directory by a descriptor

#endif  // ACCTSETUP_TABLES_HOST_FEATURES_H_
