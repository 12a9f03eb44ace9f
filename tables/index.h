// Index files: dBASE III indexes (.NDX), built over an open table.
//
// File layout: 512-byte blocks numbered from 0; the file is
// (next free block) * 512 bytes long. Integers are little-endian.
//   block 0, header: 0 root block (4), 4 next free block (4), 8 zero (4),
//     12 key length (2), 14 keys per block = 504 div entry size (2),
//     16 key type 0 character / 1 numeric (2), 18 entry size (2),
//     20 zero (3), 23 unique flag (1), 24 key expression, zero-filled (100),
//     124 zero (388)
//   blocks 1..: a node: key count (4), then entries packed in key order:
//     child block (4; 0 in a leaf), record number (4; 0 in an inner node),
//     key bytes, and 2 zero bytes for character keys.
//
// The tree is built bottom-up in one pass over the sorted entries; blocks are
// numbered in the order they are first needed.

#ifndef ACCTSETUP_TABLES_INDEX_H_
#define ACCTSETUP_TABLES_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tables/result_code.h"
#include "tables/table.h"

namespace tables {

// Scratch memory owned by the caller for compiling a key expression:
// slot count * kExpressionSlotBytes bytes.
using ExpressionWorkArea = std::span<std::uint8_t>;
inline constexpr std::size_t kExpressionSlotBytes = 277;

// Builds a new index file over records 1 to count of the open table,
// replacing any file of that name. 506 table not open, 514 memory short,
// 515 the expression names a field the table lacks, 517 the expression is
// invalid; on these the index file is left untouched.
ResultCode CreateIndex(const TableHandle& handle, std::string_view index_name,
                       std::string_view key_expression,
                       ExpressionWorkArea work_area, int slot_count,
                       bool unique);

// Rebuilds an existing index file with the key expression and unique flag
// its header holds. 2 when the file is missing, 100 when it holds less than
// 256 bytes; then no new file is made.
ResultCode Reindex(const TableHandle& handle, std::string_view index_name,
                   ExpressionWorkArea work_area, int slot_count);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_H_
