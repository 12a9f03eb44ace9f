#include "datafiles/overlay_env.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace datafiles {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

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

bool OverlayEnv::InMemory(std::string_view name) {
  tables::FileStatus status;
  return memory_.StatFile(name, &status) == tables::kOk && status.exists;
}

tables::ResultCode OverlayEnv::Materialize(std::string_view name) {
  if (InMemory(name)) return tables::kOk;
  if (gone_.count(name) != 0) return tables::ResultFromErrno(ENOENT);
  try {
    Bytes bytes;
    const tables::ResultCode r = ReadWholeFile(inner_, name, &bytes);
    if (r != tables::kOk) return r;
    memory_.SetFile(name, bytes);
  } catch (const std::bad_alloc&) {
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

tables::ResultCode OverlayEnv::CreateFile(std::string_view name,
                                          std::unique_ptr<tables::File>* file) {
  if (auto it = gone_.find(name); it != gone_.end()) gone_.erase(it);
  return memory_.CreateFile(name, file);
}

tables::ResultCode OverlayEnv::OpenFile(std::string_view name,
                                        std::unique_ptr<tables::File>* file) {
  file->reset();
  const tables::ResultCode r = Materialize(name);
  if (r != tables::kOk) return r;
  return memory_.OpenFile(name, file);
}

tables::ResultCode OverlayEnv::OpenFileForReading(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  return OpenFile(name, file);
}

tables::ResultCode OverlayEnv::RemoveFile(std::string_view name) {
  if (InMemory(name)) {
    memory_.RemoveFile(name);
  } else {
    // A file only the directory holds: a run would remove it there.
    tables::FileStatus status;
    const tables::ResultCode r = StatFile(name, &status);
    if (r != tables::kOk) return r;
    if (!status.exists) return tables::ResultFromErrno(ENOENT);
  }
  gone_.insert(std::string(name));
  return tables::kOk;
}

tables::ResultCode OverlayEnv::CreateNewFile(
    std::string_view name, std::uint32_t mode,
    std::unique_ptr<tables::File>* file) {
  file->reset();
  tables::FileStatus status;
  const tables::ResultCode r = StatFile(name, &status);
  if (r != tables::kOk) return r;
  if (status.exists) return tables::ResultFromErrno(EEXIST);
  if (auto it = gone_.find(name); it != gone_.end()) gone_.erase(it);
  return memory_.CreateNewFile(name, mode, file);
}

tables::ResultCode OverlayEnv::RenameFile(std::string_view from,
                                          std::string_view to) {
  if (from == to) return tables::kOk;
  tables::ResultCode r = Materialize(from);
  if (r != tables::kOk) return r;
  r = memory_.RenameFile(from, to);
  if (r != tables::kOk) return r;
  gone_.insert(std::string(from));
  if (auto it = gone_.find(to); it != gone_.end()) gone_.erase(it);
  return tables::kOk;
}

tables::ResultCode OverlayEnv::StatFile(std::string_view name,
                                        tables::FileStatus* status) {
  if (InMemory(name)) return memory_.StatFile(name, status);
  *status = tables::FileStatus{};
  if (gone_.count(name) != 0) return tables::kOk;
  return inner_->StatFile(name, status);
}

}  // namespace datafiles
