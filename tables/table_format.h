// The table file layout (.DBF), stated once for the files that write and
// read it. Internal to the library.
//
// Integers are little-endian and unsigned.
//
// The header, kHeaderSize bytes at offset 0 (TableHeader):
//   0  version: 0x03, or 0x83 when a field has type M (0 while being created)
//   1  last-update date: year - 1900 (low 8 bits), 2 month, 3 day
//   4  record count (4)
//   8  header length (2): offset of record 1, 32 * fields + 33 as written
//   10 record length (2): 1 + the sum of the field lengths
//   12 reserved (20): zero as written, kept as they are when rewritten
// One kDescriptorSize-byte field descriptor per field from offset 32:
//   0  name (up to 10 characters, zero-filled to 11 bytes)
//   11 type letter
//   12 zero (4)
//   16 length (1)
//   17 decimal places (1)
//   18 zero (14)
// The terminator 0x0D, then the records, record-length bytes each: byte 0
// is the deletion flag (' ' live, '*' deleted), the fields follow with no
// separators. Five end bytes 0x1A follow the last record.

#ifndef ACCTSETUP_TABLES_TABLE_FORMAT_H_
#define ACCTSETUP_TABLES_TABLE_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tables::format {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kDescriptorSize = 32;

// The record count field, for the writes and reads that touch it alone.
inline constexpr std::size_t kCountOffset = 4;
inline constexpr std::size_t kCountBytes = 4;
inline constexpr std::size_t kReservedOffset = 12;
inline constexpr std::size_t kReservedBytes = kHeaderSize - kReservedOffset;

inline constexpr std::uint8_t kVersionPlain = 0x03;
inline constexpr std::uint8_t kVersionWithMemo = 0x83;
// Stays in byte 0 until the final header write of a creation.
inline constexpr std::uint8_t kVersionUnfinished = 0x00;

// Descriptor fields.
inline constexpr std::size_t kNameBytes = 11;  // 10 characters + a zero
inline constexpr std::size_t kTypeOffset = 11;
inline constexpr std::size_t kLengthOffset = 16;
inline constexpr std::size_t kDecimalsOffset = 17;

inline constexpr std::uint8_t kTerminator = 0x0D;
inline constexpr std::uint8_t kEndByte = 0x1A;
inline constexpr std::size_t kEndByteCount = 5;

// Record flag byte.
inline constexpr std::uint8_t kLiveFlag = ' ';
inline constexpr std::uint8_t kDeletedFlag = '*';

// The header's fields as stored; a header decoded and encoded again gives
// the same kHeaderSize bytes.
struct TableHeader {
  std::uint8_t version = kVersionUnfinished;
  std::uint8_t year = 0;  // year - 1900, low 8 bits
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint32_t record_count = 0;
  std::uint16_t header_length = 0;
  std::uint16_t record_length = 0;
  std::array<std::uint8_t, kReservedBytes> reserved{};

  // Whether the version byte names a table this library reads: 0x03 with or
  // without the memo bit.
  bool IsTableVersion() const { return (version & 0x7F) == kVersionPlain; }

  // Writes every byte of `out`.
  void EncodeTo(std::span<std::uint8_t, kHeaderSize> out) const;
  // Takes every field as stored, checking none.
  void DecodeFrom(std::span<const std::uint8_t, kHeaderSize> in);

  bool operator==(const TableHeader&) const = default;
};

// The record count field's bytes, the header's own coding of them.
void EncodeRecordCount(std::uint32_t count,
                       std::span<std::uint8_t, kCountBytes> out);
std::uint32_t DecodeRecordCount(std::span<const std::uint8_t, kCountBytes> in);

inline bool IsFieldType(char type) {
  return type == 'C' || type == 'D' || type == 'L' || type == 'M' ||
         type == 'N';
}

}  // namespace tables::format

#endif  // ACCTSETUP_TABLES_TABLE_FORMAT_H_
