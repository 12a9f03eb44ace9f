// Encoding and decoding of fixed-width unsigned integers. Every multi-byte
// integer of the table and index files goes through the little-endian
// functions; the big-endian ones give the byte strings whose plain byte
// order (memcmp) is the order of the numbers, as the index sorter needs.

#ifndef ACCTSETUP_TABLES_CODING_H_
#define ACCTSETUP_TABLES_CODING_H_

#include <cstdint>

namespace tables {

inline void EncodeFixed16(std::uint8_t* dst, std::uint16_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void EncodeFixed32(std::uint8_t* dst, std::uint32_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
  dst[2] = static_cast<std::uint8_t>(value >> 16);
  dst[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void EncodeFixed64(std::uint8_t* dst, std::uint64_t value) {
  EncodeFixed32(dst, static_cast<std::uint32_t>(value));
  EncodeFixed32(dst + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint16_t DecodeFixed16(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(src[0] | (src[1] << 8));
}

inline std::uint32_t DecodeFixed32(const std::uint8_t* src) {
  return static_cast<std::uint32_t>(src[0]) |
         (static_cast<std::uint32_t>(src[1]) << 8) |
         (static_cast<std::uint32_t>(src[2]) << 16) |
         (static_cast<std::uint32_t>(src[3]) << 24);
}

inline std::uint64_t DecodeFixed64(const std::uint8_t* src) {
  return static_cast<std::uint64_t>(DecodeFixed32(src)) |
         (static_cast<std::uint64_t>(DecodeFixed32(src + 4)) << 32);
}

inline void EncodeBigEndian32(std::uint8_t* dst, std::uint32_t value) {
  dst[0] = static_cast<std::uint8_t>(value >> 24);
  dst[1] = static_cast<std::uint8_t>(value >> 16);
  dst[2] = static_cast<std::uint8_t>(value >> 8);
  dst[3] = static_cast<std::uint8_t>(value);
}

inline void EncodeBigEndian64(std::uint8_t* dst, std::uint64_t value) {
  EncodeBigEndian32(dst, static_cast<std::uint32_t>(value >> 32));
  EncodeBigEndian32(dst + 4, static_cast<std::uint32_t>(value));
}

inline std::uint32_t DecodeBigEndian32(const std::uint8_t* src) {
  return (static_cast<std::uint32_t>(src[0]) << 24) |
         (static_cast<std::uint32_t>(src[1]) << 16) |
         (static_cast<std::uint32_t>(src[2]) << 8) |
         static_cast<std::uint32_t>(src[3]);
}

inline std::uint64_t DecodeBigEndian64(const std::uint8_t* src) {
  return (static_cast<std::uint64_t>(DecodeBigEndian32(src)) << 32) |
         DecodeBigEndian32(src + 4);
}

}  // namespace tables

#endif  // ACCTSETUP_TABLES_CODING_H_
