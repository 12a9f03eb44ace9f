// Byte positions and constants of the table file layout, shared by the
// files that implement the table operations. Internal to the library.

#ifndef ACCTSETUP_TABLES_TABLE_FORMAT_H_
#define ACCTSETUP_TABLES_TABLE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace tables::format {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kDescriptorSize = 32;

// Header fields.
inline constexpr std::size_t kVersionOffset = 0;
inline constexpr std::size_t kYearOffset = 1;
inline constexpr std::size_t kMonthOffset = 2;
inline constexpr std::size_t kDayOffset = 3;
inline constexpr std::size_t kCountOffset = 4;
inline constexpr std::size_t kHeaderLengthOffset = 8;
inline constexpr std::size_t kRecordLengthOffset = 10;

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

inline bool IsFieldType(char type) {
  return type == 'C' || type == 'D' || type == 'L' || type == 'M' ||
         type == 'N';
}

}  // namespace tables::format

#endif  // ACCTSETUP_TABLES_TABLE_FORMAT_H_
