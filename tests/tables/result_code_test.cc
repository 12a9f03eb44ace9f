// Result codes are the manual's numbers, Linux's, on every host: a host's
// errno value and a Win32 error code are mapped by the error they name.

#include "tables/result_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

namespace tables {
namespace {

struct ErrnoCase {
  const char* name;
  int host;
  ResultCode expected;
};

// By the host's own names, so that on every host the same error gives the
// manual's code.
TEST(ResultCodeTest, HostErrorsGiveTheManualsCodes) {
  const std::vector<ErrnoCase> cases = {
      {"none", 0, kOk},
      {"ENOENT", ENOENT, kFileNotFound},
      {"ENOTDIR", ENOTDIR, kPathNotFound},
      {"EMFILE", EMFILE, kTooManyOpenFiles},
      {"ENFILE", ENFILE, kTooManyOpenFiles},
      {"EACCES", EACCES, kAccessDenied},
      {"EPERM", EPERM, kAccessDenied},
      {"EROFS", EROFS, kAccessDenied},
      {"EISDIR", EISDIR, kAccessDenied},
      {"EAGAIN", EAGAIN, kFileInUse},
      {"EWOULDBLOCK", EWOULDBLOCK, kFileInUse},
      {"ELOOP", ELOOP, 40},
      {"ENOSPC", ENOSPC, kShortWrite},
#ifdef EDQUOT
      {"EDQUOT", EDQUOT, kShortWrite},
#endif
      {"EFBIG", EFBIG, kShortWrite},
      {"EIO", EIO, 5},
      {"EBADF", EBADF, 9},
      {"ENOMEM", ENOMEM, 12},
      {"EBUSY", EBUSY, 16},
      {"EEXIST", EEXIST, 17},
      {"EXDEV", EXDEV, 18},
      {"EINVAL", EINVAL, 22},
      {"ETXTBSY", ETXTBSY, 26},
      {"EPIPE", EPIPE, 32},
      {"ENAMETOOLONG", ENAMETOOLONG, 36},
      {"ENOSYS", ENOSYS, 38},
      {"ENOTEMPTY", ENOTEMPTY, 39},
      {"EOVERFLOW", EOVERFLOW, 75},
      {"EOPNOTSUPP", EOPNOTSUPP, 95},
      {"ENOTSUP", ENOTSUP, 95},
#ifdef ESTALE
      {"ESTALE", ESTALE, 116},
#endif
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(ResultFromErrno(c.host), c.expected) << c.name;
  }
}

// An excerpt of macOS's numbers: each is mapped as the error it names
// there, never as the Linux error that has the same number (62 is ETIME
// on Linux, 35 EDEADLK, 69 ESRMNT).
TEST(ResultCodeTest, AnotherHostsNumbersAreMappedByTheErrorTheyName) {
  const std::vector<ErrorNumberPair> mac = {
      {2, 2},    {13, 13}, {20, 20}, {28, 28},  {35, 11}, {45, 95},
      {62, 40},  {63, 36}, {66, 39}, {69, 122}, {102, 95},
  };
  const std::vector<std::pair<int, ResultCode>> cases = {
      {0, kOk},
      {2, kFileNotFound},
      {13, kAccessDenied},
      {20, kPathNotFound},
      {28, kShortWrite},
      {35, kFileInUse},        // EAGAIN
      {45, 95},                // ENOTSUP
      {62, 40},                // ELOOP: a link that points nowhere
      {63, 36},                // ENAMETOOLONG
      {66, 39},                // ENOTEMPTY
      {69, kShortWrite},       // EDQUOT
      {102, 95},               // EOPNOTSUPP
      {80, kHostOnlyError + 80},  // EAUTH: Linux has no such error
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(ResultFromErrnoBy(host, mac), expected) << host;
  }
  // Past the codes' range: the largest code.
  EXPECT_EQ(ResultFromErrnoBy(40000, mac), 0x7FFF);
}

// The table's Linux numbers are Linux's own (checked where the host's
// names have them), and an alias never names two errors.
TEST(ResultCodeTest, HostTableGivesLinuxsNumbers) {
  const std::span<const ErrorNumberPair> table = HostErrorNumbers();
#if defined(_WIN32)
  // The C runtime of Windows names fewer errors (79 with mingw-w64).
  ASSERT_GE(table.size(), 70u);
#else
  ASSERT_GE(table.size(), 100u);
#endif
  std::map<int, int> linux_of;
  for (const ErrorNumberPair& pair : table) {
#if defined(__linux__)
    EXPECT_EQ(pair.linux_number, pair.host);
#endif
    EXPECT_GE(pair.linux_number, 1);
    EXPECT_LE(pair.linux_number, 133);
    const auto [at, added] = linux_of.emplace(pair.host, pair.linux_number);
    EXPECT_EQ(at->second, pair.linux_number) << pair.host;
    (void)added;
  }
}

// A number the host's table lacks: on Linux kept as it is, as before;
// elsewhere moved past Linux's numbers, so that it names no Linux error.
TEST(ResultCodeTest, UnknownHostNumber) {
#if defined(__linux__)
  EXPECT_EQ(ResultFromErrno(4000), 4000);
#else
  EXPECT_EQ(ResultFromErrno(4000), kHostOnlyError + 4000);
#endif
}

TEST(ResultCodeTest, Win32ErrorsGiveTheManualsCodes) {
  const std::vector<std::pair<std::uint32_t, ResultCode>> cases = {
      {0, kOk},
      {2, kFileNotFound},     // ERROR_FILE_NOT_FOUND
      {3, kFileNotFound},     // ERROR_PATH_NOT_FOUND: Linux's ENOENT too
      {267, kPathNotFound},   // ERROR_DIRECTORY
      {4, kTooManyOpenFiles},
      {5, kAccessDenied},
      {19, kAccessDenied},    // ERROR_WRITE_PROTECT
      {32, kFileInUse},       // ERROR_SHARING_VIOLATION
      {33, kFileInUse},       // ERROR_LOCK_VIOLATION
      {39, kShortWrite},      // ERROR_HANDLE_DISK_FULL
      {112, kShortWrite},     // ERROR_DISK_FULL
      {80, 17},               // ERROR_FILE_EXISTS: EEXIST
      {183, 17},              // ERROR_ALREADY_EXISTS
      {145, 39},              // ERROR_DIR_NOT_EMPTY: ENOTEMPTY
      {206, 36},              // ERROR_FILENAME_EXCED_RANGE: ENAMETOOLONG
      {223, kShortWrite},     // ERROR_FILE_TOO_LARGE: EFBIG
      {1921, 40},             // ERROR_CANT_RESOLVE_FILENAME: ELOOP
      {1231, kHostOnlyError + 1231},  // ERROR_NETWORK_UNREACHABLE
      {0x80070005u, 0x7FFF},  // past the codes' range
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(ResultFromWin32Error(code), expected) << code;
  }
}

// The errno value told for a Win32 error is the host's name of the error
// its ResultCode stands for, over the whole table: a message never names
// another error than the code. Codes are unique in the table.
TEST(ResultCodeTest, Win32ErrnoNamesTheErrorOfItsCode) {
  std::map<std::uint32_t, int> seen;
  for (const Win32ErrorPair& pair : Win32ErrorNumbers()) {
    EXPECT_TRUE(seen.emplace(pair.code, pair.linux_number).second)
        << pair.code;
    const int host = ErrnoFromWin32Error(pair.code);
    EXPECT_EQ(ResultFromErrno(host), ResultFromWin32Error(pair.code))
        << pair.code << " told as errno " << host;
  }
}

TEST(ResultCodeTest, Win32ErrnoByName) {
  const std::vector<std::pair<std::uint32_t, int>> cases = {
      {0, 0},
      {2, ENOENT},        // ERROR_FILE_NOT_FOUND
      {3, ENOENT},        // ERROR_PATH_NOT_FOUND
      {267, ENOTDIR},     // ERROR_DIRECTORY
      {5, EACCES},        // ERROR_ACCESS_DENIED
      {19, EROFS},        // ERROR_WRITE_PROTECT
      {32, EAGAIN},       // ERROR_SHARING_VIOLATION: EAGAIN, not its alias
      {50, EOPNOTSUPP},   // ERROR_NOT_SUPPORTED: EOPNOTSUPP, not ENOTSUP
      {112, ENOSPC},      // ERROR_DISK_FULL
      {223, EFBIG},       // ERROR_FILE_TOO_LARGE
      {232, EPIPE},       // ERROR_NO_DATA
      {1231, EIO},        // ERROR_NETWORK_UNREACHABLE: not in the table
      {0x80070005u, EIO},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(ErrnoFromWin32Error(code), expected) << code;
  }
}

}  // namespace
}  // namespace tables
