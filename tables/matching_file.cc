/*
 * Routes every call by the state kept in destination_ and status_: comparing, destination open, or
 * opening failed. Diverge makes the move out of comparing, and no method moves back. Of the calls,
 * only WriteAt and ReadAt look at the old file, WriteAt through OldHolds.
 */
#include "tables/matching_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tables {

bool MatchingFile::OldHolds(std::uint64_t offset,
                            std::span<const std::uint8_t> src) {
  // Subtracting after the first test cannot wrap, where offset + src.size() could: with old_size_
  // 100, offset 90 and 20 bytes, 20 > 10 gives false.
  if (offset > old_size_ || src.size() > old_size_ - offset) return false;
  if (buffer_.empty()) {
    try {
      buffer_.resize(kMatchReadBytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  while (!src.empty()) {
    const std::size_t n = std::min(src.size(), buffer_.size());
    std::size_t got = 0;
    if (old_->ReadAt(offset, std::span(buffer_).first(n), &got) != kOk ||
        got != n || std::memcmp(buffer_.data(), src.data(), n) != 0) {
      return false;
    }
    offset += n;
    src = src.subspan(n);
  }
  return true;
}

ResultCode MatchingFile::Diverge() {
  if (destination_ != nullptr || status_ != kOk) return status_;
  // Cleared first because the opener may close the old file; if the opening fails, ReadAt returns
  // status_ before it would reach old_.
  old_ = nullptr;
  File* destination = nullptr;
  status_ = opener_(reached_, &destination);
  if (status_ == kOk) destination_ = destination;
  return status_;
}

ResultCode MatchingFile::WriteAt(std::uint64_t offset,
                                 std::span<const std::uint8_t> src) {
  if (matching()) {
    if (OldHolds(offset, src)) {
      reached_ = std::max(reached_, offset + src.size());
      return kOk;
    }
    // reached_ does not yet count this write, so the opener hears only the end of the earlier,
    // matching ones. The whole of src then goes to the destination, including leading bytes that
    // compared equal.
    const ResultCode r = Diverge();
    if (r != kOk) return r;
  }
  if (status_ != kOk) return status_;
  return destination_->WriteAt(offset, src);
}

ResultCode MatchingFile::ReadAt(std::uint64_t offset,
                                std::span<std::uint8_t> dst,
                                std::size_t* bytes_read) {
  if (status_ != kOk) {
    *bytes_read = 0;
    return status_;
  }
  if (destination_ != nullptr) {
    return destination_->ReadAt(offset, dst, bytes_read);
  }
  return old_->ReadAt(offset, dst, bytes_read);
}

ResultCode MatchingFile::Sync() {
  if (status_ != kOk) return status_;
  return destination_ != nullptr ? destination_->Sync() : kOk;
}

ResultCode MatchingFile::Close() {
  if (status_ != kOk) return status_;
  return destination_ != nullptr ? destination_->Close() : kOk;
}

ResultCode MatchingFile::Size(std::uint64_t* size) {
  if (status_ != kOk) return status_;
  if (destination_ != nullptr) return destination_->Size(size);
  *size = reached_;
  return kOk;
}

ResultCode MatchingFile::Truncate(std::uint64_t size) {
  const ResultCode r = Diverge();
  if (r != kOk) return r;
  return destination_->Truncate(size);
}

ResultCode MatchingFile::SetAccess(std::uint32_t mode, std::uint32_t owner,
                                   std::uint32_t group) {
  const ResultCode r = Diverge();
  if (r != kOk) return r;
  return destination_->SetAccess(mode, owner, group);
}

}  // namespace tables
