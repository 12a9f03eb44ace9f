// An Env that reads the directory and writes nowhere: the check runs the
// run's engine over it and compares what the engine would leave with the
// files as they are.
//
// The first open of a name copies the file into memory (a tables::MemoryEnv)
// through the inner Env's read-only open; from then on every read and
// write of that name, and every file created, renamed or removed, is the
// memory's. A name removed or renamed away counts as missing from then on.
// Scratch files live in memory too.
//
// Every operation gives the code the inner Env's own operation would give
// at that point, so that the engine takes the path it takes in a run,
// fallbacks included: what the overlay cannot see in its memory it asks
// the inner Env without changing anything (StatFile for what a name is,
// ProbeWrite for whether this process may open it for writing, create
// beside it, remove or rename it, read-only opens for a special file and
// for the write leases that tell a file in use by another program). A
// write that would take a file past the host's file-size limit fails as
// the host's would. The inner Env is asked only to open files for reading,
// to look names up and to answer probes: nothing is ever written, created,
// renamed or removed through it. (OverlayEnv derives from Env, not
// EnvWrapper, so that an operation added to Env cannot reach the directory
// unnoticed.)
//
// What the overlay does not foresee: a disk that fills, an extended
// attribute the host refuses to copy, and a flush of the directory that
// fails; each gives kOk here. Only plain files (and links to them) move
// into memory: a rename of a directory, a special file or a link that
// points nowhere, which the engine never asks for, fails. ExchangeFiles is refused as on a file system
// without it (asking the directory would change it); callers then rename,
// which leaves the same files.

#ifndef ACCTSETUP_DATAFILES_OVERLAY_ENV_H_
#define ACCTSETUP_DATAFILES_OVERLAY_ENV_H_

#include <cstdint>
#include <map>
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
  tables::ResultCode ExchangeFiles(std::string_view a,
                                   std::string_view b) override;
  tables::ResultCode SyncDirectoryOf(std::string_view) override {
    return tables::kOk;
  }
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override;
  tables::ResultCode ResolveLink(std::string_view name,
                                 std::string* target) override;
  bool NameCanBeReplaced(std::string_view name) override {
    return inner_->NameCanBeReplaced(name);
  }
  bool MayGiveOwnership(std::uint32_t owner, std::uint32_t group) override {
    return inner_->MayGiveOwnership(owner, group);
  }
  tables::ResultCode ProbeWrite(std::string_view name,
                                tables::WriteProbe what) override {
    return inner_->ProbeWrite(name, what);
  }
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>* file) override {
    return memory_.CreateScratchFile(file);
  }
  std::uint64_t FileSizeLimit() override { return inner_->FileSizeLimit(); }
  tables::CalendarDate Today() override { return inner_->Today(); }
  std::uint64_t FreeMemory() override { return inner_->FreeMemory(); }

  // The bytes the name holds in memory; nullopt when it was never opened or
  // created here (or is gone).
  std::optional<Bytes> Contents(std::string_view name) const {
    return memory_.GetFile(name);
  }
  // The names held in memory, in byte order, and the names removed or
  // renamed away that nothing took again.
  std::vector<std::string> NamesInMemory() const {
    return memory_.FileNames();
  }
  std::vector<std::string> NamesGone() const {
    return {gone_.begin(), gone_.end()};
  }

 private:
  class OverlayFile;

  bool InMemory(std::string_view name);
  // True when the name stands in the directory as the engine has left it
  // so far.
  bool Exists(std::string_view name);
  // Puts the directory's file of that name in memory, unless it is there.
  tables::ResultCode Materialize(std::string_view name);
  // A memory open of `name`, wrapped so that leases and the size limit
  // are the host's.
  tables::ResultCode Wrap(std::string_view name,
                          std::unique_ptr<tables::File> opened,
                          std::unique_ptr<tables::File>* file);
  void Forget(std::string_view name);

  tables::Env* inner_;
  tables::MemoryEnv memory_;
  std::set<std::string, std::less<>> gone_;
  // For names whose file in memory is the directory's file: what the
  // directory said of it (owner, mode, identity), which a rename carries.
  std::map<std::string, tables::FileStatus, std::less<>> origin_;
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
