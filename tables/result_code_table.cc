// The host's errno names and the Win32 error codes with Linux's numbers
// for the same errors (tables/result_code.h). A Linux build's program
// needs none of it: there the host's numbers are Linux's.

#include <algorithm>
#include <cerrno>

#include "tables/linux_result_code.h"
#include "tables/result_code.h"

namespace tables {

using namespace linux_errno;

namespace {

ResultCode HostOnly(long long number) {
  return static_cast<ResultCode>(
      std::clamp<long long>(kHostOnlyError + number, 0, 0x7FFF));
}

// Each errno name with Linux's number for it, where the host defines the
// name. Aliases (EWOULDBLOCK, EDEADLOCK, ENOTSUP) are separate errors on
// some hosts and one on Linux.
constexpr ErrorNumberPair kHostErrorNumbers[] = {
#ifdef EPERM
    {EPERM, 1},
#endif
#ifdef ENOENT
    {ENOENT, 2},
#endif
#ifdef ESRCH
    {ESRCH, 3},
#endif
#ifdef EINTR
    {EINTR, 4},
#endif
#ifdef EIO
    {EIO, 5},
#endif
#ifdef ENXIO
    {ENXIO, 6},
#endif
#ifdef E2BIG
    {E2BIG, 7},
#endif
#ifdef ENOEXEC
    {ENOEXEC, 8},
#endif
#ifdef EBADF
    {EBADF, 9},
#endif
#ifdef ECHILD
    {ECHILD, 10},
#endif
#ifdef EAGAIN
    {EAGAIN, 11},
#endif
#ifdef ENOMEM
    {ENOMEM, 12},
#endif
#ifdef EACCES
    {EACCES, 13},
#endif
#ifdef EFAULT
    {EFAULT, 14},
#endif
#ifdef ENOTBLK
    {ENOTBLK, 15},
#endif
#ifdef EBUSY
    {EBUSY, 16},
#endif
#ifdef EEXIST
    {EEXIST, 17},
#endif
#ifdef EXDEV
    {EXDEV, 18},
#endif
#ifdef ENODEV
    {ENODEV, 19},
#endif
#ifdef ENOTDIR
    {ENOTDIR, 20},
#endif
#ifdef EISDIR
    {EISDIR, 21},
#endif
#ifdef EINVAL
    {EINVAL, 22},
#endif
#ifdef ENFILE
    {ENFILE, 23},
#endif
#ifdef EMFILE
    {EMFILE, 24},
#endif
#ifdef ENOTTY
    {ENOTTY, 25},
#endif
#ifdef ETXTBSY
    {ETXTBSY, 26},
#endif
#ifdef EFBIG
    {EFBIG, 27},
#endif
#ifdef ENOSPC
    {ENOSPC, 28},
#endif
#ifdef ESPIPE
    {ESPIPE, 29},
#endif
#ifdef EROFS
    {EROFS, 30},
#endif
#ifdef EMLINK
    {EMLINK, 31},
#endif
#ifdef EPIPE
    {EPIPE, 32},
#endif
#ifdef EDOM
    {EDOM, 33},
#endif
#ifdef ERANGE
    {ERANGE, 34},
#endif
#ifdef EDEADLK
    {EDEADLK, 35},
#endif
#ifdef ENAMETOOLONG
    {ENAMETOOLONG, 36},
#endif
#ifdef ENOLCK
    {ENOLCK, 37},
#endif
#ifdef ENOSYS
    {ENOSYS, 38},
#endif
#ifdef ENOTEMPTY
    {ENOTEMPTY, 39},
#endif
#ifdef ELOOP
    {ELOOP, 40},
#endif
#ifdef ENOMSG
    {ENOMSG, 42},
#endif
#ifdef EIDRM
    {EIDRM, 43},
#endif
#ifdef ECHRNG
    {ECHRNG, 44},
#endif
#ifdef EL2NSYNC
    {EL2NSYNC, 45},
#endif
#ifdef EL3HLT
    {EL3HLT, 46},
#endif
#ifdef EL3RST
    {EL3RST, 47},
#endif
#ifdef ELNRNG
    {ELNRNG, 48},
#endif
#ifdef EUNATCH
    {EUNATCH, 49},
#endif
#ifdef ENOCSI
    {ENOCSI, 50},
#endif
#ifdef EL2HLT
    {EL2HLT, 51},
#endif
#ifdef EBADE
    {EBADE, 52},
#endif
#ifdef EBADR
    {EBADR, 53},
#endif
#ifdef EXFULL
    {EXFULL, 54},
#endif
#ifdef ENOANO
    {ENOANO, 55},
#endif
#ifdef EBADRQC
    {EBADRQC, 56},
#endif
#ifdef EBADSLT
    {EBADSLT, 57},
#endif
#ifdef EBFONT
    {EBFONT, 59},
#endif
#ifdef ENOSTR
    {ENOSTR, 60},
#endif
#ifdef ENODATA
    {ENODATA, 61},
#endif
#ifdef ETIME
    {ETIME, 62},
#endif
#ifdef ENOSR
    {ENOSR, 63},
#endif
#ifdef ENONET
    {ENONET, 64},
#endif
#ifdef ENOPKG
    {ENOPKG, 65},
#endif
#ifdef EREMOTE
    {EREMOTE, 66},
#endif
#ifdef ENOLINK
    {ENOLINK, 67},
#endif
#ifdef EADV
    {EADV, 68},
#endif
#ifdef ESRMNT
    {ESRMNT, 69},
#endif
#ifdef ECOMM
    {ECOMM, 70},
#endif
#ifdef EPROTO
    {EPROTO, 71},
#endif
#ifdef EMULTIHOP
    {EMULTIHOP, 72},
#endif
#ifdef EDOTDOT
    {EDOTDOT, 73},
#endif
#ifdef EBADMSG
    {EBADMSG, 74},
#endif
#ifdef EOVERFLOW
    {EOVERFLOW, 75},
#endif
#ifdef ENOTUNIQ
    {ENOTUNIQ, 76},
#endif
#ifdef EBADFD
    {EBADFD, 77},
#endif
#ifdef EREMCHG
    {EREMCHG, 78},
#endif
#ifdef ELIBACC
    {ELIBACC, 79},
#endif
#ifdef ELIBBAD
    {ELIBBAD, 80},
#endif
#ifdef ELIBSCN
    {ELIBSCN, 81},
#endif
#ifdef ELIBMAX
    {ELIBMAX, 82},
#endif
#ifdef ELIBEXEC
    {ELIBEXEC, 83},
#endif
#ifdef EILSEQ
    {EILSEQ, 84},
#endif
#ifdef ERESTART
    {ERESTART, 85},
#endif
#ifdef ESTRPIPE
    {ESTRPIPE, 86},
#endif
#ifdef EUSERS
    {EUSERS, 87},
#endif
#ifdef ENOTSOCK
    {ENOTSOCK, 88},
#endif
#ifdef EDESTADDRREQ
    {EDESTADDRREQ, 89},
#endif
#ifdef EMSGSIZE
    {EMSGSIZE, 90},
#endif
#ifdef EPROTOTYPE
    {EPROTOTYPE, 91},
#endif
#ifdef ENOPROTOOPT
    {ENOPROTOOPT, 92},
#endif
#ifdef EPROTONOSUPPORT
    {EPROTONOSUPPORT, 93},
#endif
#ifdef ESOCKTNOSUPPORT
    {ESOCKTNOSUPPORT, 94},
#endif
#ifdef EOPNOTSUPP
    {EOPNOTSUPP, 95},
#endif
#ifdef EPFNOSUPPORT
    {EPFNOSUPPORT, 96},
#endif
#ifdef EAFNOSUPPORT
    {EAFNOSUPPORT, 97},
#endif
#ifdef EADDRINUSE
    {EADDRINUSE, 98},
#endif
#ifdef EADDRNOTAVAIL
    {EADDRNOTAVAIL, 99},
#endif
#ifdef ENETDOWN
    {ENETDOWN, 100},
#endif
#ifdef ENETUNREACH
    {ENETUNREACH, 101},
#endif
#ifdef ENETRESET
    {ENETRESET, 102},
#endif
#ifdef ECONNABORTED
    {ECONNABORTED, 103},
#endif
#ifdef ECONNRESET
    {ECONNRESET, 104},
#endif
#ifdef ENOBUFS
    {ENOBUFS, 105},
#endif
#ifdef EISCONN
    {EISCONN, 106},
#endif
#ifdef ENOTCONN
    {ENOTCONN, 107},
#endif
#ifdef ESHUTDOWN
    {ESHUTDOWN, 108},
#endif
#ifdef ETOOMANYREFS
    {ETOOMANYREFS, 109},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, 110},
#endif
#ifdef ECONNREFUSED
    {ECONNREFUSED, 111},
#endif
#ifdef EHOSTDOWN
    {EHOSTDOWN, 112},
#endif
#ifdef EHOSTUNREACH
    {EHOSTUNREACH, 113},
#endif
#ifdef EALREADY
    {EALREADY, 114},
#endif
#ifdef EINPROGRESS
    {EINPROGRESS, 115},
#endif
#ifdef ESTALE
    {ESTALE, 116},
#endif
#ifdef EUCLEAN
    {EUCLEAN, 117},
#endif
#ifdef ENOTNAM
    {ENOTNAM, 118},
#endif
#ifdef ENAVAIL
    {ENAVAIL, 119},
#endif
#ifdef EISNAM
    {EISNAM, 120},
#endif
#ifdef EREMOTEIO
    {EREMOTEIO, 121},
#endif
#ifdef EDQUOT
    {EDQUOT, 122},
#endif
#ifdef ENOMEDIUM
    {ENOMEDIUM, 123},
#endif
#ifdef EMEDIUMTYPE
    {EMEDIUMTYPE, 124},
#endif
#ifdef ECANCELED
    {ECANCELED, 125},
#endif
#ifdef ENOKEY
    {ENOKEY, 126},
#endif
#ifdef EKEYEXPIRED
    {EKEYEXPIRED, 127},
#endif
#ifdef EKEYREVOKED
    {EKEYREVOKED, 128},
#endif
#ifdef EKEYREJECTED
    {EKEYREJECTED, 129},
#endif
#ifdef EOWNERDEAD
    {EOWNERDEAD, 130},
#endif
#ifdef ENOTRECOVERABLE
    {ENOTRECOVERABLE, 131},
#endif
#ifdef ERFKILL
    {ERFKILL, 132},
#endif
#ifdef EHWPOISON
    {EHWPOISON, 133},
#endif
#ifdef EWOULDBLOCK
    {EWOULDBLOCK, 11},
#endif
#ifdef EDEADLOCK
    {EDEADLOCK, 35},
#endif
#ifdef ENOTSUP
    {ENOTSUP, 95},
#endif
};

// A Win32 error code and Linux's number of the error it stands for: the
// one table that decides both a code's ResultCode and the host's errno
// value told for it. A missing directory on the way is ENOENT, as Linux
// reports it; a name that passes through a file is ENOTDIR; a file another
// program holds open against sharing is EAGAIN, the code of a file in use.
constexpr Win32ErrorPair kWin32ErrorNumbers[] = {
    {0, 0},                 // ERROR_SUCCESS
    {1, 22},                // ERROR_INVALID_FUNCTION: EINVAL
    {2, kLinuxENOENT},      // ERROR_FILE_NOT_FOUND
    {3, kLinuxENOENT},      // ERROR_PATH_NOT_FOUND
    {4, kLinuxEMFILE},      // ERROR_TOO_MANY_OPEN_FILES
    {5, kLinuxEACCES},      // ERROR_ACCESS_DENIED
    {6, 9},                 // ERROR_INVALID_HANDLE: EBADF
    {8, 12},                // ERROR_NOT_ENOUGH_MEMORY: ENOMEM
    {14, 12},               // ERROR_OUTOFMEMORY: ENOMEM
    {15, kLinuxENOENT},     // ERROR_INVALID_DRIVE
    {17, 18},               // ERROR_NOT_SAME_DEVICE: EXDEV
    {18, kLinuxENOENT},     // ERROR_NO_MORE_FILES
    {19, kLinuxEROFS},      // ERROR_WRITE_PROTECT
    {21, 5},                // ERROR_NOT_READY: EIO
    {23, 5},                // ERROR_CRC: EIO
    {29, 5},                // ERROR_WRITE_FAULT: EIO
    {30, 5},                // ERROR_READ_FAULT: EIO
    {31, 5},                // ERROR_GEN_FAILURE: EIO
    {32, 11},               // ERROR_SHARING_VIOLATION: EAGAIN
    {33, 11},               // ERROR_LOCK_VIOLATION: EAGAIN
    {39, kLinuxENOSPC},     // ERROR_HANDLE_DISK_FULL
    {50, 95},               // ERROR_NOT_SUPPORTED: EOPNOTSUPP
    {53, kLinuxENOENT},     // ERROR_BAD_NETPATH
    {65, kLinuxEACCES},     // ERROR_NETWORK_ACCESS_DENIED
    {67, kLinuxENOENT},     // ERROR_BAD_NET_NAME
    {80, 17},               // ERROR_FILE_EXISTS: EEXIST
    {87, 22},               // ERROR_INVALID_PARAMETER: EINVAL
    {109, 32},              // ERROR_BROKEN_PIPE: EPIPE
    {112, kLinuxENOSPC},    // ERROR_DISK_FULL
    {123, kLinuxENOENT},    // ERROR_INVALID_NAME
    {145, 39},              // ERROR_DIR_NOT_EMPTY: ENOTEMPTY
    {161, kLinuxENOENT},    // ERROR_BAD_PATHNAME
    {183, 17},              // ERROR_ALREADY_EXISTS: EEXIST
    {206, 36},              // ERROR_FILENAME_EXCED_RANGE: ENAMETOOLONG
    {223, kLinuxEFBIG},     // ERROR_FILE_TOO_LARGE
    {232, 32},              // ERROR_NO_DATA: EPIPE
    {267, kLinuxENOTDIR},   // ERROR_DIRECTORY
    {1314, kLinuxEPERM},    // ERROR_PRIVILEGE_NOT_HELD
    {1920, kLinuxEACCES},   // ERROR_CANT_ACCESS_FILE
    {1921, 40},             // ERROR_CANT_RESOLVE_FILENAME: ELOOP
};

}  // namespace

std::span<const ErrorNumberPair> HostErrorNumbers() {
  return kHostErrorNumbers;
}

ResultCode ResultFromErrnoBy(int error_number,
                             std::span<const ErrorNumberPair> table) {
  if (error_number == 0) return kOk;
  for (const ErrorNumberPair& pair : table) {
    if (pair.host == error_number) {
      return ResultFromLinuxNumber(pair.linux_number);
    }
  }
  return HostOnly(error_number);
}

std::span<const Win32ErrorPair> Win32ErrorNumbers() {
  return kWin32ErrorNumbers;
}

ResultCode ResultFromWin32Error(std::uint32_t error_code) {
  for (const Win32ErrorPair& pair : kWin32ErrorNumbers) {
    if (pair.code == error_code) return ResultFromLinuxNumber(pair.linux_number);
  }
  return HostOnly(static_cast<long long>(error_code));
}

int ErrnoFromWin32Error(std::uint32_t error_code) {
  for (const Win32ErrorPair& pair : kWin32ErrorNumbers) {
    if (pair.code != error_code) continue;
    if (pair.linux_number == 0) return 0;
    // The first of the host's names for the error: the aliases come last.
    for (const ErrorNumberPair& name : kHostErrorNumbers) {
      if (name.linux_number == pair.linux_number) return name.host;
    }
    break;
  }
  return EIO;
}

}  // namespace tables
