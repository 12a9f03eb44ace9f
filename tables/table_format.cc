/*
 * Converts a table header between its in-memory fields and its 32 stored bytes. Encoding and
 * decoding share one set of offsets, so a change to the layout reaches both directions together.
 * The record count passes through its own pair of functions, which lets a caller read or rewrite
 * those four bytes without touching the rest of the header.
 */
#include "tables/table_format.h"

#include <algorithm>

#include "tables/coding.h"

namespace tables::format {

namespace {

// Header fields; see table_format.h.
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kYearAt = 1;
constexpr std::size_t kMonthAt = 2;
constexpr std::size_t kDayAt = 3;
constexpr std::size_t kHeaderLengthAt = 8;
constexpr std::size_t kRecordLengthAt = 10;
// The count fills bytes 4 to 7, just before the header length at 8; the record length fills 10 and
// 11, just before the reserved bytes at 12.
static_assert(kCountOffset + kCountBytes <= kHeaderLengthAt);
static_assert(kRecordLengthAt + 2 == kReservedOffset);

}  // namespace

void EncodeRecordCount(std::uint32_t count,
                       std::span<std::uint8_t, kCountBytes> out) {
  EncodeFixed32(out.data(), count);
}

std::uint32_t DecodeRecordCount(std::span<const std::uint8_t, kCountBytes> in) {
  return DecodeFixed32(in.data());
}

void TableHeader::EncodeTo(std::span<std::uint8_t, kHeaderSize> out) const {
  out[kVersionAt] = version;
  out[kYearAt] = year;
  out[kMonthAt] = month;
  out[kDayAt] = day;
  EncodeRecordCount(record_count, out.subspan<kCountOffset, kCountBytes>());
  EncodeFixed16(&out[kHeaderLengthAt], header_length);
  EncodeFixed16(&out[kRecordLengthAt], record_length);
  std::copy(reserved.begin(), reserved.end(), out.begin() + kReservedOffset);
}

void TableHeader::DecodeFrom(std::span<const std::uint8_t, kHeaderSize> in) {
  version = in[kVersionAt];
  year = in[kYearAt];
  month = in[kMonthAt];
  day = in[kDayAt];
  record_count = DecodeRecordCount(in.subspan<kCountOffset, kCountBytes>());
  header_length = DecodeFixed16(&in[kHeaderLengthAt]);
  record_length = DecodeFixed16(&in[kRecordLengthAt]);
  std::copy_n(in.begin() + kReservedOffset, kReservedBytes, reserved.begin());
}

}  // namespace tables::format
