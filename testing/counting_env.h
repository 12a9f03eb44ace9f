// An Env that counts the calls that change files or names, and passes
// every call, leases included, on to another Env unchanged.
//
//   CountingEnv env(host.FileEnv());
//   ... run ...
//   env.counts().file_syncs      // File::Sync calls
//   env.counts().directory_syncs // SyncDirectoryOf calls
//
// Scratch files have no names; their creation and writes are counted apart
// from those of named files.

#ifndef ACCTSETUP_TESTING_COUNTING_ENV_H_
#define ACCTSETUP_TESTING_COUNTING_ENV_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "tables/env.h"
#include "tables/result_code.h"

namespace testing_support {

// Tallies file and name changes while the wrapped Env does the work. Calls that create or open a
// file pass their result through Wrap, which puts a CountingFile around the returned file. Calls
// on the Env and on its wrapped files therefore add to one shared ChangeCounts. Counted calls add
// one before forwarding, so a call that then fails is counted too. Files hold a pointer into the
// CountingEnv, so it must outlive them.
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
  // Compares every counter, so a test can check a whole run against one expected value, and a
  // counter added later joins the comparison by itself.
  bool operator==(const ChangeCounts&) const = default;
};

class CountingEnv : public tables::EnvWrapper {
 public:
  explicit CountingEnv(tables::Env* target) : EnvWrapper(target) {}

  const ChangeCounts& counts() const { return counts_; }
  // Assigns in place, so files already open keep a valid pointer and go on counting from zero.
  void Reset() { counts_ = ChangeCounts{}; }

  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override {
    ++counts_.creates;
    return Wrap(EnvWrapper::CreateFile(name, file), file);
  }
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    // Opening adds to no counter, but the file must still be wrapped, or later writes, syncs and
    // truncates through it would be missed.
    return Wrap(EnvWrapper::OpenFile(name, file), file);
  }
  tables::ResultCode OpenFileForReading(
      std::string_view name, std::unique_ptr<tables::File>* file) override {
    return Wrap(EnvWrapper::OpenFileForReading(name, file), file);
  }
  tables::ResultCode CreateNewFile(
      std::string_view name, std::uint32_t mode,
      std::unique_ptr<tables::File>* file) override {
    ++counts_.creates;
    return Wrap(EnvWrapper::CreateNewFile(name, mode, file), file);
  }
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>* file) override {
    ++counts_.scratch_files;
    // The true flag only redirects WriteAt to scratch_writes; Sync, Truncate and SetAccess on a
    // scratch file add to the same counters as on a named file.
    return Wrap(EnvWrapper::CreateScratchFile(file), file, true);
  }
  tables::ResultCode RemoveFile(std::string_view name) override {
    ++counts_.removes;
    return EnvWrapper::RemoveFile(name);
  }
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override {
    ++counts_.renames;
    return EnvWrapper::RenameFile(from, to);
  }
  tables::ResultCode ExchangeFiles(std::string_view a,
                                   std::string_view b) override {
    // One exchange adds one, although two names change.
    ++counts_.renames;
    return EnvWrapper::ExchangeFiles(a, b);
  }
  tables::ResultCode SyncDirectoryOf(std::string_view name) override {
    ++counts_.directory_syncs;
    return EnvWrapper::SyncDirectoryOf(name);
  }
  tables::ResultCode CopyAttributes(std::string_view from,
                                    std::string_view to) override {
    ++counts_.access_changes;
    return EnvWrapper::CopyAttributes(from, to);
  }

 private:
  class CountingFile : public tables::File {
   public:
    CountingFile(ChangeCounts* counts, std::unique_ptr<tables::File> base,
                 bool scratch)
        : counts_(counts), base_(std::move(base)), scratch_(scratch) {}

    tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                              std::size_t* bytes_read) override {
      return base_->ReadAt(offset, dst, bytes_read);
    }
    tables::ResultCode WriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> src) override {
      // The conditional yields the chosen counter itself, so the increment lands in the shared
      // tally. It counts calls, not bytes: one write of 4096 bytes adds 1, two writes of 10 bytes
      // add 2.
      ++(scratch_ ? counts_->scratch_writes : counts_->writes);
      return base_->WriteAt(offset, src);
    }
    tables::ResultCode Close() override { return base_->Close(); }
    tables::ResultCode Size(std::uint64_t* size) override {
      return base_->Size(size);
    }
    tables::ResultCode Sync() override {
      ++counts_->file_syncs;
      return base_->Sync();
    }
    tables::ResultCode Truncate(std::uint64_t size) override {
      ++counts_->truncates;
      return base_->Truncate(size);
    }
    // Carries a range but no data, so it is forwarded without adding to writes.
    void WriteBehind(std::uint64_t offset, std::uint64_t length) override {
      base_->WriteBehind(offset, length);
    }
    tables::ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                                 std::uint32_t group) override {
      ++counts_->access_changes;
      return base_->SetAccess(mode, owner, group);
    }
    tables::ResultCode TakeWriteLease() override {
      return base_->TakeWriteLease();
    }
    bool LeaseBroken() override { return base_->LeaseBroken(); }
    void ReleaseLease() override { base_->ReleaseLease(); }

   private:
    // Borrowed: points at counts_ of the CountingEnv that made this file.
    ChangeCounts* counts_;
    std::unique_ptr<tables::File> base_;
    bool scratch_;
  };

  // On kOk, moves the inner file into a CountingFile that owns it and stores that in the same
  // slot, so the caller sees no difference. On any other code, *file stays as the inner call left
  // it, and the code is returned unchanged in both cases.
  tables::ResultCode Wrap(tables::ResultCode rc,
                          std::unique_ptr<tables::File>* file,
                          bool scratch = false) {
    if (rc == tables::kOk) {
      *file = std::make_unique<CountingFile>(&counts_, std::move(*file),
                                             scratch);
    }
    return rc;
  }

  // Open files hold this member's address, so it has to stay in place while they are in use.
  ChangeCounts counts_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_COUNTING_ENV_H_
