// The POSIX Env (tables/env_posix.h): files through openat/pread/pwrite/
// close/unlinkat on its directory's descriptor, the date through
// localtime_r, free memory through sysconf and the process's limits
// (tables/memory_room.h).
//
// Extended attributes have no calls relative to a descriptor; a relative
// name is reached through the descriptor's entry in /proc/self/fd, which
// leads to the same directory whatever its name is now.
//
// Every call that a signal may interrupt is retried on EINTR. Reads and
// writes loop until the whole span is done, so a short count from the host
// means the end of the file (read) or a full disk (write, kShortWrite).
// The host's file-size limit (RLIMIT_FSIZE) refuses any write past it, also
// one within the file's present length; such a write, which makes no file
// larger than it is, is done through a shared mapping of the file instead
// (and reaches the disk with the next Sync, as a write does).
//
// The host's extras (anonymous scratch files, write-behind, the exchange of
// two names, statx, extended attributes and the rest) are each used only
// where tables/host_features.h says so, with the portable way beside.

#include "tables/host_features.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if ACCTSETUP_HAVE_INODE_FLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#if ACCTSETUP_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if ACCTSETUP_HAVE_XATTRS
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"
#include "tables/env_posix.h"
#include "tables/memory_room.h"
#include "tables/posix_lease.h"

namespace tables {

namespace {

constexpr std::uint64_t kMaxOffset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// True when [offset, offset + size) can be addressed with off_t.
bool RangeFits(std::uint64_t offset, std::size_t size) {
  return offset <= kMaxOffset && size <= kMaxOffset - offset;
}

// The directory part of a name ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

#if ACCTSETUP_HAVE_XATTRS
// The names of the extended attributes, from a list call (llistxattr or
// flistxattr) given as `list(buffer, size)`. False when the host cannot
// list them; an empty list where the file system has none.
template <typename List>
bool AttributeNames(List list, std::vector<std::string>* names) {
  names->clear();
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // no attributes on this host
    if (size == 0) return true;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    size = list(buffer.data(), buffer.size());
    if (size < 0) {
      if (errno == ERANGE) continue;  // grew meanwhile
      return errno == ENOTSUP;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
      const std::string name(buffer.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names->push_back(name);
    }
    return true;
  }
  return false;
}

// One attribute's value through `get(buffer, size)`; false when it cannot
// be read.
template <typename Get>
bool AttributeValue(Get get, std::vector<char>* value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<std::size_t>(size));
    const ssize_t got = get(value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool IsSecurityAttribute(const std::string& name) {
  return name.rfind("security.", 0) == 0;
}
#endif  // ACCTSETUP_HAVE_XATTRS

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
        if (errno == EFBIG) {
          return WriteWithinLength(offset + done, src.subspan(done));
        }
        return ResultFromErrno(errno);
      }
      if (n == 0) return kShortWrite;  // nothing more fits on the disk
      done += static_cast<std::size_t>(n);
    }
    return kOk;
  }

  // A write the file-size limit refused: through a mapping when it lies
  // within the file's length, else EFBIG.
  ResultCode WriteWithinLength(std::uint64_t offset,
                               std::span<const std::uint8_t> src) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return ResultFromErrno(errno);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || st.st_size < 0 ||
        offset + src.size() > static_cast<std::uint64_t>(st.st_size)) {
      return ResultFromErrno(EFBIG);
    }
    const std::uint64_t start =
        offset / static_cast<std::uint64_t>(page_size) *
        static_cast<std::uint64_t>(page_size);
    const std::size_t length = static_cast<std::size_t>(offset - start) +
                               src.size();
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED,
                       fd_, static_cast<off_t>(start));
    if (map == MAP_FAILED) return ResultFromErrno(errno);
    std::memcpy(static_cast<std::uint8_t*>(map) + (offset - start),
                src.data(), src.size());
    if (::munmap(map, length) != 0) return ResultFromErrno(errno);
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
#if ACCTSETUP_HAVE_FULL_FSYNC
    // fsync leaves the data in the drive's cache here; a file system that
    // cannot flush the drive refuses, and fsync does what it can.
    if (::fcntl(fd_, F_FULLFSYNC) == 0) return kOk;
#endif
    int rc;
    do {
      rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? kOk : ResultFromErrno(errno);
  }

  ResultCode Truncate(std::uint64_t size) override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    if (!RangeFits(size, 0)) return ResultFromErrno(EINVAL);
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? kOk : ResultFromErrno(errno);
  }

  void WriteBehind(std::uint64_t offset, std::uint64_t length) override {
    if (fd_ < 0 || !RangeFits(offset, static_cast<std::size_t>(length))) {
      return;
    }
#if ACCTSETUP_HAVE_WRITE_BEHIND
    // Errors are left for the final fsync to report.
    ::sync_file_range(fd_, static_cast<off_t>(offset),
                      static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#endif
  }

  void AwaitWriteBehind(std::uint64_t offset, std::uint64_t length) override {
    if (fd_ < 0 || !RangeFits(offset, static_cast<std::size_t>(length))) {
      return;
    }
#if ACCTSETUP_HAVE_WRITE_BEHIND
    // Errors are left for the final fsync to report.
    ::sync_file_range(fd_, static_cast<off_t>(offset),
                      static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER);
#endif
  }

  ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                       std::uint32_t group) override {
    if (fd_ < 0) return ResultFromErrno(EBADF);
    // The owner first: a change of owner may clear the set-id bits, which
    // the change of mode then puts back. A file that has them already is
    // not changed, so a host that refuses any change (a file system
    // without owners) is asked nothing it need not do.
    struct stat st;
    if (::fstat(fd_, &st) != 0) return ResultFromErrno(errno);
    if ((st.st_uid != owner || st.st_gid != group) &&
        ::fchown(fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) !=
            0) {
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
#if ACCTSETUP_HAVE_WRITE_BEHIND
  // The range last handed to WriteBehind.
#endif
  bool lease_held_ = false;
};

// The temporary files of one directory that a stopped program removes.
// Each name is copied into a slot in advance; a slot is complete whenever
// its state is kNoted, so RemoveAll, which a signal handler runs, calls
// nothing but unlinkat. Several threads may note and forget at once: they
// take turns under a mutex, which RemoveAll does not take (it skips a
// slot being filled; the program parks its workers before it runs).
class TemporaryFileSlots {
 public:
  explicit TemporaryFileSlots(int directory_fd) : directory_fd_(directory_fd) {}

  void Note(std::string_view name) {
    if (name.empty() || name.size() >= kNameBytes ||
        name.find('\0') != std::string_view::npos) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.state.load() != kFree) continue;
      slot.state.store(kFilling);
      std::memcpy(slot.name, name.data(), name.size());
      slot.name[name.size()] = '\0';
      slot.state.store(kNoted);
      return;
    }
  }

  void Forget(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.state.load() == kNoted && name == std::string_view(slot.name)) {
        slot.state.store(kFree);
        return;
      }
    }
  }

  void RemoveAll() {
    const int saved = errno;
    for (Slot& slot : slots_) {
      if (slot.state.load() != kNoted) continue;
      ::unlinkat(directory_fd_, slot.name, 0);
      slot.state.store(kFree);
    }
    errno = saved;
  }

 private:
  // Enough for every table worked on at once, each with a copy and a
  // journal beside it.
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kNameBytes = 4096;
  enum : int { kFree = 0, kFilling, kNoted };
  static_assert(std::atomic<int>::is_always_lock_free, "a handler reads it");
  struct Slot {
    char name[kNameBytes];
    std::atomic<int> state{kFree};
  };

  int directory_fd_;
  std::mutex mutex_;
  Slot slots_[kSlots];
};

class PosixEnv final : public DirectoryEnv {
 public:
  // Takes directory_fd (AT_FDCWD: the current directory, never closed).
  explicit PosixEnv(int directory_fd)
      : dir_fd_(directory_fd), temporaries_(directory_fd) {}
  ~PosixEnv() override {
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }

  int directory_fd() const override { return dir_fd_; }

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
    if (::unlinkat(dir_fd_, path.c_str(), 0) != 0) {
      return ResultFromErrno(errno);
    }
    return kOk;
  }

  ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                           std::unique_ptr<File>* file) override {
    return Open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR, file,
                static_cast<mode_t>(mode & 07777));
  }

  ResultCode RenameFile(std::string_view from, std::string_view to) override {
    std::string a(from), b(to);
    if (::renameat(dir_fd_, a.c_str(), dir_fd_, b.c_str()) != 0) {
      return ResultFromErrno(errno);
    }
    return kOk;
  }

  ResultCode ExchangeFiles(std::string_view a, std::string_view b) override {
#if ACCTSETUP_HAVE_EXCHANGE
    std::string first(a), second(b);
    if (::renameat2(dir_fd_, first.c_str(), dir_fd_, second.c_str(),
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

  // A directory that cannot be opened (one that may be written and
  // searched but not read) or that refuses a flush of its own is flushed
  // with its whole file system instead, through the file itself.
  ResultCode SyncDirectoryOf(std::string_view name) override {
    const std::string path(name);
    const std::string dir = DirectoryOf(path);
    int fd;
    do {
      fd = ::openat(dir_fd_, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      int rc;
      do {
        rc = ::fsync(fd);
      } while (rc != 0 && errno == EINTR);
      error = rc != 0 ? errno : 0;
      ::close(fd);
    }
    if (error == 0) return kOk;
    if (error != EACCES && error != EPERM && error != EINVAL &&
        error != EROFS && error != EOPNOTSUPP) {
      return ResultFromErrno(error);
    }
    SyncFileSystemOf(path);
    return kOk;
  }

  ResultCode CopyAttributes(std::string_view from,
                            std::string_view to) override {
#if !ACCTSETUP_HAVE_XATTRS
    (void)from;
    (void)to;
    return kOk;
#else
    const std::string path = AttributePath(from);
    const std::string copy = AttributePath(to);
    std::vector<std::string> theirs;
    if (!AttributeNames(
            [&path](char* b, std::size_t n) {
              return ::llistxattr(path.c_str(), b, n);
            },
            &theirs)) {
      return ResultFromErrno(errno);
    }
    std::vector<std::string> ours;
    if (!AttributeNames(
            [&copy](char* b, std::size_t n) {
              return ::llistxattr(copy.c_str(), b, n);
            },
            &ours)) {
      return ResultFromErrno(errno);
    }
    // What the new file got from its directory (a default ACL) but the old
    // one does not have goes.
    for (const std::string& attribute : ours) {
      bool kept = false;
      for (const std::string& t : theirs) kept = kept || t == attribute;
      if (!kept && ::lremovexattr(copy.c_str(), attribute.c_str()) != 0 &&
          errno != ENODATA && !IsSecurityAttribute(attribute)) {
        return ResultFromErrno(errno);
      }
    }
    std::vector<char> value;
    for (const std::string& attribute : theirs) {
      // One that cannot be read (not permitted to this user) is not copied.
      if (!AttributeValue(
              [&path, &attribute](char* b, std::size_t n) {
                return ::lgetxattr(path.c_str(), attribute.c_str(), b, n);
              },
              &value)) {
        continue;
      }
      if (::lsetxattr(copy.c_str(), attribute.c_str(), value.data(),
                       value.size(), 0) != 0 &&
          !IsSecurityAttribute(attribute)) {
        return ResultFromErrno(errno);
      }
    }
    return kOk;
#endif
  }

  // Each link's text is read and taken from the link's own directory, as
  // the host follows it; the result is relative to this Env's directory
  // (always with a directory part) or absolute.
  ResultCode ResolveLink(std::string_view name, std::string* target) override {
    target->clear();
    std::string path(name);
    if (path.empty()) return ResultFromErrno(ENOENT);
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
      struct stat st;
      if (::fstatat(dir_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return ResultFromErrno(errno);
      }
      if (!S_ISLNK(st.st_mode)) {
        *target = path.find('/') == std::string::npos ? "./" + path : path;
        return kOk;
      }
      std::string text(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t length =
          ::readlinkat(dir_fd_, path.c_str(), text.data(), text.size());
      if (length < 0) return ResultFromErrno(errno);
      if (length == 0 || static_cast<std::size_t>(length) >= text.size()) {
        return ResultFromErrno(length == 0 ? ENOENT : ENAMETOOLONG);
      }
      text.resize(static_cast<std::size_t>(length));
      if (text.front() == '/') {
        path = text;
      } else {
        path = DirectoryOf(path) + "/" + text;
      }
    }
    return ResultFromErrno(ELOOP);
  }

  bool NameCanBeReplaced(std::string_view name) override {
    const std::string path(name);
    const std::string dir = DirectoryOf(path);
#if !ACCTSETUP_HAVE_STATX
    // What fstatat shows: a directory's append-only and immutable flags
    // where the host keeps them in st_flags (the BSDs, macOS), a sticky
    // directory, and a mount point (another device than its directory's).
    struct stat ds;
    if (::fstatat(dir_fd_, dir.c_str(), &ds, 0) != 0) return true;
#if defined(UF_APPEND) && defined(UF_IMMUTABLE) && defined(SF_APPEND) && \
    defined(SF_IMMUTABLE)
    if ((ds.st_flags & (UF_APPEND | UF_IMMUTABLE | SF_APPEND | SF_IMMUTABLE)) !=
        0) {
      return false;
    }
#endif
    struct stat fs;
    if (::fstatat(dir_fd_, path.c_str(), &fs, AT_SYMLINK_NOFOLLOW) != 0) {
      return true;
    }
    const uid_t me = ::geteuid();
    if ((ds.st_mode & S_ISVTX) != 0 && me != 0 && me != ds.st_uid &&
        me != fs.st_uid) {
      return false;
    }
    return fs.st_dev == ds.st_dev;
#else
    struct statx dx{};
    if (::statx(dir_fd_, dir.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID,
                &dx) != 0) {
      return true;  // nothing known: the rename tells
    }
    constexpr std::uint64_t kNoNewNames =
        STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if ((dx.stx_attributes_mask & kNoNewNames) != 0) {
      if ((dx.stx_attributes & kNoNewNames) != 0) return false;
    } else if (!DirectoryTakesRenames(dir_fd_, dir)) {
      return false;
    }
    struct statx fx{};
    if (::statx(dir_fd_, path.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS | STATX_MNT_ID, &fx) != 0) {
      return true;
    }
    const uid_t me = ::geteuid();
    if ((dx.stx_mode & S_ISVTX) != 0 && me != 0 && me != dx.stx_uid &&
        me != fx.stx_uid) {
      return false;
    }
    if ((fx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
      if ((fx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return false;
    } else if ((fx.stx_mask & dx.stx_mask & STATX_MNT_ID) != 0 &&
               fx.stx_mnt_id != dx.stx_mnt_id) {
      return false;
    }
    return true;
#endif
  }

  bool MayGiveOwnership(std::uint32_t owner, std::uint32_t group) override {
    const uid_t me = ::geteuid();
    if (me == 0) return true;
    if (owner != me) return false;
    if (group == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
      if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
  }

  // The questions are those the operations above meet: OpenFile's O_RDWR,
  // the O_CREAT of CreateNewFile and CreateFile in the name's directory,
  // and the unlink and rename of a name there.
  ResultCode ProbeWrite(std::string_view name, WriteProbe what) override {
    const std::string path(name);
    if (path.empty()) return ResultFromErrno(ENOENT);
    const std::string dir = DirectoryOf(path);
    switch (what) {
      case WriteProbe::kOpenForWriting: {
        struct stat st;
        if (::fstatat(dir_fd_, path.c_str(), &st, 0) != 0) {
          return ResultFromErrno(errno);
        }
        if (S_ISDIR(st.st_mode)) return ResultFromErrno(EISDIR);
        if (::faccessat(dir_fd_, path.c_str(), R_OK | W_OK, AT_EACCESS) !=
            0) {
          return ResultFromErrno(errno);
        }
        // An append-only file opens for writing only to append.
        if ((InodeAttributes(dir_fd_, path, true) & STATX_ATTR_APPEND) != 0) {
          return ResultFromErrno(EPERM);
        }
        return kOk;
      }
      case WriteProbe::kCreateBeside:
        if (::faccessat(dir_fd_, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
          return ResultFromErrno(errno);
        }
        if ((InodeAttributes(dir_fd_, dir, true) & STATX_ATTR_IMMUTABLE) != 0) {
          return ResultFromErrno(EPERM);
        }
        return kOk;
      case WriteProbe::kRemoveOrRename: {
        if (::faccessat(dir_fd_, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
          return ResultFromErrno(errno);
        }
        constexpr std::uint64_t kFixed =
            STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
        if ((InodeAttributes(dir_fd_, dir, true) & kFixed) != 0 ||
            (InodeAttributes(dir_fd_, path, false) & kFixed) != 0) {
          return ResultFromErrno(EPERM);
        }
        struct stat ds, fs;
        const uid_t me = ::geteuid();
        if (me != 0 && ::fstatat(dir_fd_, dir.c_str(), &ds, 0) == 0 &&
            (ds.st_mode & S_ISVTX) != 0 && ds.st_uid != me &&
            ::fstatat(dir_fd_, path.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0 && fs.st_uid != me) {
          return ResultFromErrno(EPERM);
        }
        return kOk;
      }
    }
    return kOk;
  }

  ResultCode StatFile(std::string_view name, FileStatus* status) override {
    *status = FileStatus{};
    std::string path(name);
    if (path.empty()) return kOk;
    struct stat st;
    if (::fstatat(dir_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return kOk;
      return ResultFromErrno(errno);
    }
    status->exists = true;
    status->is_link = S_ISLNK(st.st_mode);
    struct stat target{};
    status->link_target_exists =
        status->is_link && ::fstatat(dir_fd_, path.c_str(), &target, 0) == 0;
    status->is_regular = S_ISREG(st.st_mode);
    status->is_directory =
        S_ISDIR(st.st_mode) ||
        (status->link_target_exists && S_ISDIR(target.st_mode));
    status->links = static_cast<std::uint64_t>(st.st_nlink);
    status->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    status->owner = static_cast<std::uint32_t>(st.st_uid);
    status->group = static_cast<std::uint32_t>(st.st_gid);
    status->size = static_cast<std::uint64_t>(st.st_size);
    status->device = static_cast<std::uint64_t>(st.st_dev);
    status->inode = static_cast<std::uint64_t>(st.st_ino);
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
#if ACCTSETUP_HAVE_ANONYMOUS_FILES
      do {
        fd = ::openat(dir_fd_, dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                      0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        *file = std::make_unique<PosixFile>(fd);
        return kOk;
      }
      last_error = errno;
#endif
      // Without anonymous files: a name made at random, created
      // exclusively without following a link, and removed at once; only
      // in the system's temporary directory, never in the Env's own, where
      // even a moment's name would be a change to the user's directory
      // (and one a kill could leave behind).
      if (dir == ".") continue;
      for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = dir + "/.acctsetup-run-" + RandomSuffix();
        do {
          fd = ::openat(dir_fd_, name.c_str(),
                        O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC,
                        0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
          ::unlinkat(dir_fd_, name.c_str(), 0);
          *file = std::make_unique<PosixFile>(fd);
          return kOk;
        }
        last_error = errno;
        if (errno != EEXIST) break;
      }
    }
    return ResultFromErrno(last_error);
  }

  ResultCode ListNames(std::vector<std::string>* names) override {
    names->clear();
    int fd;
    do {
      fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ResultFromErrno(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return ResultFromErrno(error);
    }
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string_view entry_name(entry->d_name);
      if (entry_name != "." && entry_name != "..") {
        names->emplace_back(entry_name);
      }
      errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error == 0 ? kOk : ResultFromErrno(error);
  }

  void NoteTemporaryFile(std::string_view name) override {
    temporaries_.Note(name);
  }
  void ForgetTemporaryFile(std::string_view name) override {
    temporaries_.Forget(name);
  }
  void RemoveTemporaryFiles() override { temporaries_.RemoveAll(); }

  std::uint64_t FileSizeLimit() override {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        limit.rlim_cur == RLIM_INFINITY) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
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

  // The smallest of: physical memory not in use at all (page cache counts
  // as used, so the figure errs on the small side), the room the process's
  // memory cgroups leave and the room its resource limits leave
  // (tables/memory_room.h).
  std::uint64_t FreeMemory() override {
#if ACCTSETUP_HAVE_MEMORY_CGROUPS
    std::uint64_t room = std::min(CgroupMemoryRoom(), ResourceLimitRoom());
#else
    std::uint64_t room = ResourceLimitRoom();
#endif
#if ACCTSETUP_HAVE_AVAILABLE_PAGES
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
#elif defined(_SC_PHYS_PAGES)
    // The memory not in use is not known: a quarter of all of it, which
    // errs on the small side as the figure above does.
    const long all_pages = ::sysconf(_SC_PHYS_PAGES);
    const long pages = all_pages < 0 ? all_pages : all_pages / 4;
#else
    const long pages = -1;
#endif
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages >= 0 && page_size > 0) {
      room = std::min(room, static_cast<std::uint64_t>(pages) *
                                static_cast<std::uint64_t>(page_size));
    }
    return room == kNoMemoryLimit ? kFreeMemoryUnknown : room;
  }

  // The blocks free to a process without the superuser's reserve.
  std::uint64_t FreeDiskSpace() override {
    struct statvfs fs{};
    const int rc = dir_fd_ == AT_FDCWD ? ::statvfs(".", &fs)
                                       : ::fstatvfs(dir_fd_, &fs);
    if (rc != 0) return kFreeSpaceUnknown;
    return static_cast<std::uint64_t>(fs.f_bavail) *
           static_cast<std::uint64_t>(fs.f_frsize);
  }

 private:
  static constexpr int kMaxLinkHops = 40;

  // Eight characters from the host's random source, or from the clock and
  // the process where it has none.
  static std::string RandomSuffix() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t bits = 0;
#if ACCTSETUP_HAVE_GETRANDOM
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof bits)) {
#else
    {
#endif
      struct timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      bits = static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(::getpid()) << 32) ^
             static_cast<std::uint64_t>(now.tv_sec);
    }
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
      suffix += kLetters[bits % (sizeof kLetters - 1)];
      bits /= sizeof kLetters - 1;
    }
    return suffix;
  }

  // The name of `name` for calls that take no descriptor: as it is when
  // absolute or when this Env is on the current directory, else through
  // the descriptor's entry in /proc.
  [[maybe_unused]] std::string AttributePath(std::string_view name) const {
    if (dir_fd_ == AT_FDCWD || (!name.empty() && name.front() == '/')) {
      return std::string(name);
    }
    return "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + std::string(name);
  }

  // The inode flags of a directory, where it can be opened to ask: false
  // when it is append-only or immutable.
  [[maybe_unused]] static bool DirectoryTakesRenames(int dir_fd,
                                                    const std::string& dir) {
#if !ACCTSETUP_HAVE_INODE_FLAGS
    (void)dir_fd;
    (void)dir;
    return true;
#else
    int fd;
    do {
      fd = ::openat(dir_fd, dir.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return true;
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return !known || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
#endif
  }

  // The statx attributes (append-only, immutable) of `path`, its link
  // followed or not; none where the host does not tell.
  static std::uint64_t InodeAttributes(int dir_fd, const std::string& path,
                                       bool follow) {
#if !ACCTSETUP_HAVE_STATX
    (void)dir_fd;
    (void)path;
    (void)follow;
    return 0;
#else
    struct statx x{};
    if (::statx(dir_fd, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS, &x) != 0) {
      return 0;
    }
    return x.stx_attributes & x.stx_attributes_mask;
#endif
  }

  // Flushes the file system that holds `path`, through the file itself or,
  // where it cannot be opened, every file system of the host.
  void SyncFileSystemOf(const std::string& path) const {
    for (int flags : {O_RDONLY, O_WRONLY}) {
      int fd;
      do {
        fd = ::openat(dir_fd_, path.c_str(),
                    flags | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
#if ACCTSETUP_HAVE_SYNCFS
        const int rc = ::syncfs(fd);
#else
        const int rc = -1;
#endif
        if (rc != 0) ::fsync(fd);
        ::close(fd);
        return;
      }
    }
    ::sync();
  }

  // Opens plain files only. A FIFO, socket or device (also at the end of a
  // symbolic link) gives kNotPlainFile and is never opened in a way that
  // can wait: what the name shows is looked at first, and the open itself
  // does not wait (O_NONBLOCK), so a name that became such a file
  // meanwhile is found by its open descriptor. An open refused because
  // another process holds a lease on the plain file is made again, waiting
  // as an open does.
  ResultCode Open(std::string_view name, int flags,
                  std::unique_ptr<File>* file, mode_t mode = 0666) const {
    file->reset();
    std::string path(name);
    if (path.empty()) return ResultFromErrno(ENOENT);
    struct stat st;
    const bool found = ::fstatat(dir_fd_, path.c_str(), &st, 0) == 0;
    if (found && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return kNotPlainFile;
    }
    int fd;
    do {
      fd = ::openat(dir_fd_, path.c_str(),
                    flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EWOULDBLOCK && found && S_ISREG(st.st_mode)) {
      do {
        fd = ::openat(dir_fd_, path.c_str(),
                      (flags & ~O_CREAT) | O_CLOEXEC | O_NOCTTY);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return ResultFromErrno(errno);
    if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      ::close(fd);
      return kNotPlainFile;
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags >= 0) ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
    *file = std::make_unique<PosixFile>(fd);
    return kOk;
  }

  const int dir_fd_;
  TemporaryFileSlots temporaries_;
};

}  // namespace

std::unique_ptr<DirectoryEnv> NewPosixEnvOn(int directory_fd) {
  return std::make_unique<PosixEnv>(directory_fd);
}

Env* DefaultEnv() {
  static PosixEnv* env = new PosixEnv(AT_FDCWD);  // never destroyed
  return env;
}

}  // namespace tables
