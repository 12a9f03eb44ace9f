// An Env whose files live in memory: for tests, benchmarks and fuzzing,
// where the real file system would cost time or leave files behind.
//
// Names are kept exactly as given (no directories, no case folding, no
// links: every name is a plain file with one link). A file stays readable
// and writable through a File opened on it after its name is removed or
// renamed over, as on POSIX; CreateFile empties an existing file in place. New files get permission bits 0644
// unless created with others; owners are 0. The disk is as large as the capacity set
// (unbounded unless set): a write that would take the files' total past it
// writes what fits and gives kShortWrite, as a full disk does. The date is
// fixed (1987-06-05 unless set) and the free memory unknown unless set.
// StatFile gives every file's content a number of its own as its inode
// (device 1), which a rename keeps.
//
// Write leases behave as the host's (tables/env.h): a lease is refused
// while another File of this Env is open on the same file, or while the
// file is open elsewhere (SetOpenElsewhere: another program); an open of a
// leased file through this Env, or elsewhere, puts a break in train, which
// LeaseBroken reports, without waiting. Leases can be switched off as on a
// file system without them, and so can ExchangeFiles.
//
// Not thread-safe.

#ifndef ACCTSETUP_TABLES_MEMORY_ENV_H_
#define ACCTSETUP_TABLES_MEMORY_ENV_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"

namespace tables {

class MemoryEnv final : public Env {
 public:
  using Bytes = std::vector<std::uint8_t>;

  MemoryEnv();
  ~MemoryEnv() override;
  MemoryEnv(const MemoryEnv&) = delete;
  MemoryEnv& operator=(const MemoryEnv&) = delete;

  ResultCode CreateFile(std::string_view name,
                        std::unique_ptr<File>* file) override;
  ResultCode OpenFile(std::string_view name,
                      std::unique_ptr<File>* file) override;
  ResultCode RemoveFile(std::string_view name) override;
  ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                           std::unique_ptr<File>* file) override;
  ResultCode RenameFile(std::string_view from, std::string_view to) override;
  ResultCode ExchangeFiles(std::string_view a, std::string_view b) override;
  ResultCode SyncDirectoryOf(std::string_view) override { return kOk; }
  ResultCode StatFile(std::string_view name, FileStatus* status) override;
  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override;
  // The names of all files (FileNames).
  ResultCode ListNames(std::vector<std::string>* names) override {
    *names = FileNames();
    return kOk;
  }
  CalendarDate Today() override { return today_; }
  std::uint64_t FreeMemory() override { return free_memory_; }

  void SetToday(CalendarDate date) { today_ = date; }
  void SetFreeMemory(std::uint64_t bytes) { free_memory_ = bytes; }
  // Total bytes all files may hold together.
  void SetCapacity(std::uint64_t bytes);
  // Without leases TakeWriteLease gives EINVAL; without the exchange,
  // ExchangeFiles does. Both are there unless switched off.
  void SetLeasesAvailable(bool available);
  void SetExchangeSupported(bool supported) { exchange_ = supported; }
  // Another program opens (true) or closes (false) the named file: while it
  // is open there no lease on the file is granted, and opening it breaks a
  // lease held. Nothing for a name that is not there.
  void SetOpenElsewhere(std::string_view name, bool open);

  // Puts a file of that name with these bytes in place of any other.
  void SetFile(std::string_view name, std::span<const std::uint8_t> bytes);
  // The bytes of the named file; nullopt when there is none.
  std::optional<Bytes> GetFile(std::string_view name) const;
  // The names of all files, in byte order.
  std::vector<std::string> FileNames() const;

  struct Content;  // one file's bytes and permission bits
  struct Disk;     // the files and the space they use

 private:
  std::shared_ptr<Disk> disk_;
  CalendarDate today_{1987, 6, 5};
  std::uint64_t free_memory_ = kFreeMemoryUnknown;
  bool exchange_ = true;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_MEMORY_ENV_H_
