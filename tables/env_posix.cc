// The POSIX Env: files through open/pread/pwrite/close/unlink, the date
// through localtime_r, free memory through sysconf.
//
// Every call that a signal may interrupt is retried on EINTR. Reads and
// writes loop until the whole span is done, so a short count from the host
// means the end of the file (read) or a full disk (write, kShortWrite).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "tables/env.h"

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

  ResultCode Close() override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    int fd = fd_;
    fd_ = -1;
    // The descriptor is released even when close reports an error, so it is
    // never retried.
    if (::close(fd) != 0 && errno != EINTR) return ResultFromErrno(errno);
    return kOk;
  }

 private:
  int fd_;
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

  ResultCode RemoveFile(std::string_view name) override {
    std::string path(name);
    if (::unlink(path.c_str()) != 0) return ResultFromErrno(errno);
    return kOk;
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
                         std::unique_ptr<File>* file) {
    file->reset();
    std::string path(name);
    if (path.empty()) return ResultFromErrno(ENOENT);
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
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
