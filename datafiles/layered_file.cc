#include "datafiles/layered_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace datafiles {

tables::ResultCode LayeredContent::Read(std::uint64_t offset,
                                        std::span<std::uint8_t> dst,
                                        std::size_t* bytes_read) {
  *bytes_read = 0;
  if (offset >= size) return tables::kOk;
  const std::uint64_t end =
      offset + std::min<std::uint64_t>(dst.size(), size - offset);
  std::uint64_t at = offset;
  while (at < end) {
    std::uint8_t* out = dst.data() + (at - offset);
    auto next = written.upper_bound(at);
    const bool inside = next != written.begin() && std::prev(next)->second > at;
    if (inside) {
      const std::uint64_t stop = std::min(end, std::prev(next)->second);
      std::size_t got = 0;
      const tables::ResultCode r = scratch->ReadAt(
          at, std::span(out, static_cast<std::size_t>(stop - at)), &got);
      if (r != tables::kOk || got != stop - at) {
        failed = true;
        return r != tables::kOk ? r : tables::kShortRead;
      }
      at = stop;
      continue;
    }
    const std::uint64_t stop =
        next == written.end() ? end : std::min(end, next->first);
    const std::uint64_t from_base =
        at < base_size ? std::min(stop, base_size) - at : 0;
    std::size_t got = 0;
    if (from_base > 0) {
      const tables::ResultCode r = base->ReadAt(
          at, std::span(out, static_cast<std::size_t>(from_base)), &got);
      if (r != tables::kOk) return r;
    }
    // What the directory's file no longer holds, or never held, is zeros.
    std::memset(out + got, 0, static_cast<std::size_t>(stop - at - got));
    at = stop;
  }
  *bytes_read = static_cast<std::size_t>(end - offset);
  return tables::kOk;
}

tables::ResultCode LayeredContent::Write(std::uint64_t offset,
                                         std::span<const std::uint8_t> src) {
  if (src.empty()) return tables::kOk;
  if (scratch == nullptr) {
    const tables::ResultCode r = scratch_env->CreateScratchFile(&scratch);
    if (r != tables::kOk) {
      failed = true;
      return r;
    }
  }
  const tables::ResultCode r = scratch->WriteAt(offset, src);
  if (r != tables::kOk) {
    failed = true;
    return r;
  }
  std::uint64_t start = offset;
  std::uint64_t stop = offset + src.size();
  // Ranges that overlap or touch the new one merge into it.
  auto it = written.upper_bound(start);
  if (it != written.begin() && std::prev(it)->second >= start) --it;
  while (it != written.end() && it->first <= stop) {
    start = std::min(start, it->first);
    stop = std::max(stop, it->second);
    it = written.erase(it);
  }
  written.emplace(start, stop);
  size = std::max(size, offset + src.size());
  return tables::kOk;
}

tables::ResultCode LayeredContent::Truncate(std::uint64_t new_size) {
  if (new_size < size) {
    base_size = std::min(base_size, new_size);
    auto it = written.lower_bound(new_size);
    written.erase(it, written.end());
    if (!written.empty() && written.rbegin()->second > new_size) {
      written.rbegin()->second = new_size;
    }
  }
  size = new_size;
  return tables::kOk;
}

}  // namespace datafiles
