// Fixtures shared by the table tests: the two-field ACCTNO/DESC table, its
// expected bytes written out by hand, and record builders.

#ifndef ACCTSETUP_TESTING_TABLE_TEST_UTIL_H_
#define ACCTSETUP_TESTING_TABLE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/table.h"
#include "tables/table_format.h"
#include "testing/files.h"

namespace testing_support {

// ACCTNO C 3 and DESC C 30: header length 97, record length 34.
inline tables::FieldDefList AcctnoDescFields() {
  tables::FieldDefList list;
  EXPECT_EQ(tables::DefineField("ACCTNO", 'C', 3, 0, list, 1), tables::kOk);
  EXPECT_EQ(tables::DefineField("DESC", 'C', 30, 0, list, 2), tables::kOk);
  return list;
}

// The empty ACCTNO/DESC table, byte for byte, created on `date`.
inline Bytes EmptyAcctnoDescBytes(tables::CalendarDate date) {
  Bytes b(102, 0);
  b[0] = 0x03;
  b[1] = static_cast<std::uint8_t>(date.year - 1900);
  b[2] = static_cast<std::uint8_t>(date.month);
  b[3] = static_cast<std::uint8_t>(date.day);
  b[8] = 0x61;
  b[10] = 0x22;
  const std::string acctno = "ACCTNO", desc = "DESC";
  for (std::size_t i = 0; i < acctno.size(); ++i) b[32 + i] = static_cast<std::uint8_t>(acctno[i]);
  b[43] = 'C';
  b[48] = 0x03;
  for (std::size_t i = 0; i < desc.size(); ++i) b[64 + i] = static_cast<std::uint8_t>(desc[i]);
  b[75] = 'C';
  b[80] = 0x1E;
  b[96] = 0x0D;
  for (std::size_t i = 97; i < 102; ++i) b[i] = 0x1A;
  return b;
}

// A 34-byte ACCTNO/DESC record: flag byte, then both fields blank-padded.
inline Bytes AcctnoDescRecord(char flag, std::string_view acctno,
                              std::string_view desc) {
  Bytes r(34, ' ');
  r[0] = static_cast<std::uint8_t>(flag);
  for (std::size_t i = 0; i < acctno.size() && i < 3; ++i) {
    r[1 + i] = static_cast<std::uint8_t>(acctno[i]);
  }
  for (std::size_t i = 0; i < desc.size() && i < 30; ++i) {
    r[4 + i] = static_cast<std::uint8_t>(desc[i]);
  }
  return r;
}

// The header at the start of a table file's bytes, decoded by the library.
inline tables::format::TableHeader HeaderOf(const Bytes& file) {
  std::array<std::uint8_t, tables::format::kHeaderSize> bytes{};
  EXPECT_GE(file.size(), bytes.size());
  std::copy_n(file.begin(), std::min(file.size(), bytes.size()), bytes.begin());
  tables::format::TableHeader header;
  header.DecodeFrom(bytes);
  return header;
}

inline std::uint32_t CountOnDisk(const Bytes& file) {
  return static_cast<std::uint32_t>(file[4]) |
         static_cast<std::uint32_t>(file[5]) << 8 |
         static_cast<std::uint32_t>(file[6]) << 16 |
         static_cast<std::uint32_t>(file[7]) << 24;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_TABLE_TEST_UTIL_H_
