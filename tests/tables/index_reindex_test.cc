// Reindex: the expression and unique flag come from the old header, every
// other header value is worked out again; missing, short and damaged old
// files give their codes and are left as they were.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tables/coding.h"
#include "tables/index.h"
#include "testing/files.h"
#include "testing/index_test_util.h"

namespace tables {
namespace {

using testing_support::AccountKey;
using testing_support::Bytes;
using testing_support::FileExists;
using testing_support::IndexTest;
using testing_support::IndexView;
using testing_support::ReadFileBytes;
using testing_support::RecordsOf;
using testing_support::WriteFileBytes;

const std::vector<std::string> kDuplicates = {"BB", "AA", "BB", "AA", "CC", "BB"};

TEST_F(IndexTest, ReindexOfMissingFileGivesNotFoundAndCreatesNothing) {
  MakeKeyTable(kDuplicates, 2);
  EXPECT_EQ(tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50),
            tables::kFileNotFound);
  EXPECT_FALSE(FileExists(dir_.Path("KEYS.NDX")));
}

TEST_F(IndexTest, ReindexOfClosedTableGivesNotOpen) {
  const Bytes old(1024, 0);
  WriteFileBytes(dir_.Path("KEYS.NDX"), old);
  tables::TableHandle closed;
  EXPECT_EQ(tables::Reindex(closed, "KEYS.NDX", WorkArea(), 50), tables::kNotOpen);
  EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), old);
}

TEST_F(IndexTest, ReindexKeepsUniqueFlagAndExpressionAndIndexesDuplicates) {
  MakeKeyTable(kDuplicates, 2);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "upper(Key)", WorkArea(), 50,
                                true),
            tables::kOk);
  const Bytes created = ReadFileBytes(dir_.Path("KEYS.NDX"));
  ASSERT_EQ(tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50), tables::kOk);
  EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), created);
  IndexView view = CheckedIndex();
  EXPECT_TRUE(view.unique);
  EXPECT_EQ(view.expression, "upper(Key)");
  EXPECT_EQ(RecordsOf(view), (std::vector<std::uint32_t>{2, 4, 1, 3, 6, 5}));
}

TEST_F(IndexTest, ReindexWorksOutKeyValuesAgainAndReadsOnlyTheHeaderHalf) {
  MakeKeyTable(kDuplicates, 2);
  // A header of another shape: wrong key length, entry size and keys per
  // block, the unique byte 0xFF (bit 0 counts), and nothing after 256 bytes.
  Bytes old(256, 0);
  old[12] = 40;
  old[14] = 9;
  old[18] = 50;
  old[23] = 0xFF;
  old[24] = 'K';
  old[25] = 'E';
  old[26] = 'Y';
  WriteFileBytes(dir_.Path("KEYS.NDX"), old);
  ASSERT_EQ(tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50), tables::kOk);
  IndexView view = CheckedIndex();
  EXPECT_EQ(view.key_length, 2);
  EXPECT_EQ(view.entry_size, 12);
  EXPECT_EQ(view.keys_per_block, 42);
  EXPECT_TRUE(view.unique);
  EXPECT_EQ(view.expression, "KEY");
  EXPECT_EQ(RecordsOf(view), (std::vector<std::uint32_t>{2, 4, 1, 3, 6, 5}));
}

TEST_F(IndexTest, ReindexTakesAllHundredBytesWhenNoZeroEndsTheExpression) {
  MakeKeyTable(kDuplicates, 2);
  Bytes old(512, 0);
  std::string text = "KEY" + std::string(97, ' ');
  std::copy(text.begin(), text.end(), old.begin() + 24);
  old[124] = 'X';  // beyond the field: not part of the expression
  WriteFileBytes(dir_.Path("KEYS.NDX"), old);
  ASSERT_EQ(tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50), tables::kOk);
  IndexView view = CheckedIndex();
  EXPECT_EQ(view.expression, text);
}

struct DamagedCase {
  const char* name;
  std::size_t file_length;
  std::string expression;  // written from offset 24, cut to the file
  tables::ResultCode result;
};

class ReindexDamagedTest : public IndexTest,
                           public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(ReindexDamagedTest, GivesItsCodeAndLeavesTheFile) {
  const DamagedCase& c = GetParam();
  MakeKeyTable(kDuplicates, 2);
  Bytes old(c.file_length, 0);
  for (std::size_t i = 0; i < c.expression.size() && 24 + i < old.size(); ++i)
    old[24 + i] = static_cast<std::uint8_t>(c.expression[i]);
  WriteFileBytes(dir_.Path("KEYS.NDX"), old);
  EXPECT_EQ(tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50), c.result);
  EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), old);
  EXPECT_FALSE(AnyRunFileLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ReindexDamagedTest,
    ::testing::Values(
        DamagedCase{"Empty", 0, "", tables::kShortRead},
        DamagedCase{"UnderHalfABlock", 255, "KEY", tables::kShortRead},
        DamagedCase{"NoZeroInField", 512, std::string(100, 'A'), tables::kNoSuchField},
        DamagedCase{"ControlByte", 512, "KEY\x01", tables::kBadExpression},
        DamagedCase{"HighByte", 512, "\xC4" "KEY", tables::kBadExpression},
        DamagedCase{"MissingField", 512, "ACCTNO", tables::kNoSuchField},
        DamagedCase{"NoExpression", 512, "", tables::kBadExpression}),
    [](const ::testing::TestParamInfo<DamagedCase>& p) { return p.param.name; });

// Random damage to the first half of an old header, sometimes with a
// different expression or a cut file: Reindex either builds an index that
// passes every check, with the old expression and unique bit, or refuses
// with the old file left byte for byte as it was; never a crash (checked by
// the sanitizers) and never a run file.
TEST_F(IndexTest, RandomlyDamagedOldHeadersAreRebuiltOrLeftAlone) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 70; ++i) keys.push_back(AccountKey(21, i, 40));
  MakeKeyTable(keys, 6);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  const Bytes good = ReadFileBytes(dir_.Path("KEYS.NDX"));
  const std::vector<std::string> texts = {"key",           "UPPER(KEY)",
                                          "SUBSTR(KEY,2)", "KEY+KEY",
                                          "STR(KEY)",      "DTOS(KEY)",
                                          "KEY1",          "substr(key,2,3)+key"};
  std::mt19937 random(19870605);
  int rebuilt = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes old = good;
    const int hits = 1 + static_cast<int>(random() % 6);
    for (int h = 0; h < hits; ++h) old[random() % 256] = static_cast<std::uint8_t>(random());
    if (random() % 3 == 0) {
      const std::string& t = texts[random() % texts.size()];
      std::fill(old.begin() + 24, old.begin() + 124, 0);
      std::copy(t.begin(), t.end(), old.begin() + 24);
    }
    if (random() % 5 == 0) old.resize(random() % 600);
    WriteFileBytes(dir_.Path("KEYS.NDX"), old);
    const tables::ResultCode r = tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50);
    EXPECT_FALSE(AnyRunFileLeft());
    if (r != tables::kOk) {
      EXPECT_TRUE(r == tables::kShortRead || r == tables::kNoSuchField ||
                  r == tables::kBadExpression)
          << r;
      EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), old);
      continue;
    }
    ++rebuilt;
    ASSERT_GE(old.size(), 256u);
    IndexView view = CheckedIndex();
    std::size_t length = 0;
    while (length < 100 && old[24 + length] != 0) ++length;
    EXPECT_EQ(view.expression,
              std::string(old.begin() + 24, old.begin() + 24 + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(view.unique, (old[23] & 1) != 0);
  }
  // The damage must leave enough headers usable for the rule to be tested.
  EXPECT_GT(rebuilt, 50);
}

}  // namespace
}  // namespace tables
