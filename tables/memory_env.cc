#include "tables/memory_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace tables {

// The space used is counted over the contents of every file still named or
// still open, so a removed file keeps its bytes until its last File goes.
struct MemoryEnv::Disk {
  std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t used = 0;
  std::map<std::string, std::shared_ptr<Bytes>, std::less<>> files;
};

namespace {

using Bytes = MemoryEnv::Bytes;

// A content whose bytes are taken off the disk's count when the last owner
// lets it go.
std::shared_ptr<Bytes> NewContent(
    const std::shared_ptr<MemoryEnv::Disk>& disk) {
  std::weak_ptr<MemoryEnv::Disk> weak = disk;
  return std::shared_ptr<Bytes>(new Bytes, [weak](Bytes* bytes) {
    if (auto d = weak.lock()) d->used -= bytes->size();
    delete bytes;
  });
}

class MemoryFile final : public File {
 public:
  MemoryFile(std::shared_ptr<MemoryEnv::Disk> disk,
             std::shared_ptr<Bytes> content)
      : disk_(std::move(disk)), content_(std::move(content)) {}

  ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                    std::size_t* bytes_read) override {
    *bytes_read = 0;
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    const Bytes& c = *content_;
    if (offset >= c.size()) return kOk;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(dst.size(), c.size() - offset));
    std::memcpy(dst.data(), c.data() + offset, n);
    *bytes_read = n;
    return kOk;
  }

  ResultCode WriteAt(std::uint64_t offset,
                     std::span<const std::uint8_t> src) override {
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    if (src.empty()) return kOk;
    Bytes& c = *content_;
    const std::uint64_t free = disk_->capacity - std::min(disk_->capacity,
                                                          disk_->used);
    // Bytes that fit: up to the current end, plus what the free space lets
    // the file grow by.
    std::uint64_t end = offset + src.size();
    if (end < offset) return ResultFromErrno(EINVAL);
    bool cut = false;
    if (end > c.size() && end - c.size() > free) {
      end = c.size() + free;
      cut = true;
    }
    if (end <= offset) return kShortWrite;
    if (end > c.size()) {
      if (end > std::numeric_limits<std::size_t>::max() / 2) {
        return ResultFromErrno(EFBIG);
      }
      try {
        const std::size_t before = c.size();
        c.resize(static_cast<std::size_t>(end));
        disk_->used += c.size() - before;
      } catch (const std::bad_alloc&) {
        return ResultFromErrno(ENOSPC);
      }
    }
    std::memcpy(c.data() + offset, src.data(),
                static_cast<std::size_t>(end - offset));
    return cut ? kShortWrite : kOk;
  }

  ResultCode Close() override {
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    content_.reset();
    return kOk;
  }

 private:
  std::shared_ptr<MemoryEnv::Disk> disk_;
  std::shared_ptr<Bytes> content_;
};

}  // namespace

MemoryEnv::MemoryEnv() : disk_(std::make_shared<Disk>()) {}
MemoryEnv::~MemoryEnv() = default;

void MemoryEnv::SetCapacity(std::uint64_t bytes) { disk_->capacity = bytes; }

ResultCode MemoryEnv::CreateFile(std::string_view name,
                                 std::unique_ptr<File>* file) {
  file->reset();
  if (name.empty()) return ResultFromErrno(ENOENT);
  std::shared_ptr<Bytes> content = NewContent(disk_);
  disk_->files.insert_or_assign(std::string(name), content);
  *file = std::make_unique<MemoryFile>(disk_, std::move(content));
  return kOk;
}

ResultCode MemoryEnv::OpenFile(std::string_view name,
                               std::unique_ptr<File>* file) {
  file->reset();
  const auto it = disk_->files.find(name);
  if (it == disk_->files.end()) return ResultFromErrno(ENOENT);
  *file = std::make_unique<MemoryFile>(disk_, it->second);
  return kOk;
}

ResultCode MemoryEnv::RemoveFile(std::string_view name) {
  const auto it = disk_->files.find(name);
  if (it == disk_->files.end()) return ResultFromErrno(ENOENT);
  disk_->files.erase(it);
  return kOk;
}

void MemoryEnv::SetFile(std::string_view name,
                        std::span<const std::uint8_t> bytes) {
  std::shared_ptr<Bytes> content = NewContent(disk_);
  content->assign(bytes.begin(), bytes.end());
  disk_->used += content->size();
  disk_->files.insert_or_assign(std::string(name), std::move(content));
}

std::optional<MemoryEnv::Bytes> MemoryEnv::GetFile(
    std::string_view name) const {
  const auto it = disk_->files.find(name);
  if (it == disk_->files.end()) return std::nullopt;
  return *it->second;
}

std::vector<std::string> MemoryEnv::FileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : disk_->files) names.push_back(entry.first);
  return names;
}

}  // namespace tables
