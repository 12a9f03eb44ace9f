/*
 * Converts an IndexHeader to and from the bytes of block 0. ForKey derives the sizes from the key,
 * EncodeTo writes a full block, and DecodeFrom takes the stored values as they are, without
 * recomputing or checking them against each other.
 */
#include "tables/index_format.h"

#include <algorithm>

#include "tables/coding.h"

namespace tables {

namespace {

// Header fields; see index_format.h.
constexpr std::size_t kRootAt = 0;
constexpr std::size_t kNextFreeAt = 4;
constexpr std::size_t kKeyLengthAt = 12;
constexpr std::size_t kKeysPerBlockAt = 14;
constexpr std::size_t kKeyTypeAt = 16;
constexpr std::size_t kEntrySizeAt = 18;
constexpr std::size_t kUniqueAt = 23;
constexpr std::size_t kExpressionAt = 24;
static_assert(kExpressionAt + kMaxExpressionLength <= kIndexHeaderBytes);

}  // namespace

IndexHeader IndexHeader::ForKey(KeyType type, std::size_t key_length,
                                bool unique, std::string_view expression) {
  IndexHeader h;
  // A character key of 10 bytes gives entries of 20 bytes and 504 / 20 = 25 keys per block; a
  // numeric key gives 16 and 31.
  const std::size_t entry_size = IndexEntrySize(type, key_length);
  h.key_length = static_cast<std::uint16_t>(key_length);
  h.keys_per_block = static_cast<std::uint16_t>(KeysPerBlock(entry_size));
  h.key_type = type;
  h.entry_size = static_cast<std::uint16_t>(entry_size);
  h.unique = unique;
  h.expression = expression;
  return h;
}

void IndexHeader::EncodeTo(std::span<std::uint8_t, kIndexBlockSize> block) const {
  // Clearing first zeroes the unnamed bytes and the tail of the expression field, which is how
  // DecodeFrom finds where a shorter expression ends.
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  EncodeFixed32(&block[kRootAt], root_block);
  EncodeFixed32(&block[kNextFreeAt], next_free_block);
  EncodeFixed16(&block[kKeyLengthAt], key_length);
  EncodeFixed16(&block[kKeysPerBlockAt], keys_per_block);
  EncodeFixed16(&block[kKeyTypeAt], key_type == KeyType::kCharacter ? 0 : 1);
  EncodeFixed16(&block[kEntrySizeAt], entry_size);
  block[kUniqueAt] = unique ? 1 : 0;
  std::copy(expression.begin(), expression.end(),
            block.begin() + kExpressionAt);
}

ResultCode IndexHeader::DecodeFrom(std::span<const std::uint8_t> input) {
  // Returns before any field is changed.
  if (input.size() < kIndexHeaderBytes) return kShortRead;
  root_block = DecodeFixed32(&input[kRootAt]);
  next_free_block = DecodeFixed32(&input[kNextFreeAt]);
  key_length = DecodeFixed16(&input[kKeyLengthAt]);
  keys_per_block = DecodeFixed16(&input[kKeysPerBlockAt]);
  key_type = DecodeFixed16(&input[kKeyTypeAt]) == 0 ? KeyType::kCharacter
                                                     : KeyType::kNumeric;
  entry_size = DecodeFixed16(&input[kEntrySizeAt]);
  unique = (input[kUniqueAt] & 1) != 0;
  const char* text = reinterpret_cast<const char*>(&input[kExpressionAt]);
  // The length bound is tested first: an expression that fills its field has no zero byte after
  // it.
  std::size_t length = 0;
  while (length < kMaxExpressionLength && text[length] != 0) ++length;
  // The view points into `input`, so those bytes must outlive the header's use of it.
  expression = std::string_view(text, length);
  return kOk;
}

}  // namespace tables
