/*
 * Sizes an index build's in-memory batch and then takes the memory for it. BatchEntriesFor only
 * computes a count from an estimate; MakeSorter does the allocating and corrects an estimate that
 * proves too high.
 */
#include "tables/index_batch.h"

#include <algorithm>

namespace tables {

namespace {

// Free memory a batch leaves untouched for the rest of the program.
constexpr std::uint64_t kMemoryReserve = 30720;
// A batch takes at most this share of the free memory beyond the reserve.
constexpr std::uint64_t kBatchShareOfFreeMemory = 4;  // a quarter

}  // namespace

std::size_t BatchEntriesFor(Env* env, const EntryLayout& layout,
                            std::uint64_t records, std::uint64_t other_bytes,
                            std::size_t limit) {
  std::uint64_t entries = std::max<std::uint64_t>(records, 1);
  if (limit != 0) entries = std::min<std::uint64_t>(entries, limit);
  const std::uint64_t free_memory = env->FreeMemory();
  if (free_memory == Env::kFreeMemoryUnknown)
    return static_cast<std::size_t>(entries);
  const std::uint64_t taken = kMemoryReserve + other_bytes;
  // Tested before subtracting, as the unsigned difference would wrap.
  if (free_memory <= taken) return 0;
  const std::uint64_t left = free_memory - taken;
  const std::uint64_t per_entry = EntrySorter::BatchBytesPerEntry(layout);
  if (left < per_entry) return 0;
  // With 60,000 bytes left and 20 per entry, a quarter is 15,000 bytes, or 750 entries. With 30
  // left the division gives 0, raised to the one entry known to fit.
  const std::uint64_t fit =
      std::max<std::uint64_t>(1, left / kBatchShareOfFreeMemory / per_entry);
  return static_cast<std::size_t>(std::min(entries, fit));
}

ResultCode MakeSorter(Env* env, const EntryLayout& layout,
                      std::size_t entries, std::size_t merge_fan_in,
                      std::optional<EntrySorter>* sorter) {
  entries = std::max<std::size_t>(entries, 1);
  for (;;) {
    sorter->emplace(env, layout, SortOptions{entries, merge_fan_in});
    const ResultCode r = (*sorter)->Init();
    if (r == kOk) return r;
    sorter->reset();
    if (r != kOutOfMemory || entries == 1) return r;
    // Integer halving from any count above 1 reaches 1 (7, 3, 1), so the loop ends.
    entries /= 2;
  }
}

}  // namespace tables
