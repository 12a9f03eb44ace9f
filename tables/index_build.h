// Index builds with their limits given by the caller: the same operations
// as CreateIndex and Reindex (tables/index.h), for tests that need small
// batches or a small merge fan-in to reach run files and merge passes with
// small tables.
//
// A build, in order: the table must be open (kNotOpen); the buffer for
// reading records is taken (kOutOfMemory); the key expression is compiled
// into the work area (kNoSuchField, kBadExpression); the batch is sized
// from the free memory less a reserve of 30,720 bytes and taken
// (kOutOfMemory when not even one entry fits or the memory cannot be had).
// Up to here the index file is untouched. Then the file is
// created with its header (root block 1, next free block 2) and an empty
// leaf at block 1; the table's records are read front to back from the end
// of its header, whole records per read, and each gives one entry; the
// entries are ordered (in memory, or through run files) and the tree is
// written; last the header's root and next free block are set. A table file
// that ends before the records its count promises gives kShortRead, with the
// index file left holding the header and the empty leaf. Any failure leaves
// no run file behind.

#ifndef ACCTSETUP_TABLES_INDEX_BUILD_H_
#define ACCTSETUP_TABLES_INDEX_BUILD_H_

#include <cstddef>
#include <string_view>

#include "tables/index.h"
#include "tables/index_sort.h"

namespace tables {

// Largest read of the table file.
inline constexpr std::size_t kMaxTableReadBytes = 20480;

struct IndexBuildOptions {
  // Entries sorted in memory at once; 1..kMaxBatchEntries.
  std::size_t batch_entries = kMaxBatchEntries;
  // Runs one merge takes at most; 2..kMaxMergeFanIn.
  std::size_t merge_fan_in = kMaxMergeFanIn;
  // Bytes of the table file read at once, rounded down to whole records
  // (one record at least).
  std::size_t read_bytes = kMaxTableReadBytes;
};

ResultCode CreateIndex(const TableHandle& handle, std::string_view index_name,
                       std::string_view key_expression,
                       ExpressionWorkArea work_area, int slot_count,
                       bool unique, const IndexBuildOptions& options);

ResultCode Reindex(const TableHandle& handle, std::string_view index_name,
                   ExpressionWorkArea work_area, int slot_count,
                   const IndexBuildOptions& options);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_BUILD_H_
