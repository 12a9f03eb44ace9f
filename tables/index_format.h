// The index file layout (.NDX), stated once for the files that write and
// read it. Internal to the library.
//
// The file is a sequence of kIndexBlockSize-byte blocks numbered from 0;
// block b starts at b * kIndexBlockSize, and the file is (next free block)
// blocks long. Integers are little-endian and unsigned; every byte not named
// here is 0.
//
// Block 0, the header (IndexHeader):
//   0   root block (4)
//   4   next free block (4): the number of blocks in the file
//   8   zero (4)
//   12  key length (2): key bytes in each entry
//   14  keys per block (2): kNodePayloadBytes div entry size
//   16  key type (2): 0 character, 1 numeric
//   18  entry size (2): key length + 10 for character keys, 16 for numeric
//   20  zero (3)
//   23  unique flag (1): only bit 0 counts
//   24  key expression (100): its characters, zero-filled
//   124 zero (388)
//
// Blocks 1 and up, one node each:
//   0   key count (4)
//   4   the entries, entry size bytes each, packed in key order:
//         0 child block (4; 0 in a leaf)
//         4 record number (4; 0 in an inner node)
//         8 key bytes (key length), and for character keys 2 zero bytes
//   the rest of the block is 0.
// A leaf holds `count` entries, at most K (keys per block). An inner node
// holds count + 1 child pointers, at most K + 1; in one that took K + 1,
// entry K + 1 is its 4-byte child field alone. A count, K entries and that
// child field always end within kNodePayloadBytes.

#ifndef ACCTSETUP_TABLES_INDEX_FORMAT_H_
#define ACCTSETUP_TABLES_INDEX_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tables/key_expression.h"
#include "tables/result_code.h"

namespace tables {

inline constexpr std::size_t kIndexBlockSize = 512;

// Node fields.
inline constexpr std::size_t kNodeCountAt = 0;
inline constexpr std::size_t kNodeEntriesAt = 4;
inline constexpr std::size_t kNodePayloadBytes = 504;

// Entry fields.
inline constexpr std::size_t kEntryChildAt = 0;
inline constexpr std::size_t kEntryRecordAt = 4;
inline constexpr std::size_t kEntryKeyAt = 8;

// Bytes of one entry for a key of this type and length.
inline constexpr std::size_t IndexEntrySize(KeyType type,
                                            std::size_t key_length) {
  return type == KeyType::kCharacter ? key_length + 10 : 16;
}

// K: entries a leaf holds at most.
inline constexpr std::size_t KeysPerBlock(std::size_t entry_size) {
  return kNodePayloadBytes / entry_size;
}

// Bytes of block 0 that hold every header field: all Reindex reads of an
// old file.
inline constexpr std::size_t kIndexHeaderBytes = 256;

struct IndexHeader {
  std::uint32_t root_block = 1;
  std::uint32_t next_free_block = 2;
  std::uint16_t key_length = 0;
  std::uint16_t keys_per_block = 0;
  KeyType key_type = KeyType::kCharacter;
  std::uint16_t entry_size = 0;
  bool unique = false;
  // At most kMaxExpressionLength characters; for a decoded header it points
  // into the bytes it was decoded from.
  std::string_view expression;

  // The header of a new index, before its tree is written: root block 1,
  // next free block 2, the sizes that follow from the key.
  // REQUIRES: key_length is at most kMaxKeyLength.
  static IndexHeader ForKey(KeyType type, std::size_t key_length, bool unique,
                            std::string_view expression);

  // Fills the whole of block 0.
  // REQUIRES: expression holds at most kMaxExpressionLength characters.
  void EncodeTo(std::span<std::uint8_t, kIndexBlockSize> block) const;

  // Reads the fields from the first kIndexHeaderBytes bytes of block 0: the
  // expression up to its first zero byte or the end of its field, the unique
  // flag from bit 0. kShortRead when fewer bytes are given.
  ResultCode DecodeFrom(std::span<const std::uint8_t> input);
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_FORMAT_H_
