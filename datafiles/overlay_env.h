// An Env that reads the directory and writes nowhere: the check runs the
// run's engine over it and compares what the engine would leave with the
// files as they are.
//
// The first open of a name opens the directory's file through the inner
// Env's read-only open and holds it as a LayeredContent (layered_file.h):
// reads come from it where nothing was written, and what is written goes
// to a scratch file, so no file is copied whole into memory. From then on
// every read and write of that name, and every file created, renamed or
// removed, is the overlay's. A name removed or renamed away counts as
// missing from then on. Scratch files (also those the engine asks for)
// come from the scratch Env, which has them where nobody can see them; a
// large file's scratch file is written on threads of its own, beside the
// engine's (layered_file.h).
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
// fails; each gives kOk here. Only plain files (and links to them) are
// followed: a rename of a special file or of a link that points nowhere,
// which the engine never asks for, fails. ExchangeFiles is refused as on a
// file system without it (asking the directory would change it); callers
// then rename, which leaves the same files.
//
// Files made in the overlay may keep only their first forget_from bytes
// (layered_file.h): the bytes past that are not stored, and a read that
// reaches them fails and sets Forgot(), so that the caller knows that what
// the engine met says nothing, and runs it again over an overlay that keeps
// every byte. Files of the directory keep every byte they are written.
//
// Several threads may use the overlay at once, each on files of its own
// (one table and its index per thread): the overlay's own bookkeeping is
// taken under one lock, and a file's content is only ever the thread's
// that opened it. Two threads on the same file are not supported. There
// is no free-space figure (FreeDiskSpace is unknown): nothing is written
// to the directory.

#ifndef ACCTSETUP_DATAFILES_OVERLAY_ENV_H_
#define ACCTSETUP_DATAFILES_OVERLAY_ENV_H_

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/layered_file.h"
#include "tables/env.h"

namespace datafiles {

class OverlayEnv final : public tables::Env {
 public:
  // The most free memory the overlay reports. An index build takes a
  // quarter of what is reported for its batch: at most 48 MiB here.
  static constexpr std::uint64_t kCheckMemory = 192ull << 20;

  using Bytes = std::vector<std::uint8_t>;

  // A forget_from that keeps every byte.
  static constexpr std::uint64_t kKeepEveryByte = UINT64_MAX;

  // REQUIRES: inner and scratch_env outlive the overlay.
  explicit OverlayEnv(tables::Env* inner,
                      tables::Env* scratch_env = tables::DefaultEnv(),
                      std::uint64_t forget_from = kKeepEveryByte)
      : inner_(inner), scratch_env_(scratch_env), forget_from_(forget_from) {}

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
    return scratch_env_->CreateScratchFile(file);
  }
  // The directory's names as the engine has left them so far.
  tables::ResultCode ListNames(std::vector<std::string>* names) override;
  std::uint64_t FileSizeLimit() override { return inner_->FileSizeLimit(); }
  tables::CalendarDate Today() override { return inner_->Today(); }
  // The inner Env's figure, but never more than kCheckMemory: the check
  // holds its index builds' batches within a fixed budget, whatever the
  // machine has free (a smaller batch only means more run files; the index
  // it builds is the same).
  std::uint64_t FreeMemory() override {
    const std::uint64_t free = inner_->FreeMemory();
    return free == kFreeMemoryUnknown ? kCheckMemory
                                      : std::min(free, kCheckMemory);
  }

  // True when the name was opened or made here and is still there: what
  // the overlay's read-only open of it gives is then what the engine left.
  bool Holds(std::string_view name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return names_.count(name) != 0;
  }
  // The names held, in byte order, and the names removed or renamed away
  // that nothing took again.
  std::vector<std::string> NamesHeld() const;
  std::vector<std::string> NamesGone() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return {gone_.begin(), gone_.end()};
  }
  // True once the overlay's own scratch storage failed (a read or write of
  // a scratch file, one that could not be made): what the engine met then
  // says nothing of the directory.
  bool Failed() const { return failed_.load(); }
  // True once a read reached bytes of a made file that were not kept.
  bool Forgot() const { return forgot_.load(); }

 private:
  class OverlayFile;

  bool InMemory(std::string_view name);
  // True when the name stands in the directory as the engine has left it
  // so far.
  bool Exists(std::string_view name);
  // Puts the directory's file of that name in memory, unless it is there.
  tables::ResultCode Materialize(std::string_view name);
  // A new File on the content held under `name`.
  tables::ResultCode Open(std::string_view name,
                          std::unique_ptr<tables::File>* file);
  // A new, empty content under `name`, in place of any other.
  void Make(std::string_view name, std::uint32_t mode);
  void Forget(std::string_view name);

  tables::Env* inner_;
  tables::Env* scratch_env_;
  const std::uint64_t forget_from_;
  std::atomic<bool> forgot_{false};
  // Guards every member below but failed_.
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<LayeredContent>, std::less<>> names_;
  std::uint64_t next_inode_ = 1;
  std::atomic<bool> failed_{false};
  std::set<std::string, std::less<>> gone_;
  // For names whose file in memory is the directory's file: what the
  // directory said of it (owner, mode, identity), which a rename carries.
  std::map<std::string, tables::FileStatus, std::less<>> origin_;
};

// True when the two open files hold the same bytes; false also when one
// cannot be read. Compares the lengths, then the bytes in pieces from the
// front, up to the first that differ.
bool SameBytes(tables::File* a, tables::File* b);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_OVERLAY_ENV_H_
