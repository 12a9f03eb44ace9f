// An Env that reads the directory and writes only to memory: the check mode
// runs the real maintenance steps through it and compares what they would
// leave with the files as they are.
//
// The first open of a name copies the file into memory (a tables::MemoryEnv)
// through the inner Env's read-only open; from then on every read and
// write of that name, and every file created, renamed or removed, is the
// memory's. A name removed or renamed away counts as missing from then on.
// Scratch files live in memory too. The inner Env is asked only to open
// files for reading and to look names up: nothing is ever written, created,
// renamed or removed through it. (OverlayEnv derives from Env, not
// EnvWrapper, so that an operation added to Env cannot reach the directory
// unnoticed.)

#ifndef ACCTSETUP_DATAFILES_OVERLAY_ENV_H_
#define ACCTSETUP_DATAFILES_OVERLAY_ENV_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"
#include "tables/memory_env.h"

namespace datafiles {

class OverlayEnv final : public tables::Env {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit OverlayEnv(tables::Env* inner) : inner_(inner) {}

  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override;
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override;
  tables::ResultCode OpenFileForReading(
      std::string_view name, std::unique_ptr<tables::File>* file) override;
  tables::ResultCode RemoveFile(std::string_view name) override;
  tables::ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                                   std::unique_ptr<tables::File>* file) override;
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override;
  tables::ResultCode SyncDirectoryOf(std::string_view) override {
    return tables::kOk;
  }
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override;
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>* file) override {
    return memory_.CreateScratchFile(file);
  }
  tables::CalendarDate Today() override { return inner_->Today(); }
  std::uint64_t FreeMemory() override { return inner_->FreeMemory(); }

  // The bytes the name holds in memory; nullopt when it was never opened or
  // created here (or is gone).
  std::optional<Bytes> Contents(std::string_view name) const {
    return memory_.GetFile(name);
  }

 private:
  bool InMemory(std::string_view name);
  // Puts the directory's file of that name in memory, unless it is there.
  tables::ResultCode Materialize(std::string_view name);

  tables::Env* inner_;
  tables::MemoryEnv memory_;
  std::set<std::string, std::less<>> gone_;
};

// Reads the whole file through env's read-only open into *bytes.
tables::ResultCode ReadWholeFile(tables::Env* env, std::string_view name,
                                 OverlayEnv::Bytes* bytes);

// True when the file that env opens for reading holds exactly `bytes`;
// false also when it cannot be read. Compares in pieces, without a second
// copy of the file.
bool SameAsFile(tables::Env* env, std::string_view name,
                const OverlayEnv::Bytes& bytes);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_OVERLAY_ENV_H_
