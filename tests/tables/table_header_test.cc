// The table file header's coding: real headers read and written back are
// the same bytes, each field lands at its place in little-endian order, and
// the bytes the header does not name survive a rewrite by the library.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "tables/table.h"
#include "tables/table_format.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace tables {
namespace {

using format::kHeaderSize;
using format::TableHeader;
using testing_support::AcctnoDescFields;
using testing_support::AcctnoDescRecord;
using testing_support::Bytes;
using testing_support::DbfBuilder;
using testing_support::EmptyAcctnoDescBytes;
using testing_support::TestEnv;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// Checks the 32-byte table header by turning bytes into a TableHeader and back, and by looking at
// headers the library itself wrote. Three small helpers carry the work: one cuts the header off a
// file image, one decodes it and one encodes it, so a round trip is a comparison of two byte
// arrays. The inputs are built fixtures, a table made by CreateTable, and edge values that need
// not describe a usable table. The last test also sends the header through an open, an append and
// a close, to show what a rewrite leaves alone.
HeaderBytes FirstBytes(const Bytes& file) {
  HeaderBytes h{};
  EXPECT_GE(file.size(), kHeaderSize);
  std::copy_n(file.begin(), kHeaderSize, h.begin());
  return h;
}

TableHeader Decoded(const HeaderBytes& bytes) {
  TableHeader header;
  header.DecodeFrom(bytes);
  return header;
}

HeaderBytes Encoded(const TableHeader& header) {
  HeaderBytes bytes;
  // A byte left out would keep this filler and fail the callers' comparisons, whereas a zero
  // filler could hide it among the reserved bytes.
  bytes.fill(0xEE);  // EncodeTo must write every byte
  header.EncodeTo(bytes);
  return bytes;
}

// The year is held as stored, counted from 1900: 87 stands for 1987 and 124 for 2024.
struct FixtureCase {
  const char* what;
  Bytes file;
  std::uint8_t version, year, month, day;
  std::uint32_t count;
  std::uint16_t header_length, record_length;
};

TEST(TableHeaderTest, FixtureHeadersDecodeToTheirFieldsAndEncodeBackWhole) {
  // The header length is 32 bytes, 32 for each field and 1 for the terminator: 97 for two fields,
  // 129 for three, 4129 for 128. The record length is one flag byte plus the field lengths: 1 + 3
  // + 30 = 34, 1 + 6 + 200 + 8 = 215, and 1 + 128 * 255 = 32641. The count 70000 does not fit in
  // 16 bits, so it also exercises the upper half of the count field.
  const FixtureCase cases[] = {
      {"empty ACCTNO/DESC of 1987", EmptyAcctnoDescBytes({1987, 6, 5}),
       0x03, 87, 6, 5, 0, 97, 34},
      {"empty ACCTNO/DESC of 2024", EmptyAcctnoDescBytes({2024, 12, 31}),
       0x03, 124, 12, 31, 0, 97, 34},
      {"three fields, 70000 records stated",
       DbfBuilder({{"NO", 'N', 6, 0}, {"NAME", 'C', 200}, {"DAY", 'D', 8}})
           .Date(1999, 1, 2)
           .Count(70000)
           .HeaderBytes(70000),
       0x03, 99, 1, 2, 70000, 129, 215},
      {"128 fields of 255 bytes",
       DbfBuilder(std::vector<testing_support::DbfField>(
                      128, testing_support::DbfField{"F", 'C', 255}))
           .HeaderBytes(UINT32_MAX),
       0x03, 87, 6, 5, UINT32_MAX, 4129, 32641},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const HeaderBytes bytes = FirstBytes(c.file);
    const TableHeader h = Decoded(bytes);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.year, c.year);
    EXPECT_EQ(h.month, c.month);
    EXPECT_EQ(h.day, c.day);
    EXPECT_EQ(h.record_count, c.count);
    EXPECT_EQ(h.header_length, c.header_length);
    EXPECT_EQ(h.record_length, c.record_length);
    EXPECT_TRUE(h.IsTableVersion());
    // Comparing the whole array covers bytes 12 to 31 too, which none of the checks above look at.
    EXPECT_EQ(Encoded(h), bytes);
  }
}

TEST(TableHeaderTest, HeaderOfACreatedMemoTableRoundTrips) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  TestEnv env;
  // CreateTable takes the date from the Env, so it has to be set before the call; 2001 is then
  // stored as 101.
  env.SetToday({2001, 9, 30});
  FieldDefList list;
  // The M field is what makes CreateTable choose the version with the memo bit. The record is 1 +
  // 10 + 4 = 15 bytes long.
  ASSERT_EQ(DefineField("NOTE", 'M', 10, 0, list, 1), kOk);
  ASSERT_EQ(DefineField("CODE", 'C', 4, 0, list, 2), kOk);
  const std::string path = dir.Path("NOTES.DBF");
  ASSERT_EQ(CreateTable(path, 2, list, &env), kOk);

  const HeaderBytes bytes = FirstBytes(ReadFileBytes(path));
  const TableHeader h = Decoded(bytes);
  EXPECT_EQ(h.version, format::kVersionWithMemo);
  EXPECT_TRUE(h.IsTableVersion());
  EXPECT_EQ(h.year, 101);
  EXPECT_EQ(h.month, 9);
  EXPECT_EQ(h.day, 30);
  EXPECT_EQ(h.record_count, 0u);
  EXPECT_EQ(h.header_length, 97);
  EXPECT_EQ(h.record_length, 15);
  EXPECT_EQ(Encoded(h), bytes);
}

struct EdgeCase {
  std::uint8_t version, year;
  std::uint32_t count;
  std::uint16_t header_length, record_length;
  // Bytes 4 to 11 as stored.
  std::array<std::uint8_t, 8> stored;
};

TEST(TableHeaderTest, EdgeValuesAreStoredLittleEndianAndDecodeBack) {
  // In the third case all eight stored bytes differ, so a swapped pair cannot go unnoticed:
  // 0x01020304 is stored as 04 03 02 01 and 0x1234 as 34 12. The count 0x80000000 sets just the
  // top bit, which would expose a signed conversion.
  const EdgeCase cases[] = {
      {0x03, 0, 0, 33, 1, {0, 0, 0, 0, 33, 0, 1, 0}},
      {0x83, 255, 1, 65, 2, {1, 0, 0, 0, 65, 0, 2, 0}},
      {0x00, 87, 0x01020304, 0x1234, 0xABCD,
       {0x04, 0x03, 0x02, 0x01, 0x34, 0x12, 0xCD, 0xAB}},
      {0xFF, 124, UINT32_MAX, 0xFFFF, 0xFFFF,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x03, 1, 0x80000000u, 0, 0, {0, 0, 0, 0x80, 0, 0, 0, 0}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", header length "
                                    << c.header_length);
    TableHeader h;
    h.version = c.version;
    h.year = c.year;
    h.month = 12;
    h.day = 31;
    h.record_count = c.count;
    h.header_length = c.header_length;
    h.record_length = c.record_length;
    const HeaderBytes bytes = Encoded(h);
    EXPECT_EQ(bytes[0], c.version);
    EXPECT_EQ(bytes[1], c.year);
    EXPECT_EQ(bytes[2], 12);
    EXPECT_EQ(bytes[3], 31);
    EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), bytes.begin() + 4));
    // The reserved bytes were never assigned, so this also pins their default to zero.
    for (std::size_t i = 12; i < kHeaderSize; ++i) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(Decoded(bytes), h);

    // The count field alone codes as the header does.
    std::array<std::uint8_t, format::kCountBytes> count{};
    // The count can be coded without the rest of the header. Both ways have to agree on bytes 4 to
    // 7, or a count written by one would be misread by the other.
    format::EncodeRecordCount(c.count, count);
    EXPECT_TRUE(std::equal(count.begin(), count.end(), bytes.begin() + 4));
    EXPECT_EQ(format::DecodeRecordCount(count), c.count);
  }
}

TEST(TableHeaderTest, OnlyVersionThreeWithOrWithoutTheMemoBitIsATable) {
  const struct {
    std::uint8_t version;
    bool table;
  } cases[] = {{0x03, true},  {0x83, true},  {0x00, false}, {0x02, false},
               {0x04, false}, {0x43, false}, {0x8B, false}, {0xF5, false}};
  for (const auto& c : cases) {
    TableHeader h;
    h.version = c.version;
    EXPECT_EQ(h.IsTableVersion(), c.table) << "version " << int{c.version};
  }
}

TEST(TableHeaderTest, ReservedBytesSurviveDecodeEncodeAndARecordAppend) {
  Bytes file = EmptyAcctnoDescBytes({1987, 6, 5});
  for (std::size_t i = 12; i < kHeaderSize; ++i) {
    // The values run from 0xAC at byte 12 to 0xBF at byte 31, all different and none zero, so
    // clearing, moving or swapping them would be seen.
    file[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  const HeaderBytes before = FirstBytes(file);
  EXPECT_EQ(Encoded(Decoded(before)), before);

  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("ACCOUNTS.DBF");
  ASSERT_TRUE(WriteFileBytes(path, file));
  TestEnv env;
  TableHandle table;
  ASSERT_EQ(OpenTable(path, 0, &table, &env), kOk);
  ASSERT_EQ(AppendRecord(table, AcctnoDescRecord(' ', "100", "Cash")), kOk);
  ASSERT_EQ(CloseTable(&table), kOk);

  HeaderBytes expected = before;
  // The append raises the count from 0 to 1, which changes the lowest count byte. The date, both
  // lengths and the reserved bytes must stay as they were.
  expected[4] = 1;
  EXPECT_EQ(FirstBytes(ReadFileBytes(path)), expected);
}

}  // namespace
}  // namespace tables
