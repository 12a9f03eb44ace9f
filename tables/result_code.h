// Result codes of the table library.
//
// Every operation of the library returns a ResultCode: 0 for success, 501 to
// 527 for the library's own refusals, and otherwise the number of the failing
// file operation: the host's error number mapped to the classic numbers
// (2 not found, 3 no path, 4 too many open files, 5 access denied; any other
// error number is kept as it is, within 16 bits), 100 for a read that ended
// early and 101 for a write that was cut short (a full disk).
//
// The error numbers are Linux's on every host, as the manual lists them: a
// host's error number is first turned into Linux's number for the same
// error by name (ELOOP is 62 on the BSDs and macOS, 40 here), so the same
// cause shows the same code everywhere. An error number that Linux lacks
// gives kHostOnlyError plus the host's number. A Win32 error code is turned
// into Linux's number for the error it stands for in the same way.

#ifndef ACCTSETUP_TABLES_RESULT_CODE_H_
#define ACCTSETUP_TABLES_RESULT_CODE_H_

#include <cstdint>
#include <span>

namespace tables {

using ResultCode = std::int16_t;

inline constexpr ResultCode kOk = 0;

// File operation failures.
inline constexpr ResultCode kFileNotFound = 2;
inline constexpr ResultCode kPathNotFound = 3;
inline constexpr ResultCode kTooManyOpenFiles = 4;
inline constexpr ResultCode kAccessDenied = 5;
// Another program has the file open (the host's EAGAIN): a write lease was
// refused or broken, and the file was left as it was.
inline constexpr ResultCode kFileInUse = 11;
inline constexpr ResultCode kShortRead = 100;
inline constexpr ResultCode kShortWrite = 101;

// The library's own refusals.
inline constexpr ResultCode kNotDbaseFile = 501;         // open: version byte
inline constexpr ResultCode kRecordOutOfRange = 502;     // read: 1..count
inline constexpr ResultCode kFieldCountOutOfRange = 503; // create: 1..128
inline constexpr ResultCode kBadFieldType = 504;         // create: C D L M N
inline constexpr ResultCode kNotOpen = 506;              // handle not open
inline constexpr ResultCode kOutOfMemory = 514;          // open, remove, index
inline constexpr ResultCode kNoSuchField = 515;          // put, index
inline constexpr ResultCode kBadExpression = 517;        // index key
inline constexpr ResultCode kBadFieldName = 521;         // define
inline constexpr ResultCode kBadTypeLetter = 522;        // define
inline constexpr ResultCode kBadFieldLength = 523;       // define
inline constexpr ResultCode kBadDecimals = 524;          // define
// A record buffer shorter than the table's record length (put, append,
// read): neither the buffer nor the file is touched.
inline constexpr ResultCode kBufferTooShort = 525;
inline constexpr ResultCode kRemoveOutOfRange = 526;     // remove: 1..count
// The name is a FIFO, a socket or a device, not a plain file (open, create):
// it is left as it is, never opened in a way that could wait.
inline constexpr ResultCode kNotPlainFile = 527;

// The base of the codes of errors that Linux has no number for: the code
// is this plus the host's number (at most 32767).
inline constexpr int kHostOnlyError = 1000;

// Maps a host errno value to a ResultCode as described above. On Linux the
// error number is Linux's already; any number is then mapped by the
// classic numbers alone.
ResultCode ResultFromErrno(int error_number);

// A Win32 error code (GetLastError) as a ResultCode, by Linux's number for
// the same error. Defined on every host, so that the table is one.
ResultCode ResultFromWin32Error(std::uint32_t error_code);

// The host's errno value for a Win32 error code, for strerror's message:
// the host's name of the error the same table gives the code, so that the
// message names the error its ResultCode stands for. 0 for ERROR_SUCCESS;
// EIO for a code the table lacks or an error the host has no name for.
int ErrnoFromWin32Error(std::uint32_t error_code);

// One Win32 error code and Linux's number of the error it stands for.
struct Win32ErrorPair {
  std::uint32_t code;
  int linux_number;
};

// The table of ResultFromWin32Error and ErrnoFromWin32Error.
std::span<const Win32ErrorPair> Win32ErrorNumbers();

// One host's number of an error and Linux's number of the same error.
struct ErrorNumberPair {
  int host;
  int linux_number;
};

// Every errno name this host defines, with its value here and on Linux.
std::span<const ErrorNumberPair> HostErrorNumbers();

// The ResultCode of error_number by `table`, a host's pairs as above: the
// number the table gives Linux's number for is mapped as that one, any
// other gives kHostOnlyError plus it. ResultFromErrno is this with
// HostErrorNumbers() on every host but Linux.
ResultCode ResultFromErrnoBy(int error_number,
                             std::span<const ErrorNumberPair> table);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_RESULT_CODE_H_
