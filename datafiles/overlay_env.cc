#include "datafiles/overlay_env.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace datafiles {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

// A file whose bytes live in a shared buffer; writes past the end grow it.
class MemoryFile final : public tables::File {
 public:
  explicit MemoryFile(std::shared_ptr<OverlayEnv::Bytes> bytes)
      : bytes_(std::move(bytes)) {}

  tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* bytes_read) override {
    *bytes_read = 0;
    if (bytes_ == nullptr) return tables::ResultFromErrno(EBADF);
    if (offset >= bytes_->size()) return tables::kOk;
    const std::size_t at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(dst.size(), bytes_->size() - at);
    std::memcpy(dst.data(), bytes_->data() + at, n);
    *bytes_read = n;
    return tables::kOk;
  }

  tables::ResultCode WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> src) override {
    if (bytes_ == nullptr) return tables::ResultFromErrno(EBADF);
    if (offset > SIZE_MAX - src.size()) return tables::ResultFromErrno(EFBIG);
    const std::size_t end = static_cast<std::size_t>(offset) + src.size();
    try {
      if (end > bytes_->size()) bytes_->resize(end, 0);
    } catch (const std::bad_alloc&) {
      return tables::kOutOfMemory;
    }
    if (!src.empty()) {
      std::memcpy(bytes_->data() + static_cast<std::size_t>(offset),
                  src.data(), src.size());
    }
    return tables::kOk;
  }

  tables::ResultCode Close() override {
    if (bytes_ == nullptr) return tables::ResultFromErrno(EBADF);
    bytes_.reset();
    return tables::kOk;
  }

  tables::ResultCode Size(std::uint64_t* size) override {
    if (bytes_ == nullptr) return tables::ResultFromErrno(EBADF);
    *size = bytes_->size();
    return tables::kOk;
  }

  tables::ResultCode Sync() override {
    return bytes_ == nullptr ? tables::ResultFromErrno(EBADF) : tables::kOk;
  }

  tables::ResultCode SetAccess(std::uint32_t, std::uint32_t,
                               std::uint32_t) override {
    return bytes_ == nullptr ? tables::ResultFromErrno(EBADF) : tables::kOk;
  }

 private:
  std::shared_ptr<OverlayEnv::Bytes> bytes_;
};

}  // namespace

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

tables::ResultCode OverlayEnv::CopyOf(std::string_view name,
                                      std::shared_ptr<Bytes>* copy) {
  if (auto it = files_.find(name); it != files_.end()) {
    *copy = it->second;
    return tables::kOk;
  }
  if (removed_.count(name) != 0) return tables::ResultFromErrno(ENOENT);
  try {
    auto bytes = std::make_shared<Bytes>();
    tables::ResultCode r = ReadWholeFile(inner_, name, bytes.get());
    if (r != tables::kOk) return r;
    files_.emplace(std::string(name), bytes);
    *copy = std::move(bytes);
  } catch (const std::bad_alloc&) {
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

tables::ResultCode OverlayEnv::CreateFile(std::string_view name,
                                          std::unique_ptr<tables::File>* file) {
  file->reset();
  try {
    auto bytes = std::make_shared<Bytes>();
    files_.insert_or_assign(std::string(name), bytes);
    removed_.erase(std::string(name));
    *file = std::make_unique<MemoryFile>(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

tables::ResultCode OverlayEnv::OpenFile(std::string_view name,
                                        std::unique_ptr<tables::File>* file) {
  file->reset();
  std::shared_ptr<Bytes> copy;
  const tables::ResultCode r = CopyOf(name, &copy);
  if (r != tables::kOk) return r;
  *file = std::make_unique<MemoryFile>(std::move(copy));
  return tables::kOk;
}

tables::ResultCode OverlayEnv::OpenFileForReading(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  return OpenFile(name, file);
}

tables::ResultCode OverlayEnv::RemoveFile(std::string_view name) {
  auto it = files_.find(name);
  if (it == files_.end()) {
    // A file only the directory holds: it would be removed there, so from
    // now on it is missing here.
    if (removed_.count(name) != 0) return tables::ResultFromErrno(ENOENT);
    std::unique_ptr<tables::File> probe;
    const tables::ResultCode r = inner_->OpenFileForReading(name, &probe);
    if (r != tables::kOk) return r;
    probe->Close();
  } else {
    files_.erase(it);
  }
  removed_.insert(std::string(name));
  return tables::kOk;
}

tables::ResultCode OverlayEnv::CreateNewFile(
    std::string_view name, std::uint32_t, std::unique_ptr<tables::File>* file) {
  file->reset();
  tables::FileStatus status;
  const tables::ResultCode r = StatFile(name, &status);
  if (r != tables::kOk) return r;
  if (status.exists) return tables::ResultFromErrno(EEXIST);
  return CreateFile(name, file);
}

tables::ResultCode OverlayEnv::RenameFile(std::string_view from,
                                          std::string_view to) {
  if (from == to) return tables::kOk;
  std::shared_ptr<Bytes> copy;
  const tables::ResultCode r = CopyOf(from, &copy);
  if (r != tables::kOk) return r;
  try {
    files_.insert_or_assign(std::string(to), copy);
    removed_.erase(std::string(to));
    files_.erase(files_.find(from));
    removed_.insert(std::string(from));
  } catch (const std::bad_alloc&) {
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

tables::ResultCode OverlayEnv::SyncDirectoryOf(std::string_view) {
  return tables::kOk;
}

tables::ResultCode OverlayEnv::StatFile(std::string_view name,
                                        tables::FileStatus* status) {
  *status = tables::FileStatus{};
  if (removed_.count(name) != 0 && files_.find(name) == files_.end()) {
    return tables::kOk;
  }
  auto it = files_.find(name);
  // The directory's own entry gives the access bits and links; a copy
  // gives the size, and a name made here is a plain file of one link.
  tables::FileStatus on_disk;
  const tables::ResultCode r = inner_->StatFile(name, &on_disk);
  if (it == files_.end()) {
    *status = on_disk;
    return r;
  }
  if (r == tables::kOk && on_disk.exists) *status = on_disk;
  status->exists = true;
  status->is_regular = true;
  status->is_link = false;
  if (status->links == 0) status->links = 1;
  if (status->mode == 0) status->mode = 0644;
  status->size = it->second->size();
  return tables::kOk;
}

tables::ResultCode OverlayEnv::CreateScratchFile(
    std::unique_ptr<tables::File>* file) {
  file->reset();
  try {
    *file = std::make_unique<MemoryFile>(std::make_shared<Bytes>());
  } catch (const std::bad_alloc&) {
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

const OverlayEnv::Bytes* OverlayEnv::Contents(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second.get();
}

}  // namespace datafiles
