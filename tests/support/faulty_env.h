// An Env that fails one chosen operation: the k-th operation of a kind,
// counted from the Env's creation across all its files.
//
//   FaultyEnv env(host.FileEnv());
//   env.Arm(FaultKind::kWrite, 7);   // the seventh write fails
//   ... run ...
//   env.fired()                      // the fault happened
//   env.count(FaultKind::kRead)      // reads made so far, the failed one too
//
// Without a fault armed it only counts, so a clean run tells how many
// operations of each kind there are to fail. A failed operation does
// nothing and gives a code a host would give for it: ENOSPC for a creation,
// a write or a flush, EIO otherwise; a short write keeps the first half of
// its bytes and gives 101. FreeMemory can be set to report a tiny figure.

#ifndef ACCTSETUP_TESTS_SUPPORT_FAULTY_ENV_H_
#define ACCTSETUP_TESTS_SUPPORT_FAULTY_ENV_H_

#include <errno.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "tables/env.h"
#include "tables/result_code.h"

namespace testing_support {

enum class FaultKind : std::size_t {
  kOpen = 0,    // OpenFile
  kCreate,      // CreateFile, CreateNewFile, CreateScratchFile
  kRead,        // File::ReadAt
  kWrite,       // File::WriteAt, nothing written
  kShortWrite,  // File::WriteAt, half written (counted with kWrite)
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

class FaultyEnv : public tables::EnvWrapper {
 public:
  explicit FaultyEnv(tables::Env* target) : EnvWrapper(target) {}

  // The nth operation of `kind` (1 = the first one this Env sees) fails.
  void Arm(FaultKind kind, long nth) {
    armed_kind_ = kind;
    armed_at_ = nth;
  }
  // Called once, as the fault happens.
  void OnFault(std::function<void()> callback) {
    on_fault_ = std::move(callback);
  }
  // FreeMemory reports `bytes` from now on.
  void SetFreeMemory(std::uint64_t bytes) { free_memory_ = bytes; }

  bool fired() const { return fired_; }
  // Operations of the kind made so far; kShortWrite counts as kWrite.
  long count(FaultKind kind) const {
    return counts_[static_cast<std::size_t>(Counted(kind))];
  }

  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    if (Fails(FaultKind::kOpen)) return Refuse(file, EIO);
    return Wrap(EnvWrapper::OpenFile(name, file), file);
  }
  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override {
    if (Fails(FaultKind::kCreate)) return Refuse(file, ENOSPC);
    return Wrap(EnvWrapper::CreateFile(name, file), file);
  }
  tables::ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                                   std::unique_ptr<tables::File>* file) override {
    if (Fails(FaultKind::kCreate)) return Refuse(file, ENOSPC);
    return Wrap(EnvWrapper::CreateNewFile(name, mode, file), file);
  }
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>* file) override {
    if (Fails(FaultKind::kCreate)) return Refuse(file, ENOSPC);
    return Wrap(EnvWrapper::CreateScratchFile(file), file);
  }
  tables::ResultCode RemoveFile(std::string_view name) override {
    if (Fails(FaultKind::kRemove)) return tables::ResultFromErrno(EIO);
    return EnvWrapper::RemoveFile(name);
  }
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override {
    if (Fails(FaultKind::kRename)) return tables::ResultFromErrno(EIO);
    return EnvWrapper::RenameFile(from, to);
  }
  tables::ResultCode SyncDirectoryOf(std::string_view name) override {
    if (Fails(FaultKind::kSync)) return tables::ResultFromErrno(ENOSPC);
    return EnvWrapper::SyncDirectoryOf(name);
  }
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override {
    if (Fails(FaultKind::kStat)) return tables::ResultFromErrno(EIO);
    return EnvWrapper::StatFile(name, status);
  }
  std::uint64_t FreeMemory() override {
    return free_memory_ ? *free_memory_ : EnvWrapper::FreeMemory();
  }

 private:
  class FaultyFile : public tables::File {
   public:
    FaultyFile(FaultyEnv* env, std::unique_ptr<tables::File> base)
        : env_(env), base_(std::move(base)) {}

    tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                              std::size_t* bytes_read) override {
      if (env_->Fails(FaultKind::kRead)) {
        *bytes_read = 0;
        return tables::ResultFromErrno(EIO);
      }
      return base_->ReadAt(offset, dst, bytes_read);
    }
    tables::ResultCode WriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> src) override {
      if (env_->Fails(FaultKind::kWrite)) {
        if (env_->armed_kind_ == FaultKind::kShortWrite) {
          const std::size_t keep = src.size() / 2;
          if (keep > 0) base_->WriteAt(offset, src.first(keep));
          return tables::kShortWrite;
        }
        return tables::ResultFromErrno(ENOSPC);
      }
      return base_->WriteAt(offset, src);
    }
    tables::ResultCode Close() override {
      if (env_->Fails(FaultKind::kClose)) {
        // The descriptor is gone either way, as after a failed close(2).
        base_->Close();
        return tables::ResultFromErrno(EIO);
      }
      return base_->Close();
    }
    tables::ResultCode Size(std::uint64_t* size) override {
      if (env_->Fails(FaultKind::kStat)) return tables::ResultFromErrno(EIO);
      return base_->Size(size);
    }
    tables::ResultCode Sync() override {
      if (env_->Fails(FaultKind::kSync)) return tables::ResultFromErrno(ENOSPC);
      return base_->Sync();
    }
    tables::ResultCode Truncate(std::uint64_t size) override {
      if (env_->Fails(FaultKind::kTruncate)) return tables::ResultFromErrno(EIO);
      return base_->Truncate(size);
    }
    tables::ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                                 std::uint32_t group) override {
      if (env_->Fails(FaultKind::kAccess)) return tables::ResultFromErrno(EIO);
      return base_->SetAccess(mode, owner, group);
    }

   private:
    FaultyEnv* env_;
    std::unique_ptr<tables::File> base_;
  };

  static FaultKind Counted(FaultKind kind) {
    return kind == FaultKind::kShortWrite ? FaultKind::kWrite : kind;
  }

  // Counts an operation of `kind`; true when it is the one to fail.
  bool Fails(FaultKind kind) {
    const long n = ++counts_[static_cast<std::size_t>(kind)];
    if (fired_ || !armed_kind_ || Counted(*armed_kind_) != kind ||
        n != armed_at_) {
      return false;
    }
    fired_ = true;
    if (on_fault_) on_fault_();
    return true;
  }

  static tables::ResultCode Refuse(std::unique_ptr<tables::File>* file,
                                   int error) {
    file->reset();
    return tables::ResultFromErrno(error);
  }

  tables::ResultCode Wrap(tables::ResultCode rc,
                          std::unique_ptr<tables::File>* file) {
    if (rc == tables::kOk) {
      *file = std::make_unique<FaultyFile>(this, std::move(*file));
    }
    return rc;
  }

  std::array<long, kFaultKindCount> counts_{};
  std::optional<FaultKind> armed_kind_;
  long armed_at_ = 0;
  bool fired_ = false;
  std::function<void()> on_fault_;
  std::optional<std::uint64_t> free_memory_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTS_SUPPORT_FAULTY_ENV_H_
