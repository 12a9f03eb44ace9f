#include "datafiles/overlay_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace datafiles {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

tables::ResultCode Errno(int error) { return tables::ResultFromErrno(error); }

}  // namespace

// A memory file that answers leases and the size limit as the directory's
// file would. A file that came from the directory is leased there too,
// through a read-only open of it: a lease is granted only where the host
// grants it, and refused while another program has the file open.
class OverlayEnv::OverlayFile final : public tables::File {
 public:
  OverlayFile(std::unique_ptr<tables::File> memory, tables::Env* inner,
              std::string disk_name)
      : memory_(std::move(memory)),
        inner_(inner),
        disk_name_(std::move(disk_name)) {}

  tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* bytes_read) override {
    return memory_->ReadAt(offset, dst, bytes_read);
  }

  // Past the limit a write gives EFBIG, after what fits below it, unless it
  // lies within the file's length (the host's file writes through a
  // mapping there).
  tables::ResultCode WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> src) override {
    const std::uint64_t limit = inner_->FileSizeLimit();
    const std::uint64_t end = offset + src.size();
    std::uint64_t size = 0;
    if (end > limit && memory_->Size(&size) == tables::kOk && end > size) {
      if (offset < limit) {
        const auto fits = static_cast<std::size_t>(limit - offset);
        const tables::ResultCode r = memory_->WriteAt(offset, src.first(fits));
        if (r != tables::kOk) return r;
      }
      return Errno(EFBIG);
    }
    return memory_->WriteAt(offset, src);
  }

  tables::ResultCode Close() override {
    ReleaseLease();
    return memory_->Close();
  }
  tables::ResultCode Size(std::uint64_t* size) override {
    return memory_->Size(size);
  }
  tables::ResultCode Sync() override { return memory_->Sync(); }
  tables::ResultCode Truncate(std::uint64_t size) override {
    if (size > inner_->FileSizeLimit()) return Errno(EFBIG);
    return memory_->Truncate(size);
  }
  tables::ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                               std::uint32_t group) override {
    return memory_->SetAccess(mode, owner, group);
  }

  tables::ResultCode TakeWriteLease() override {
    const tables::ResultCode own = memory_->TakeWriteLease();
    if (own != tables::kOk && own != Errno(EINVAL)) return own;
    if (disk_name_.empty()) return own;
    std::unique_ptr<tables::File> probe;
    tables::ResultCode r = inner_->OpenFileForReading(disk_name_, &probe);
    if (r == tables::kOk) r = probe->TakeWriteLease();
    if (r != tables::kOk) {
      memory_->ReleaseLease();
      return r;
    }
    probe_ = std::move(probe);
    return tables::kOk;
  }
  bool LeaseBroken() override {
    return memory_->LeaseBroken() ||
           (probe_ != nullptr && probe_->LeaseBroken());
  }
  void ReleaseLease() override {
    memory_->ReleaseLease();
    if (probe_ == nullptr) return;
    probe_->ReleaseLease();
    probe_->Close();
    probe_.reset();
  }

 private:
  std::unique_ptr<tables::File> memory_;
  tables::Env* inner_;
  std::string disk_name_;  // empty for a file made here
  std::unique_ptr<tables::File> probe_;
};

tables::ResultCode ReadWholeFile(tables::Env* env, std::string_view name,
                                 OverlayEnv::Bytes* bytes) {
  bytes->clear();
  std::unique_ptr<tables::File> file;
  tables::ResultCode r = env->OpenFileForReading(name, &file);
  if (r != tables::kOk) return r;
  try {
    for (;;) {
      const std::size_t at = bytes->size();
      bytes->resize(at + kPieceBytes);
      std::size_t got = 0;
      r = file->ReadAt(at, std::span(bytes->data() + at, kPieceBytes), &got);
      bytes->resize(at + got);
      if (r != tables::kOk || got < kPieceBytes) break;
    }
  } catch (const std::bad_alloc&) {
    r = tables::kOutOfMemory;
  }
  const tables::ResultCode c = file->Close();
  return r != tables::kOk ? r : c;
}

bool SameAsFile(tables::Env* env, std::string_view name,
                const OverlayEnv::Bytes& bytes) {
  std::unique_ptr<tables::File> file;
  if (env->OpenFileForReading(name, &file) != tables::kOk) return false;
  std::vector<std::uint8_t> piece(kPieceBytes);
  std::uint64_t at = 0;
  for (;;) {
    std::size_t got = 0;
    if (file->ReadAt(at, piece, &got) != tables::kOk) return false;
    if (got > bytes.size() - at ||
        std::memcmp(piece.data(), bytes.data() + at, got) != 0) {
      return false;
    }
    at += got;
    if (got < piece.size()) return at == bytes.size();
  }
}

bool OverlayEnv::InMemory(std::string_view name) {
  tables::FileStatus status;
  return memory_.StatFile(name, &status) == tables::kOk && status.exists;
}

bool OverlayEnv::Exists(std::string_view name) {
  if (InMemory(name)) return true;
  if (gone_.count(name) != 0) return false;
  tables::FileStatus status;
  return inner_->StatFile(name, &status) == tables::kOk && status.exists;
}

void OverlayEnv::Forget(std::string_view name) {
  if (auto it = gone_.find(name); it != gone_.end()) gone_.erase(it);
}

tables::ResultCode OverlayEnv::Materialize(std::string_view name) {
  if (InMemory(name)) return tables::kOk;
  if (gone_.count(name) != 0) return Errno(ENOENT);
  tables::FileStatus status;
  tables::ResultCode r = inner_->StatFile(name, &status);
  if (r != tables::kOk) return r;
  if (!status.exists || (status.is_link && !status.link_target_exists)) {
    return Errno(ENOENT);
  }
  try {
    Bytes bytes;
    r = ReadWholeFile(inner_, name, &bytes);
    if (r != tables::kOk) return r;
    memory_.SetFile(name, bytes);
    origin_[std::string(name)] = status;
  } catch (const std::bad_alloc&) {
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

tables::ResultCode OverlayEnv::Wrap(std::string_view name,
                                    std::unique_ptr<tables::File> opened,
                                    std::unique_ptr<tables::File>* file) {
  std::string disk_name;
  if (auto it = origin_.find(name); it != origin_.end() &&
                                    it->second.is_regular) {
    disk_name = std::string(name);
  }
  try {
    *file = std::make_unique<OverlayFile>(std::move(opened), inner_,
                                          std::move(disk_name));
  } catch (const std::bad_alloc&) {
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

// What the directory's open of an existing name meets first: a special
// file (also at a link's end), then a directory.
static tables::ResultCode KindOnDisk(tables::Env* inner, std::string_view name,
                                     const tables::FileStatus& status) {
  if (status.is_directory) return tables::kOk;
  if (!status.is_regular && !status.is_link) return tables::kNotPlainFile;
  if (status.is_link && status.link_target_exists) {
    // Whether the far end is special is told by a read-only open, which
    // never waits for one.
    std::unique_ptr<tables::File> probe;
    const tables::ResultCode r = inner->OpenFileForReading(name, &probe);
    if (probe != nullptr) probe->Close();
    if (r == tables::kNotPlainFile) return r;
  }
  return tables::kOk;
}

tables::ResultCode OverlayEnv::OpenFile(std::string_view name,
                                        std::unique_ptr<tables::File>* file) {
  file->reset();
  if (!InMemory(name)) {
    if (gone_.count(name) != 0) return Errno(ENOENT);
    tables::FileStatus status;
    tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    if (!status.exists || (status.is_link && !status.link_target_exists)) {
      return Errno(ENOENT);
    }
    r = KindOnDisk(inner_, name, status);
    if (r != tables::kOk) return r;
    r = inner_->ProbeWrite(name, tables::WriteProbe::kOpenForWriting);
    if (r != tables::kOk) return r;
    r = Materialize(name);
    if (r != tables::kOk) return r;
  }
  std::unique_ptr<tables::File> opened;
  const tables::ResultCode r = memory_.OpenFile(name, &opened);
  if (r != tables::kOk) return r;
  return Wrap(name, std::move(opened), file);
}

tables::ResultCode OverlayEnv::OpenFileForReading(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  file->reset();
  if (!InMemory(name)) {
    if (gone_.count(name) != 0) return Errno(ENOENT);
    // The directory's own read-only open says what it would: a special
    // file, a name that is not there, one this user may not read. A
    // directory opens there, and is read there (which fails as it does).
    std::unique_ptr<tables::File> probe;
    tables::ResultCode r = inner_->OpenFileForReading(name, &probe);
    tables::FileStatus status;
    if (r == tables::kOk && inner_->StatFile(name, &status) == tables::kOk &&
        status.is_directory) {
      *file = std::move(probe);
      return tables::kOk;
    }
    if (probe != nullptr) probe->Close();
    if (r != tables::kOk) return r;
    r = Materialize(name);
    if (r != tables::kOk) return r;
  }
  std::unique_ptr<tables::File> opened;
  const tables::ResultCode r = memory_.OpenFile(name, &opened);
  if (r != tables::kOk) return r;
  return Wrap(name, std::move(opened), file);
}

tables::ResultCode OverlayEnv::CreateFile(std::string_view name,
                                          std::unique_ptr<tables::File>* file) {
  file->reset();
  if (!InMemory(name) && gone_.count(name) == 0) {
    tables::FileStatus status;
    tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    const bool present =
        status.exists && (!status.is_link || status.link_target_exists);
    if (present) {
      r = KindOnDisk(inner_, name, status);
      if (r != tables::kOk) return r;
      if (status.is_directory) return Errno(EISDIR);
      r = inner_->ProbeWrite(name, tables::WriteProbe::kOpenForWriting);
      if (r != tables::kOk) return r;
      // The file keeps its identity; its bytes go.
      origin_[std::string(name)] = status;
    } else {
      r = inner_->ProbeWrite(name, tables::WriteProbe::kCreateBeside);
      if (r != tables::kOk) return r;
    }
  } else if (!InMemory(name)) {
    const tables::ResultCode r =
        inner_->ProbeWrite(name, tables::WriteProbe::kCreateBeside);
    if (r != tables::kOk) return r;
  }
  Forget(name);
  std::unique_ptr<tables::File> opened;
  const tables::ResultCode r = memory_.CreateFile(name, &opened);
  if (r != tables::kOk) return r;
  return Wrap(name, std::move(opened), file);
}

tables::ResultCode OverlayEnv::CreateNewFile(
    std::string_view name, std::uint32_t mode,
    std::unique_ptr<tables::File>* file) {
  file->reset();
  if (InMemory(name)) return Errno(EEXIST);
  if (gone_.count(name) == 0) {
    tables::FileStatus status;
    const tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    if (status.exists) {
      // The host's open looks at what the name leads to before its
      // exclusive creation.
      const tables::ResultCode kind = KindOnDisk(inner_, name, status);
      return kind != tables::kOk ? kind : Errno(EEXIST);
    }
  }
  const tables::ResultCode probe =
      inner_->ProbeWrite(name, tables::WriteProbe::kCreateBeside);
  if (probe != tables::kOk) return probe;
  Forget(name);
  std::unique_ptr<tables::File> opened;
  const tables::ResultCode r = memory_.CreateNewFile(name, mode, &opened);
  if (r != tables::kOk) return r;
  return Wrap(name, std::move(opened), file);
}

tables::ResultCode OverlayEnv::RemoveFile(std::string_view name) {
  if (!Exists(name)) return Errno(ENOENT);
  if (!InMemory(name)) {
    tables::FileStatus status;
    const tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    if (status.is_directory && !status.is_link) return Errno(EISDIR);
  }
  const tables::ResultCode r =
      inner_->ProbeWrite(name, tables::WriteProbe::kRemoveOrRename);
  if (r != tables::kOk) return r;
  if (InMemory(name)) memory_.RemoveFile(name);
  origin_.erase(std::string(name));
  gone_.insert(std::string(name));
  return tables::kOk;
}

tables::ResultCode OverlayEnv::RenameFile(std::string_view from,
                                          std::string_view to) {
  if (!Exists(from)) return Errno(ENOENT);
  if (from == to) return tables::kOk;
  tables::ResultCode r =
      inner_->ProbeWrite(from, tables::WriteProbe::kRemoveOrRename);
  if (r != tables::kOk) return r;
  if (Exists(to)) {
    if (!InMemory(to)) {
      tables::FileStatus status;
      r = inner_->StatFile(to, &status);
      if (r != tables::kOk) return r;
      if (status.is_directory && !status.is_link) return Errno(EISDIR);
    }
    r = inner_->ProbeWrite(to, tables::WriteProbe::kRemoveOrRename);
    if (r != tables::kOk) return r;
  }
  r = Materialize(from);
  if (r != tables::kOk) return r;
  r = memory_.RenameFile(from, to);
  if (r != tables::kOk) return r;
  const auto it = origin_.find(from);
  if (it != origin_.end()) {
    const tables::FileStatus moved = it->second;
    origin_.erase(it);
    origin_[std::string(to)] = moved;
  } else {
    origin_.erase(std::string(to));
  }
  gone_.insert(std::string(from));
  Forget(to);
  return tables::kOk;
}

// The exchange is not asked of the directory (that would change it): the
// overlay answers as a file system without it, and the caller renames,
// which leaves the same files.
tables::ResultCode OverlayEnv::ExchangeFiles(std::string_view,
                                             std::string_view) {
  return Errno(EINVAL);
}

tables::ResultCode OverlayEnv::StatFile(std::string_view name,
                                        tables::FileStatus* status) {
  if (InMemory(name)) {
    const tables::ResultCode r = memory_.StatFile(name, status);
    if (r != tables::kOk) return r;
    if (auto it = origin_.find(name); it != origin_.end()) {
      const std::uint64_t size = status->size;
      *status = it->second;
      status->size = size;
    }
    return tables::kOk;
  }
  *status = tables::FileStatus{};
  if (gone_.count(name) != 0) return tables::kOk;
  return inner_->StatFile(name, status);
}

tables::ResultCode OverlayEnv::ResolveLink(std::string_view name,
                                           std::string* target) {
  target->clear();
  if (!Exists(name)) return Errno(ENOENT);
  return inner_->ResolveLink(name, target);
}

}  // namespace datafiles
