// The batch of an index build: how many entries it sorts in memory at once
// and the taking of that memory (the budget is stated in tables/index.h).

#ifndef ACCTSETUP_TABLES_INDEX_BATCH_H_
#define ACCTSETUP_TABLES_INDEX_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tables/env.h"
#include "tables/index_sort.h"
#include "tables/result_code.h"

namespace tables {

// Entries a batch may hold: no more than `records` (one at least) nor
// `limit` (0: no limit), nor what a quarter of the Env's free memory less
// the reserve and `other_bytes` (the build's other buffers) can take, but
// one when what is left holds one. 0 when not even one entry fits.
std::size_t BatchEntriesFor(Env* env, const EntryLayout& layout,
                            std::uint64_t records, std::uint64_t other_bytes,
                            std::size_t limit);

// Makes *sorter with a batch of `entries` (one at least): memory the host
// then refuses (a limit the free memory could not show) halves the batch,
// again and again, down to one entry; a smaller batch only means more run
// files. kOutOfMemory, *sorter empty, when not even one entry can be had.
ResultCode MakeSorter(Env* env, const EntryLayout& layout,
                      std::size_t entries, std::size_t merge_fan_in,
                      std::optional<EntrySorter>* sorter);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_BATCH_H_
