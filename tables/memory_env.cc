/*
 * Keeps each file as a shared Content: the Disk's map holds one share under the name and every
 * open MemoryFile holds another, so bytes, mode and lease state look the same from both. Renaming,
 * exchanging and removing touch only the map. Disk::used is a running tally that whoever changes a
 * Content's size must adjust, because the Content's deleter subtracts its final size. Leases are
 * plain flags in the Content: an open sets the break, the holder polls it, and nothing blocks.
 */
#include "tables/memory_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace tables {

struct MemoryEnv::Content {
  Bytes bytes;
  std::uint32_t mode = 0644;
  // Files of this Env open on it, and whether another program has it open.
  int open_files = 0;
  bool open_elsewhere = false;
  // The File holding a write lease, if one does, and whether an open waits
  // for it.
  const File* lease_holder = nullptr;
  bool lease_broken = false;

  // Another open of the content begins.
  void Opened() {
    // The break stays noted until the holder releases the lease. Without a holder nothing is
    // recorded; TakeWriteLease goes by the open counts instead.
    if (lease_holder != nullptr) lease_broken = true;
  }
};

// The space used is counted over the contents of every file still named or
// still open, so a removed file keeps its bytes until its last File goes.
struct MemoryEnv::Disk {
  bool leases = true;
  std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t used = 0;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<Content>, std::less<>> files;
};

namespace {

using Bytes = MemoryEnv::Bytes;
using Content = MemoryEnv::Content;

// A content whose bytes are taken off the disk's count when the last owner
// lets it go.
std::shared_ptr<Content> NewContent(
    const std::shared_ptr<MemoryEnv::Disk>& disk) {
  // Weak, because the Disk owns its contents through the map: a shared pointer in the deleter
  // would form a cycle and free neither. While the Disk itself is being destroyed, lock gives null
  // and the tally is left alone.
  std::weak_ptr<MemoryEnv::Disk> weak = disk;
  return std::shared_ptr<Content>(new Content, [weak](Content* content) {
    if (auto d = weak.lock()) d->used -= content->bytes.size();
    delete content;
  });
}

class MemoryFile final : public File {
 public:
  MemoryFile(std::shared_ptr<MemoryEnv::Disk> disk,
             std::shared_ptr<Content> content)
      : disk_(std::move(disk)), content_(std::move(content)) {
    // CreateFile, OpenFile and CreateScratchFile all come through here, so this one call makes
    // each of them break a lease held by another File.
    content_->Opened();
    ++content_->open_files;
  }
  ~MemoryFile() override { LetGo(); }

  ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                    std::size_t* bytes_read) override {
    *bytes_read = 0;
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    const Bytes& c = content_->bytes;
    // Reading at or past the end is kOk with no bytes. In a 10-byte file, 5 bytes asked for at
    // offset 8 give 2.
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
    Bytes& c = content_->bytes;
    // The min keeps free at 0 when used is above the capacity, as SetCapacity or SetFile can make
    // it; a bare subtraction would wrap to a huge number.
    const std::uint64_t free = disk_->capacity - std::min(disk_->capacity,
                                                          disk_->used);
    // Bytes that fit: up to the current end, plus what the free space lets
    // the file grow by.
    std::uint64_t end = offset + src.size();
    if (end < offset) return ResultFromErrno(EINVAL);
    bool cut = false;
    // With capacity 100, used 90 and a 40-byte file, 20 bytes at offset 35 would end at 55 and
    // grow it by 15. Only 10 are free, so end becomes 50, 15 bytes are written and the result is
    // kShortWrite.
    if (end > c.size() && end - c.size() > free) {
      end = c.size() + free;
      cut = true;
    }
    // The gap before offset takes space too: if the free bytes do not reach beyond offset, nothing
    // is written and the file does not grow.
    if (end <= offset) return kShortWrite;
    if (end > c.size()) {
      if (end > std::numeric_limits<std::size_t>::max() / 2) {
        return ResultFromErrno(EFBIG);
      }
      try {
        const std::size_t before = c.size();
        // Fills any gap between the old end and offset with zeros. The tally is raised only
        // afterwards, so a failed allocation leaves both bytes and tally as they were.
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
    LetGo();
    return kOk;
  }

  ResultCode TakeWriteLease() override {
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    if (!disk_->leases) return ResultFromErrno(EINVAL);
    // Asking again while holding the lease succeeds but does not clear a pending break.
    if (content_->lease_holder == this) return kOk;
    // This File counts as one of open_files, so more than 1 means another File is open on the
    // content.
    if (content_->open_files > 1 || content_->open_elsewhere ||
        content_->lease_holder != nullptr) {
      return kFileInUse;
    }
    content_->lease_holder = this;
    content_->lease_broken = false;
    return kOk;
  }
  bool LeaseBroken() override {
    return content_ != nullptr && content_->lease_holder == this &&
           content_->lease_broken;
  }
  void ReleaseLease() override {
    if (content_ != nullptr && content_->lease_holder == this) {
      content_->lease_holder = nullptr;
      content_->lease_broken = false;
    }
  }

  ResultCode Size(std::uint64_t* size) override {
    *size = 0;
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    *size = content_->bytes.size();
    return kOk;
  }

  ResultCode Sync() override {
    return content_ == nullptr ? ResultFromErrno(EBADF) : kOk;
  }

  ResultCode Truncate(std::uint64_t size) override {
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    Bytes& c = content_->bytes;
    if (size > c.size()) {
      const std::uint64_t free =
          disk_->capacity - std::min(disk_->capacity, disk_->used);
      // Unlike WriteAt, growth that does not fit is refused whole, with the size unchanged.
      if (size - c.size() > free) return ResultFromErrno(ENOSPC);
      if (size > std::numeric_limits<std::size_t>::max() / 2) {
        return ResultFromErrno(EFBIG);
      }
    }
    const std::size_t before = c.size();
    try {
      c.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return ResultFromErrno(ENOSPC);
    }
    // Taking off the old size before adding the new serves growing and shrinking alike in unsigned
    // arithmetic: used 90, from 40 bytes to 10, gives 60.
    disk_->used = disk_->used - before + c.size();
    return kOk;
  }

  ResultCode SetAccess(std::uint32_t mode, std::uint32_t,
                       std::uint32_t) override {
    if (content_ == nullptr) return ResultFromErrno(EBADF);
    content_->mode = mode & 07777;
    return kOk;
  }

 private:
  // Closes: the lease, if held, goes with the File.
  void LetGo() {
    // A null content_ marks a closed File, so the destructor after Close does nothing. The lease
    // and the count must be settled before reset, which may destroy the Content.
    if (content_ == nullptr) return;
    ReleaseLease();
    --content_->open_files;
    content_.reset();
  }

  // Keeps the Disk alive, so a File still works after its MemoryEnv is destroyed.
  std::shared_ptr<MemoryEnv::Disk> disk_;
  std::shared_ptr<Content> content_;
};

}  // namespace

MemoryEnv::MemoryEnv() : disk_(std::make_shared<Disk>()) {}
MemoryEnv::~MemoryEnv() = default;

void MemoryEnv::SetCapacity(std::uint64_t bytes) { disk_->capacity = bytes; }

void MemoryEnv::SetLeasesAvailable(bool available) {
  disk_->leases = available;
}

void MemoryEnv::SetOpenElsewhere(std::string_view name, bool open) {
  const auto it = disk_->files.find(name);
  if (it == disk_->files.end()) return;
  // Only opening breaks a lease; closing elsewhere later does not withdraw the break.
  if (open) it->second->Opened();
  it->second->open_elsewhere = open;
}

ResultCode MemoryEnv::ExchangeFiles(std::string_view a, std::string_view b) {
  if (!exchange_) return ResultFromErrno(EINVAL);
  const auto first = disk_->files.find(a);
  const auto second = disk_->files.find(b);
  if (first == disk_->files.end() || second == disk_->files.end()) {
    return ResultFromErrno(ENOENT);
  }
  // Only the names trade places. Files already open stay with their Content, and so does a lease,
  // which this does not break.
  std::swap(first->second, second->second);
  return kOk;
}

ResultCode MemoryEnv::CreateFile(std::string_view name,
                                 std::unique_ptr<File>* file) {
  file->reset();
  if (name.empty()) return ResultFromErrno(ENOENT);
  // An existing file is emptied in place, as O_TRUNC does: it keeps its
  // permission bits, and Files open on it see it empty.
  const auto it = disk_->files.find(name);
  std::shared_ptr<Content> content;
  if (it != disk_->files.end()) {
    content = it->second;
    // Taken off while the size is still known; after clear the deleter would subtract 0 and these
    // bytes would count as used for good.
    disk_->used -= content->bytes.size();
    content->bytes.clear();
  } else {
    content = NewContent(disk_);
    disk_->files.emplace(std::string(name), content);
  }
  *file = std::make_unique<MemoryFile>(disk_, std::move(content));
  return kOk;
}

ResultCode MemoryEnv::CreateNewFile(std::string_view name, std::uint32_t mode,
                                    std::unique_ptr<File>* file) {
  file->reset();
  // Tested first because CreateFile would empty an existing file.
  if (disk_->files.find(name) != disk_->files.end()) {
    return ResultFromErrno(EEXIST);
  }
  const ResultCode r = CreateFile(name, file);
  if (r == kOk) disk_->files.find(name)->second->mode = mode & 07777;
  return r;
}

ResultCode MemoryEnv::CreateScratchFile(std::unique_ptr<File>* file) {
  // A content no name refers to: it lives as long as the File.
  *file = std::make_unique<MemoryFile>(disk_, NewContent(disk_));
  return kOk;
}

ResultCode MemoryEnv::RenameFile(std::string_view from, std::string_view to) {
  const auto it = disk_->files.find(from);
  if (it == disk_->files.end()) return ResultFromErrno(ENOENT);
  if (to.empty()) return ResultFromErrno(ENOENT);
  std::shared_ptr<Content> content = it->second;
  // Erasing before inserting lets a file be renamed to its own name: the local share keeps the
  // Content alive and the entry is put back. In the other order the name would be lost.
  disk_->files.erase(it);
  disk_->files.insert_or_assign(std::string(to), std::move(content));
  return kOk;
}

ResultCode MemoryEnv::StatFile(std::string_view name, FileStatus* status) {
  *status = FileStatus{};
  const auto it = disk_->files.find(name);
  // A missing name is not an error here: the result is kOk with a default FileStatus.
  if (it == disk_->files.end()) return kOk;
  status->exists = true;
  status->is_regular = true;
  status->links = 1;
  status->mode = it->second->mode;
  status->size = it->second->bytes.size();
  // One number per content: a name renamed keeps it.
  status->device = 1;
  // The address is unique among contents alive at the same time; once one is freed, a later
  // content may get the same number.
  status->inode = reinterpret_cast<std::uintptr_t>(it->second.get());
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
  std::shared_ptr<Content> content = NewContent(disk_);
  content->bytes.assign(bytes.begin(), bytes.end());
  // Counted without a look at the capacity, so a file can be set up on a disk that is already
  // full.
  disk_->used += content->bytes.size();
  // Replaces the Content rather than emptying it as CreateFile does: Files open on the old one
  // keep its bytes, and no lease is broken.
  disk_->files.insert_or_assign(std::string(name), std::move(content));
}

std::optional<MemoryEnv::Bytes> MemoryEnv::GetFile(
    std::string_view name) const {
  const auto it = disk_->files.find(name);
  if (it == disk_->files.end()) return std::nullopt;
  return it->second->bytes;
}

std::vector<std::string> MemoryEnv::FileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : disk_->files) names.push_back(entry.first);
  return names;
}

}  // namespace tables
