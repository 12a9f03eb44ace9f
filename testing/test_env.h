// The Env of the tests. It passes every call on to another Env (the POSIX
// one unless told otherwise) and on the way counts the operations, logs the
// reads and writes, reports a date and a free-memory figure the test may
// set, and fails the operations a test arms.
//
//   TestEnv env(host.FileEnv());
//   env.Arm(FaultKind::kWrite, 7);   // the seventh write since creation fails
//   env.FailRead(2, 5);              // the second read from now gives 5
//   env.ShortWrite(1, 10);           // the next write keeps 10 bytes, gives 101
//   env.FailOpen(kTooManyOpenFiles); // the next OpenFile gives that code
//   ... run ...
//   env.fired()                      // an armed fault happened
//   env.count(FaultKind::kRead)      // reads made so far, failed ones too
//   env.write_log()                  // file name, offset and bytes of each write
//   env.changes().file_syncs         // File::Sync calls since ClearChanges
//
// Counts run from the Env's creation, across all its files; without a fault
// armed the Env only counts, so a clean run tells how many operations of
// each kind there are to fail. Each kind holds one armed fault at a time
// (a write and a short write share one), and a fault fires once. A failed
// operation does nothing and gives the code it was armed with; Arm gives
// the code a host would give: ENOSPC for a creation, a write or a flush,
// EIO otherwise, and a short write armed by it keeps the first half of its
// bytes.
//
// Beside those counts by kind, changes() counts the calls that change files
// or names, in the terms a test of "what did this run touch" asks about:
// writes to named files apart from writes to scratch files, file flushes
// apart from directory flushes, ExchangeFiles as a rename, CopyAttributes
// as an access change. They count calls, failed ones too, and run from the
// Env's creation or the last ClearChanges.
//
// Files opened with OpenFileForReading are the other Env's own: neither
// counted, logged nor failed; write-behind hints and leases of the files
// this Env opens reach the other Env's files.
//
// Today() is kTestToday unless SetToday gave another date or FollowBaseDate
// made it the other Env's; FreeMemory() is the other Env's figure unless
// SetFreeMemory gave one; FreeDiskSpace() likewise, with SetFreeDiskSpace.
//
// Several threads may use the Env and its files at once: the counts, logs
// and faults are kept under a lock (a fault strikes the one operation that
// is the nth, whichever thread makes it). Setting faults, dates and
// figures, and reading counts and logs, are for a moment no operation
// runs.

#ifndef ACCTSETUP_TESTING_TEST_ENV_H_
#define ACCTSETUP_TESTING_TEST_ENV_H_

#include <errno.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/env.h"
#include "tables/result_code.h"

namespace testing_support {

enum class FaultKind : std::size_t {
  kOpen = 0,    // OpenFile
  kCreate,      // CreateFile, CreateNewFile, CreateScratchFile
  kRead,        // File::ReadAt
  kWrite,       // File::WriteAt, nothing written
  kShortWrite,  // File::WriteAt, part written (counted with kWrite)
  kRename,      // RenameFile
  kSync,        // File::Sync, SyncDirectoryOf
  kClose,       // File::Close
  kRemove,      // RemoveFile
  kStat,        // StatFile, File::Size
  kAccess,      // File::SetAccess
  kTruncate,    // File::Truncate
};
inline constexpr std::size_t kFaultKindCount = 12;

inline const char* FaultKindName(FaultKind kind) {
  static constexpr std::array<const char*, kFaultKindCount> names = {
      "open", "create", "read",  "write",  "short write", "rename",
      "sync", "close",  "remove", "stat",  "access", "truncate"};
  return names[static_cast<std::size_t>(kind)];
}

struct WriteEvent {
  std::string file;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

struct ReadEvent {
  std::string file;
  std::uint64_t offset = 0;
  std::size_t size = 0;
};

// The calls that change files or names (see TestEnv::changes()).
struct ChangeCounts {
  long writes = 0;           // File::WriteAt on a named file
  long scratch_writes = 0;   // File::WriteAt on a scratch file
  long truncates = 0;        // File::Truncate
  long file_syncs = 0;       // File::Sync
  long directory_syncs = 0;  // Env::SyncDirectoryOf
  long renames = 0;          // RenameFile and ExchangeFiles
  long creates = 0;          // CreateFile and CreateNewFile
  long scratch_files = 0;    // CreateScratchFile
  long removes = 0;          // RemoveFile
  long access_changes = 0;   // File::SetAccess, CopyAttributes
  bool operator==(const ChangeCounts&) const = default;
};

// For GoogleTest's messages: the fields by name.
inline void PrintTo(const ChangeCounts& c, std::ostream* os) {
  *os << "{writes " << c.writes << ", scratch_writes " << c.scratch_writes
      << ", truncates " << c.truncates << ", file_syncs " << c.file_syncs
      << ", directory_syncs " << c.directory_syncs << ", renames "
      << c.renames << ", creates " << c.creates << ", scratch_files "
      << c.scratch_files << ", removes " << c.removes << ", access_changes "
      << c.access_changes << "}";
}

// The date a TestEnv reports unless told otherwise.
inline constexpr tables::CalendarDate kTestToday{1987, 6, 5};

class TestEnv : public tables::EnvWrapper {
 public:
  explicit TestEnv(tables::Env* base = tables::DefaultEnv())
      : EnvWrapper(base) {}

  // --- Date and memory.
  void SetToday(tables::CalendarDate date) { today_ = date; }
  void FollowBaseDate() { today_.reset(); }
  tables::CalendarDate Today() override {
    return today_ ? *today_ : EnvWrapper::Today();
  }
  void SetFreeMemory(std::uint64_t bytes) { free_memory_ = bytes; }
  std::uint64_t FreeMemory() override {
    return free_memory_ ? *free_memory_ : EnvWrapper::FreeMemory();
  }
  void SetFreeDiskSpace(std::uint64_t bytes) { free_disk_space_ = bytes; }
  std::uint64_t FreeDiskSpace() override {
    return free_disk_space_ ? *free_disk_space_ : EnvWrapper::FreeDiskSpace();
  }

  // --- Faults.
  // The nth operation of `kind` since this Env's creation (1 = the first)
  // fails with the code a host would give for it.
  void Arm(FaultKind kind, long nth) {
    Slot(kind) = Fault{nth, DefaultCode(kind),
                       kind == FaultKind::kShortWrite ? kHalf : kWhole};
  }
  // The nth write from now (1 = the next one) writes nothing and gives code.
  void FailWrite(long nth, tables::ResultCode code) {
    Slot(FaultKind::kWrite) = Fault{count(FaultKind::kWrite) + nth, code, kWhole};
  }
  // The nth write from now writes only its first `keep` bytes and gives 101.
  void ShortWrite(long nth, std::size_t keep) {
    Slot(FaultKind::kWrite) =
        Fault{count(FaultKind::kWrite) + nth, tables::kShortWrite, keep};
  }
  // The nth read from now reads nothing and gives code.
  void FailRead(long nth, tables::ResultCode code) {
    Slot(FaultKind::kRead) = Fault{count(FaultKind::kRead) + nth, code, kWhole};
  }
  // The next creation / OpenFile gives code and opens nothing.
  void FailCreate(tables::ResultCode code) {
    Slot(FaultKind::kCreate) = Fault{count(FaultKind::kCreate) + 1, code, kWhole};
  }
  void FailOpen(tables::ResultCode code) {
    Slot(FaultKind::kOpen) = Fault{count(FaultKind::kOpen) + 1, code, kWhole};
  }
  void ClearFaults() { faults_ = {}; }
  // Called each time an armed fault fires, as it fires.
  void OnFault(std::function<void()> callback) {
    on_fault_ = std::move(callback);
  }
  bool fired() const { return fired_; }

  // --- Counts and logs.
  // Operations of the kind made so far; kShortWrite counts as kWrite.
  long count(FaultKind kind) const { return counts_[Index(kind)]; }
  long writes() const { return count(FaultKind::kWrite); }
  long reads() const { return count(FaultKind::kRead); }
  long creates() const { return count(FaultKind::kCreate); }
  long opens() const { return count(FaultKind::kOpen); }
  long closes() const { return count(FaultKind::kClose); }
  ChangeCounts changes() const { return changes_; }
  void ClearChanges() { changes_ = ChangeCounts{}; }
  const std::vector<WriteEvent>& write_log() const { return write_log_; }
  const std::vector<ReadEvent>& read_log() const { return read_log_; }
  void ClearLog() {
    write_log_.clear();
    read_log_.clear();
  }
  // The name the logs give the nth scratch file of an Env (such files
  // have no name of their own).
  static std::string ScratchLabel(long n) {
    return "(scratch " + std::to_string(n) + ")";
  }

  // --- tables::Env
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    if (auto fault = Strikes(FaultKind::kOpen)) return Refuse(file, fault->code);
    return Wrap(name, EnvWrapper::OpenFile(name, file), file);
  }
  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override {
    Note(&ChangeCounts::creates);
    if (auto fault = Strikes(FaultKind::kCreate)) return Refuse(file, fault->code);
    return Wrap(name, EnvWrapper::CreateFile(name, file), file);
  }
  tables::ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                                   std::unique_ptr<tables::File>* file) override {
    Note(&ChangeCounts::creates);
    if (auto fault = Strikes(FaultKind::kCreate)) return Refuse(file, fault->code);
    return Wrap(name, EnvWrapper::CreateNewFile(name, mode, file), file);
  }
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>* file) override {
    Note(&ChangeCounts::scratch_files);
    if (auto fault = Strikes(FaultKind::kCreate)) return Refuse(file, fault->code);
    const std::string label = ScratchLabel(NextScratchFile());
    return Wrap(label, EnvWrapper::CreateScratchFile(file), file,
                /*scratch=*/true);
  }
  tables::ResultCode RemoveFile(std::string_view name) override {
    Note(&ChangeCounts::removes);
    if (auto fault = Strikes(FaultKind::kRemove)) return fault->code;
    return EnvWrapper::RemoveFile(name);
  }
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override {
    Note(&ChangeCounts::renames);
    if (auto fault = Strikes(FaultKind::kRename)) return fault->code;
    return EnvWrapper::RenameFile(from, to);
  }
  // Counted as a rename of changes(), never failed.
  tables::ResultCode ExchangeFiles(std::string_view a,
                                   std::string_view b) override {
    Note(&ChangeCounts::renames);
    return EnvWrapper::ExchangeFiles(a, b);
  }
  // Counted as an access change of changes(), never failed.
  tables::ResultCode CopyAttributes(std::string_view from,
                                    std::string_view to) override {
    Note(&ChangeCounts::access_changes);
    return EnvWrapper::CopyAttributes(from, to);
  }
  tables::ResultCode SyncDirectoryOf(std::string_view name) override {
    Note(&ChangeCounts::directory_syncs);
    if (auto fault = Strikes(FaultKind::kSync)) return fault->code;
    return EnvWrapper::SyncDirectoryOf(name);
  }
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override {
    if (auto fault = Strikes(FaultKind::kStat)) return fault->code;
    return EnvWrapper::StatFile(name, status);
  }

 private:
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  static constexpr std::size_t kHalf = static_cast<std::size_t>(-2);

  struct Fault {
    long at = 0;  // the operation's number; 0: none armed
    tables::ResultCode code = tables::kOk;
    std::size_t keep = kWhole;  // for a write: the bytes it keeps
  };

  // Hints and leases pass through untouched (FileWrapper), so that a run
  // over this Env meets the host's own.
  class TestFile : public tables::FileWrapper {
   public:
    TestFile(TestEnv* env, std::string name, std::unique_ptr<tables::File> base,
             bool scratch)
        : tables::FileWrapper(std::move(base)),
          env_(env),
          name_(std::move(name)),
          scratch_(scratch) {}

    tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                              std::size_t* bytes_read) override {
      env_->LogRead(ReadEvent{name_, offset, dst.size()});
      if (auto fault = env_->Strikes(FaultKind::kRead)) {
        *bytes_read = 0;
        return fault->code;
      }
      return target()->ReadAt(offset, dst, bytes_read);
    }
    tables::ResultCode WriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> src) override {
      env_->Note(scratch_ ? &ChangeCounts::scratch_writes
                          : &ChangeCounts::writes);
      env_->LogWrite(WriteEvent{name_, offset, {src.begin(), src.end()}});
      if (auto fault = env_->Strikes(FaultKind::kWrite)) {
        if (fault->keep == kWhole) return fault->code;
        const std::size_t keep =
            fault->keep == kHalf ? src.size() / 2
                                 : std::min(fault->keep, src.size());
        if (keep > 0) target()->WriteAt(offset, src.first(keep));
        return tables::kShortWrite;
      }
      return target()->WriteAt(offset, src);
    }
    tables::ResultCode Close() override {
      if (auto fault = env_->Strikes(FaultKind::kClose)) {
        // The descriptor is gone either way, as after a failed close(2).
        target()->Close();
        return fault->code;
      }
      return target()->Close();
    }
    tables::ResultCode Size(std::uint64_t* size) override {
      if (auto fault = env_->Strikes(FaultKind::kStat)) return fault->code;
      return target()->Size(size);
    }
    tables::ResultCode Sync() override {
      env_->Note(&ChangeCounts::file_syncs);
      if (auto fault = env_->Strikes(FaultKind::kSync)) return fault->code;
      return target()->Sync();
    }
    tables::ResultCode Truncate(std::uint64_t size) override {
      env_->Note(&ChangeCounts::truncates);
      if (auto fault = env_->Strikes(FaultKind::kTruncate)) return fault->code;
      return target()->Truncate(size);
    }
    tables::ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                                 std::uint32_t group) override {
      env_->Note(&ChangeCounts::access_changes);
      if (auto fault = env_->Strikes(FaultKind::kAccess)) return fault->code;
      return target()->SetAccess(mode, owner, group);
    }

   private:
    TestEnv* env_;
    std::string name_;
    bool scratch_;  // a file of CreateScratchFile
  };

  static std::size_t Index(FaultKind kind) {
    return static_cast<std::size_t>(
        kind == FaultKind::kShortWrite ? FaultKind::kWrite : kind);
  }
  static tables::ResultCode DefaultCode(FaultKind kind) {
    switch (kind) {
      case FaultKind::kCreate:
      case FaultKind::kWrite:
      case FaultKind::kSync:
        return tables::ResultFromErrno(ENOSPC);
      case FaultKind::kShortWrite:
        return tables::kShortWrite;
      default:
        return tables::ResultFromErrno(EIO);
    }
  }
  Fault& Slot(FaultKind kind) { return faults_[Index(kind)]; }

  // The bookkeeping below is taken under mutex_, so that several threads
  // may use the Env at once; the operations themselves run outside it.
  void Note(long ChangeCounts::*field) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++(changes_.*field);
  }
  void LogRead(ReadEvent event) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    read_log_.push_back(std::move(event));
  }
  void LogWrite(WriteEvent event) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    write_log_.push_back(std::move(event));
  }
  long NextScratchFile() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ++scratch_files_;
  }

  // Counts an operation of `kind`; the fault when it is the one to fail.
  std::optional<Fault> Strikes(FaultKind kind) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const long n = ++counts_[Index(kind)];
    Fault& slot = Slot(kind);
    if (slot.at == 0 || slot.at != n) return std::nullopt;
    const Fault fault = std::exchange(slot, Fault{});
    fired_ = true;
    if (on_fault_) on_fault_();
    return fault;
  }

  static tables::ResultCode Refuse(std::unique_ptr<tables::File>* file,
                                   tables::ResultCode code) {
    file->reset();
    return code;
  }

  tables::ResultCode Wrap(std::string_view name, tables::ResultCode rc,
                          std::unique_ptr<tables::File>* file,
                          bool scratch = false) {
    if (rc == tables::kOk) {
      *file = std::make_unique<TestFile>(this, std::string(name),
                                         std::move(*file), scratch);
    }
    return rc;
  }

  std::recursive_mutex mutex_;
  std::optional<tables::CalendarDate> today_ = kTestToday;
  std::optional<std::uint64_t> free_memory_;
  std::optional<std::uint64_t> free_disk_space_;
  std::array<long, kFaultKindCount> counts_{};
  ChangeCounts changes_;
  std::array<Fault, kFaultKindCount> faults_{};
  bool fired_ = false;
  std::function<void()> on_fault_;
  long scratch_files_ = 0;
  std::vector<WriteEvent> write_log_;
  std::vector<ReadEvent> read_log_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_TEST_ENV_H_
