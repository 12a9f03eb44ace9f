// The POSIX Env: files through open/pread/pwrite/close/unlink, the date
// through localtime_r, free memory through sysconf.
//
// Every call that a signal may interrupt is retried on EINTR. Reads and
// writes loop until the whole span is done, so a short count from the host
// means the end of the file (read) or a full disk (write, kShortWrite).

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <cstdlib>
#include <string>
#include <vector>

#include "tables/env.h"
#include "tables/posix_lease.h"

namespace tables {

namespace {

constexpr std::uint64_t kMaxOffset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// True when [offset, offset + size) can be addressed with off_t.
bool RangeFits(std::uint64_t offset, std::size_t size) {
  return offset <= kMaxOffset && size <= kMaxOffset - offset;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                    std::size_t* bytes_read) override {
    *bytes_read = 0;
    if (fd_ < 0) return ResultFromErrno(EBADF);
    if (!RangeFits(offset, dst.size())) return ResultFromErrno(EINVAL);
    std::size_t done = 0;
    while (done < dst.size()) {
      ssize_t n = ::pread(fd_, dst.data() + done, dst.size() - done,
                          static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        *bytes_read = done;
        return ResultFromErrno(errno);
      }
      if (n == 0) break;  // end of file
      done += static_cast<std::size_t>(n);
    }
    *bytes_read = done;
    return kOk;
  }

  ResultCode WriteAt(std::uint64_t offset,
                     std::span<const std::uint8_t> src) override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    if (!RangeFits(offset, src.size())) return ResultFromErrno(EINVAL);
    std::size_t done = 0;
    while (done < src.size()) {
      ssize_t n = ::pwrite(fd_, src.data() + done, src.size() - done,
                           static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return ResultFromErrno(errno);
      }
      if (n == 0) return kShortWrite;  // nothing more fits on the disk
      done += static_cast<std::size_t>(n);
    }
    return kOk;
  }

  ResultCode Size(std::uint64_t* size) override {
    *size = 0;
    if (fd_ < 0) return ResultFromErrno(EBADF);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return ResultFromErrno(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return kOk;
  }

  ResultCode Sync() override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    int rc;
    do {
      rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? kOk : ResultFromErrno(errno);
  }

  void WriteBehind(std::uint64_t offset, std::uint64_t length) override {
    if (fd_ < 0 || !RangeFits(offset, static_cast<std::size_t>(length))) {
      return;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Errors are left for the final fsync to report.
    ::sync_file_range(fd_, static_cast<off_t>(offset),
                      static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    if (behind_length_ > 0) {
      ::sync_file_range(fd_, static_cast<off_t>(behind_offset_),
                        static_cast<off_t>(behind_length_),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                            SYNC_FILE_RANGE_WAIT_AFTER);
    }
    behind_offset_ = offset;
    behind_length_ = length;
#endif
  }

  ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                       std::uint32_t group) override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    // The owner first: a change of owner may clear the set-id bits, which
    // the change of mode then puts back.
    if (::fchown(fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) !=
            0 &&
        errno != EPERM) {
      return ResultFromErrno(errno);
    }
    if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
      return ResultFromErrno(errno);
    }
    return kOk;
  }

  // Write leases: tables/posix_lease.h.
  ResultCode TakeWriteLease() override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    const ResultCode rc = TakeWriteLeaseOn(fd_);
    lease_held_ = rc == kOk;
    return rc;
  }
  bool LeaseBroken() override {
    return fd_ >= 0 && lease_held_ && WriteLeaseBrokenOn(fd_);
  }
  void ReleaseLease() override {
    if (fd_ >= 0 && lease_held_) ReleaseLeaseOn(fd_);
    lease_held_ = false;
  }

  ResultCode Close() override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    lease_held_ = false;  // the close gives it up
    int fd = fd_;
    fd_ = -1;
    // The descriptor is released even when close reports an error, so it is
    // never retried.
    if (::close(fd) != 0 && errno != EINTR) return ResultFromErrno(errno);
    return kOk;
  }

 private:
  int fd_;
  // The range last handed to WriteBehind.
  std::uint64_t behind_offset_ = 0;
  std::uint64_t behind_length_ = 0;
  bool lease_held_ = false;
};

class PosixEnv final : public Env {
 public:
  ResultCode CreateFile(std::string_view name,
                        std::unique_ptr<File>* file) override {
    return Open(name, O_CREAT | O_TRUNC | O_RDWR, file);
  }

  ResultCode OpenFile(std::string_view name,
                      std::unique_ptr<File>* file) override {
    return Open(name, O_RDWR, file);
  }

  ResultCode OpenFileForReading(std::string_view name,
                                std::unique_ptr<File>* file) override {
    return Open(name, O_RDONLY, file);
  }

  ResultCode RemoveFile(std::string_view name) override {
    std::string path(name);
    if (::unlink(path.c_str()) != 0) return ResultFromErrno(errno);
    return kOk;
  }

  ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                           std::unique_ptr<File>* file) override {
    return Open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR, file,
                static_cast<mode_t>(mode & 07777));
  }

  ResultCode RenameFile(std::string_view from, std::string_view to) override {
    std::string a(from), b(to);
    if (::rename(a.c_str(), b.c_str()) != 0) return ResultFromErrno(errno);
    return kOk;
  }

  ResultCode ExchangeFiles(std::string_view a, std::string_view b) override {
#ifdef RENAME_EXCHANGE
    std::string first(a), second(b);
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                    RENAME_EXCHANGE) != 0) {
      // A kernel without renameat2 counts as a file system without the
      // exchange.
      return ResultFromErrno(errno == ENOSYS ? EINVAL : errno);
    }
    return kOk;
#else
    return Env::ExchangeFiles(a, b);
#endif
  }

  ResultCode SyncDirectoryOf(std::string_view name) override {
    std::string path(name);
    const std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".")
                      : slash == 0              ? std::string("/")
                                                : path.substr(0, slash);
    int fd;
    do {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ResultFromErrno(errno);
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int saved = errno;
    ::close(fd);
    // Some file systems cannot flush a directory; the rename is then as
    // safe as the host makes it.
    if (rc != 0 && saved != EINVAL && saved != EROFS) {
      return ResultFromErrno(saved);
    }
    return kOk;
  }

  ResultCode StatFile(std::string_view name, FileStatus* status) override {
    *status = FileStatus{};
    std::string path(name);
    if (path.empty()) return kOk;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return kOk;
      return ResultFromErrno(errno);
    }
    status->exists = true;
    status->is_link = S_ISLNK(st.st_mode);
    struct stat target;
    status->link_target_exists =
        status->is_link && ::stat(path.c_str(), &target) == 0;
    status->is_regular = S_ISREG(st.st_mode);
    status->links = static_cast<std::uint64_t>(st.st_nlink);
    status->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    status->owner = static_cast<std::uint32_t>(st.st_uid);
    status->group = static_cast<std::uint32_t>(st.st_gid);
    status->size = static_cast<std::uint64_t>(st.st_size);
    return kOk;
  }

  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override {
    file->reset();
    std::vector<std::string> dirs = {"."};
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') dirs.emplace_back(tmpdir);
    dirs.emplace_back("/tmp");
    int last_error = ENOENT;
    for (const std::string& dir : dirs) {
      int fd;
#ifdef O_TMPFILE
      do {
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        *file = std::make_unique<PosixFile>(fd);
        return kOk;
      }
      last_error = errno;
#endif
      // Without anonymous files: a name made at random, created
      // exclusively without following a link, and removed at once.
      std::string pattern = dir + "/.acctsetup-run-XXXXXX";
      do {
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        ::unlink(pattern.c_str());
        *file = std::make_unique<PosixFile>(fd);
        return kOk;
      }
      last_error = errno;
    }
    return ResultFromErrno(last_error);
  }

  CalendarDate Today() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    CalendarDate date;
    if (localtime_r(&now, &local) != nullptr) {
      date.year = local.tm_year + 1900;
      date.month = local.tm_mon + 1;
      date.day = local.tm_mday;
    }
    return date;
  }

  // Physical memory not in use at all (page cache counts as used), so the
  // figure errs on the small side.
  std::uint64_t FreeMemory() override {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages < 0 || page_size <= 0) return kFreeMemoryUnknown;
    return static_cast<std::uint64_t>(pages) *
           static_cast<std::uint64_t>(page_size);
  }

 private:
  static ResultCode Open(std::string_view name, int flags,
                         std::unique_ptr<File>* file, mode_t mode = 0666) {
    file->reset();
    std::string path(name);
    if (path.empty()) return ResultFromErrno(ENOENT);
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ResultFromErrno(errno);
    *file = std::make_unique<PosixFile>(fd);
    return kOk;
  }
};

}  // namespace

Env* DefaultEnv() {
  static PosixEnv* env = new PosixEnv;  // never destroyed
  return env;
}

}  // namespace tables
