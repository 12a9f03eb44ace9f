// An Env that reads the directory and writes only to memory: the check mode
// runs the real maintenance steps through it and compares what they would
// leave with the files as they are.
//
// The first open of a name copies the file into memory through the inner
// Env's read-only open; from then on every read and write of that name, and
// every file created, works on the memory copy. Removing a name forgets its
// copy, and the name counts as missing from then on; a rename moves the
// copy. Scratch files live in memory too. Nothing is ever written, created,
// renamed or removed through the inner Env: it is asked only to open files
// for reading and to look names up. (It derives from Env, not EnvWrapper,
// so that an operation added to Env cannot reach the directory unnoticed.)

#ifndef ACCTSETUP_DATAFILES_OVERLAY_ENV_H_
#define ACCTSETUP_DATAFILES_OVERLAY_ENV_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"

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
  tables::ResultCode SyncDirectoryOf(std::string_view name) override;
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override;
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>* file) override;
  tables::CalendarDate Today() override { return inner_->Today(); }
  std::uint64_t FreeMemory() override { return inner_->FreeMemory(); }

  // The memory copy of the name, or null when it was never opened or
  // created (or was removed).
  const Bytes* Contents(std::string_view name) const;

 private:
  // The memory copy of the name, made from the inner Env's file on first
  // use.
  tables::ResultCode CopyOf(std::string_view name,
                            std::shared_ptr<Bytes>* copy);

  tables::Env* inner_;
  std::map<std::string, std::shared_ptr<Bytes>, std::less<>> files_;
  std::set<std::string, std::less<>> removed_;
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
