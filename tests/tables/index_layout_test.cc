// The bytes of index files: header, the worked tree shapes with 31 keys per
// block, 3-byte keys, key order, and the refusals that leave a file alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tables/coding.h"
#include "tables/index.h"
#include "testing/case_name.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/index_test_util.h"

namespace tables {
namespace {

using testing_support::AccountKey;
using testing_support::Bytes;
using testing_support::DbfBuilder;
using testing_support::ExpectedOrder;
using testing_support::FileExists;
using testing_support::IndexTest;
using testing_support::IndexView;
using testing_support::ReadFileBytes;
using testing_support::RecordsOf;
using testing_support::WriteFileBytes;

using tables::DecodeFixed16;
using tables::DecodeFixed32;

// Zero padding makes byte order equal to number order, so keys made for records 1, 2, 3 and on are
// already sorted and distinct. This holds up to 999999; a larger number would give seven
// characters.
std::string Key6(std::uint32_t record) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06u", record);
  return buf;
}

// One expected entry. In an inner block, child is set and record is 0; in a leaf it is the other
// way round. The key in an inner entry is the highest key below its child.
struct EntryAt {
  std::uint32_t block;
  std::uint32_t index;  // 0-based
  std::uint32_t child;
  std::uint32_t record;
  std::uint32_t key_of;  // the key of this record; 0: a child field alone
};

// The count of an inner block is one less than its children: a root with count 0 still has one
// child, at index 0.
struct ShapeCase {
  std::uint32_t records;
  std::uint32_t root;
  std::uint32_t next_free;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;  // block, count
  std::vector<EntryAt> entries;
};

// IndexTest is already a fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class IndexShapeTest : public IndexTest,
                       public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(IndexShapeTest, WorkedCaseWithThirtyOneKeysPerBlock) {
  const ShapeCase& c = GetParam();
  std::vector<std::string> keys;
  for (std::uint32_t i = 1; i <= c.records; ++i) keys.push_back(Key6(i));
  MakeKeyTable(keys, 6);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  Bytes f = ReadFileBytes(dir_.Path("KEYS.NDX"));
  // The file must end with the last block in use. This check has to stop the test on failure,
  // because the reads below index into the bytes without a bounds check.
  ASSERT_EQ(f.size(), c.next_free * 512u);
  EXPECT_EQ(DecodeFixed32(&f[0]), c.root);
  EXPECT_EQ(DecodeFixed32(&f[4]), c.next_free);
  EXPECT_EQ(DecodeFixed16(&f[14]), 31);
  for (auto [block, count] : c.counts) {
    EXPECT_EQ(DecodeFixed32(&f[block * 512]), count) << "block " << block;
  }
  for (const EntryAt& e : c.entries) {
    // Blocks are 512 bytes: a 4-byte count, then 16-byte entries. Entry 31 of block 2 starts at
    // 1024 + 4 + 496 = 1524, leaving 12 bytes before the block ends: room for the child field and
    // 8 zero bytes, not for a whole entry.
    const std::uint8_t* p = &f[e.block * 512 + 4 + e.index * 16];
    EXPECT_EQ(DecodeFixed32(p), e.child) << "block " << e.block << " entry " << e.index;
    if (e.key_of == 0) {
      // A child field alone: nothing after it in the block.
      for (std::size_t i = 4; p + i < &f[e.block * 512] + 512; ++i) EXPECT_EQ(p[i], 0);
      continue;
    }
    // After the child come the record number, the 6 key bytes and two zero bytes, which make up
    // the 16.
    EXPECT_EQ(DecodeFixed32(p + 4), e.record);
    EXPECT_EQ(std::string(p + 8, p + 14), Key6(e.key_of));
    EXPECT_EQ(p[14], 0);
    EXPECT_EQ(p[15], 0);
  }
  IndexView view = CheckedIndex();
  EXPECT_EQ(RecordsOf(view), ExpectedOrder(keys));
}

// Sizes on both sides of each step in growth. 31 records fill one leaf; 32 need a second. 992 is
// 32 leaves of 31, all the children one root can hold. Record 993 adds leaf 35, inner block 36
// with that single child, and root 34 above blocks 2 and 36.
INSTANTIATE_TEST_SUITE_P(
    Sizes, IndexShapeTest,
    ::testing::Values(
        ShapeCase{0, 1, 2, {{1, 0}}, {}},
        ShapeCase{1, 2, 3, {{1, 1}, {2, 0}}, {{1, 0, 0, 1, 1}, {2, 0, 1, 0, 1}}},
        ShapeCase{31, 2, 3, {{1, 31}, {2, 0}},
                  {{1, 30, 0, 31, 31}, {2, 0, 1, 0, 31}}},
        ShapeCase{32, 2, 4, {{1, 31}, {2, 1}, {3, 1}},
                  {{2, 0, 1, 0, 31}, {2, 1, 3, 0, 32}, {3, 0, 0, 32, 32}}},
        ShapeCase{992, 2, 34, {{2, 31}, {33, 31}},
                  {{2, 0, 1, 0, 31},
                   {2, 1, 3, 0, 62},
                   {2, 30, 32, 0, 961},
                   {2, 31, 33, 0, 0},
                   {33, 30, 0, 992, 992}}},
        ShapeCase{993, 34, 37, {{2, 31}, {34, 1}, {35, 1}, {36, 0}},
                  {{2, 31, 33, 0, 0},
                   {34, 0, 2, 0, 992},
                   {34, 1, 36, 0, 993},
                   {35, 0, 0, 993, 993},
                   {36, 0, 35, 0, 993}}}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) {
      // Test names must be unique within the suite, so two cases may not share a record count.
      return "Records" + std::to_string(p.param.records);
    });

TEST_F(IndexTest, EmptyTableGivesHeaderAndEmptyLeaf) {
  MakeKeyTable({}, 6);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "key", WorkArea(), 50, false),
            tables::kOk);
  Bytes f = ReadFileBytes(dir_.Path("KEYS.NDX"));
  // Two blocks, header and leaf. Comparing the whole file also pins the unnamed header bytes and
  // the leaf's zero count.
  Bytes expected(1024, 0);
  expected[0] = 1;   // root block
  expected[4] = 2;   // next free block
  expected[12] = 6;  // key length
  expected[14] = 31; // keys per block
  expected[16] = 0;  // character key
  expected[18] = 16; // entry size
  expected[24] = 'k';  // the expression, unchanged
  expected[25] = 'e';
  expected[26] = 'y';
  EXPECT_EQ(f, expected);
}

TEST_F(IndexTest, ThreeByteKeysUseThirteenByteEntries) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 100; ++i) keys.push_back(AccountKey(7, i, 400).substr(3));
  MakeKeyTable(keys, 3);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, true),
            tables::kOk);
  Bytes f = ReadFileBytes(dir_.Path("KEYS.NDX"));
  EXPECT_EQ(DecodeFixed16(&f[12]), 3);
  // An entry is 4 + 4 + 3 + 2 = 13 bytes. 39 entries would fit after the count (4 + 507 = 511),
  // but not with the extra child field an inner block ends in, so the limit is 38.
  EXPECT_EQ(DecodeFixed16(&f[14]), 38);
  EXPECT_EQ(DecodeFixed16(&f[18]), 13);
  EXPECT_EQ(f[23], 1);
  // Block 1 is the first leaf: 38 entries, each ending in two zero bytes.
  ASSERT_EQ(DecodeFixed32(&f[512]), 38u);
  for (std::size_t i = 0; i < 38; ++i) {
    EXPECT_EQ(f[512 + 4 + i * 13 + 11], 0);
    EXPECT_EQ(f[512 + 4 + i * 13 + 12], 0);
  }
  IndexView view = CheckedIndex();
  // 100 keys fill leaves of 38, 38 and 24, which one root can hold.
  EXPECT_EQ(view.inner_levels, 1);
  EXPECT_EQ(RecordsOf(view), ExpectedOrder(keys));
}

TEST_F(IndexTest, KeyBytesCompareAsSignedAndTiesGoByRecordNumber) {
  // 0x80 and 0xFF sort before a blank; equal keys keep record order;
  // records marked deleted are indexed like the others.
  std::vector<std::string> keys = {" AB", "\x80" "AB", "AAA", "\xFF" "ZZ",
                                   "AAA", " AB", "\x80" "AB"};
  MakeKeyTable(keys, 3, 'C', {' ', '*', ' ', ' ', '*', '*', ' '});
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  IndexView view = CheckedIndex();
  // As signed bytes the first characters are 0x80 = -128, 0xFF = -1, blank = 32 and A = 65, giving
  // records 2 and 7, then 4, then 1 and 6, then 3 and 5.
  EXPECT_EQ(RecordsOf(view), (std::vector<std::uint32_t>{2, 7, 4, 1, 6, 3, 5}));
}

TEST_F(IndexTest, CreateIndexReplacesAnExistingFile) {
  // The old file is longer than the new index and filled with a nonzero byte, so that leftovers of
  // it could be told apart.
  WriteFileBytes(dir_.Path("KEYS.NDX"), Bytes(20 * 512, 0xEE));
  MakeKeyTable({"B", "A"}, 1);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  IndexView view = CheckedIndex();
  // Header, one leaf and a root above it: blocks 0 to 2.
  EXPECT_EQ(view.next_free, 3u);
  EXPECT_EQ(RecordsOf(view), (std::vector<std::uint32_t>{2, 1}));
}

struct RefusalCase {
  const char* expression;
  tables::ResultCode result;
};

class IndexRefusalTest : public IndexTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

// The expression must be refused before the file is opened for writing or replaced; otherwise a
// bad expression would cost the user a working index.
TEST_P(IndexRefusalTest, LeavesTheIndexFileUntouched) {
  const Bytes old(3 * 512, 0x5A);
  WriteFileBytes(dir_.Path("KEYS.NDX"), old);
  MakeKeyTable({"A", "B"}, 1);
  EXPECT_EQ(tables::CreateIndex(table_, "KEYS.NDX", GetParam().expression,
                                WorkArea(), 50, false),
            GetParam().result);
  EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), old);
}

// An unknown field name has its own code, even inside a longer expression; the other refusals
// share kBadExpression.
INSTANTIATE_TEST_SUITE_P(
    Expressions, IndexRefusalTest,
    ::testing::Values(RefusalCase{"ACCTNO", tables::kNoSuchField},
                      RefusalCase{"KEY+NOSUCH", tables::kNoSuchField},
                      RefusalCase{"KEY+", tables::kBadExpression},
                      RefusalCase{"", tables::kBadExpression},
                      RefusalCase{"KEY-KEY", tables::kBadExpression},
                      RefusalCase{"LEFT(KEY,1)", tables::kBadExpression}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) {
      // The expressions hold characters that a test name may not, and one is empty, so the name is
      // made from the case's index too.
      return testing_support::CaseName(p.index, p.param.expression);
    });

TEST_F(IndexTest, ClosedTableGivesNotOpenAndNoFile) {
  tables::TableHandle closed;
  EXPECT_EQ(tables::CreateIndex(closed, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kNotOpen);
  EXPECT_FALSE(FileExists(dir_.Path("KEYS.NDX")));
}

TEST_F(IndexTest, KeyLongerThanTheLimitIsRefused) {
  // Two 60-byte fields joined give 120 bytes: more than a key may hold.
  ASSERT_TRUE(DbfBuilder({{"A", 'C', 60}, {"B", 'C', 60}})
                  .Add(' ', {})
                  .WriteTo(dir_.Path("WIDE.DBF")));
  ASSERT_EQ(tables::OpenTable("WIDE.DBF", 0, &table_, &env_), tables::kOk);
  EXPECT_EQ(tables::CreateIndex(table_, "WIDE.NDX", "A+B", WorkArea(), 50, false),
            tables::kBadExpression);
  EXPECT_FALSE(FileExists(dir_.Path("WIDE.NDX")));
  // 60 + 40 = 100 bytes is accepted, and the same open table serves after the refusal.
  ASSERT_EQ(tables::CreateIndex(table_, "WIDE.NDX", "A+SUBSTR(B,1,40)", WorkArea(),
                                50, false),
            tables::kOk);
  IndexView view = CheckedIndex("WIDE.NDX");
  EXPECT_EQ(view.key_length, 100);
  // With the child and record fields an entry takes at least 108 bytes, so five would need 540,
  // more than a block.
  EXPECT_EQ(view.keys_per_block, 4);
}

}  // namespace
}  // namespace tables
