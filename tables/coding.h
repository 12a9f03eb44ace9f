// Encoding and decoding of fixed-width unsigned integers. Every multi-byte
// integer of the table and index files goes through the little-endian
// functions; the big-endian ones give the byte strings whose plain byte
// order (memcmp) is the order of the numbers, as the index sorter needs.
//
// On a little-endian host a value is copied whole (and byte-swapped for the
// big-endian forms); elsewhere it is written byte by byte.

#ifndef ACCTSETUP_TABLES_CODING_H_
#define ACCTSETUP_TABLES_CODING_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace tables {

namespace coding_internal {

inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
inline std::uint32_t ByteSwap32(std::uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap32(v);
#else
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}

// Without the builtin, each half is swapped and the halves change places: in 0x1122334455667788
// the low half becomes the high 0x88776655, and the high half the low 0x44332211.
inline std::uint64_t ByteSwap64(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#else
  return (static_cast<std::uint64_t>(ByteSwap32(static_cast<std::uint32_t>(v))) << 32) |
         ByteSwap32(static_cast<std::uint32_t>(v >> 32));
#endif
}

}  // namespace coding_internal

// Low byte first on any host: 0x1234 is stored as 34 12. dst must have room for two bytes.
inline void EncodeFixed16(std::uint8_t* dst, std::uint16_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void EncodeFixed32(std::uint8_t* dst, std::uint32_t value) {
  if constexpr (coding_internal::kLittleEndianHost) {
    // memcpy lets dst have any alignment; the caller provides four writable bytes.
    std::memcpy(dst, &value, sizeof value);
  } else {
    dst[0] = static_cast<std::uint8_t>(value);
    dst[1] = static_cast<std::uint8_t>(value >> 8);
    dst[2] = static_cast<std::uint8_t>(value >> 16);
    dst[3] = static_cast<std::uint8_t>(value >> 24);
  }
}

inline void EncodeFixed64(std::uint8_t* dst, std::uint64_t value) {
  if constexpr (coding_internal::kLittleEndianHost) {
    std::memcpy(dst, &value, sizeof value);
  } else {
    // The low half goes first, so that all eight bytes run from lowest to highest.
    EncodeFixed32(dst, static_cast<std::uint32_t>(value));
    EncodeFixed32(dst + 4, static_cast<std::uint32_t>(value >> 32));
  }
}

inline std::uint16_t DecodeFixed16(const std::uint8_t* src) {
  // The bytes are promoted to int before the shift, so the largest result, 0xFFFF, fits.
  return static_cast<std::uint16_t>(src[0] | (src[1] << 8));
}

inline std::uint32_t DecodeFixed32(const std::uint8_t* src) {
  if constexpr (coding_internal::kLittleEndianHost) {
    std::uint32_t value;
    // Copied rather than read through a cast pointer, since src may be unaligned within a record.
    std::memcpy(&value, src, sizeof value);
    return value;
  } else {
    // Each byte is widened to unsigned before its shift: as a signed int, 0x80 << 24 would not
    // fit.
    return static_cast<std::uint32_t>(src[0]) |
           (static_cast<std::uint32_t>(src[1]) << 8) |
           (static_cast<std::uint32_t>(src[2]) << 16) |
           (static_cast<std::uint32_t>(src[3]) << 24);
  }
}

inline std::uint64_t DecodeFixed64(const std::uint8_t* src) {
  if constexpr (coding_internal::kLittleEndianHost) {
    std::uint64_t value;
    std::memcpy(&value, src, sizeof value);
    return value;
  } else {
    // The upper half is widened first, because shifting a 32-bit value by 32 is undefined.
    return static_cast<std::uint64_t>(DecodeFixed32(src)) |
           (static_cast<std::uint64_t>(DecodeFixed32(src + 4)) << 32);
  }
}

// Swapping and then storing low byte first puts the high byte in front: 1 gives 00 00 00 01 and
// 256 gives 00 00 01 00, so memcmp places 1 before 256. In little-endian form, 01 00 00 00 would
// sort after 00 01 00 00.
inline void EncodeBigEndian32(std::uint8_t* dst, std::uint32_t value) {
  if constexpr (coding_internal::kLittleEndianHost) {
    EncodeFixed32(dst, coding_internal::ByteSwap32(value));
  } else {
    std::memcpy(dst, &value, sizeof value);
  }
}

inline void EncodeBigEndian64(std::uint8_t* dst, std::uint64_t value) {
  if constexpr (coding_internal::kLittleEndianHost) {
    EncodeFixed64(dst, coding_internal::ByteSwap64(value));
  } else {
    // The host's own order already has the high byte first, so no swap is needed.
    std::memcpy(dst, &value, sizeof value);
  }
}

// Undoes EncodeBigEndian32: 00 00 01 00 is first read as 0x00010000, and the swap makes it
// 0x00000100, which is 256.
inline std::uint32_t DecodeBigEndian32(const std::uint8_t* src) {
  if constexpr (coding_internal::kLittleEndianHost) {
    return coding_internal::ByteSwap32(DecodeFixed32(src));
  } else {
    std::uint32_t value;
    std::memcpy(&value, src, sizeof value);
    return value;
  }
}

// Reads eight bytes, the inverse of EncodeBigEndian64; src needs no alignment.
inline std::uint64_t DecodeBigEndian64(const std::uint8_t* src) {
  if constexpr (coding_internal::kLittleEndianHost) {
    return coding_internal::ByteSwap64(DecodeFixed64(src));
  } else {
    std::uint64_t value;
    std::memcpy(&value, src, sizeof value);
    return value;
  }
}

}  // namespace tables

#endif  // ACCTSETUP_TABLES_CODING_H_
