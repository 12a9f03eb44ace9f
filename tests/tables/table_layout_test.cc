// The bytes CreateTable and AppendRecord put on disk, checked against
// layouts written out by hand.

#include <gtest/gtest.h>

#include "tables/table.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace tables {
namespace {

using testing_support::AcctnoDescFields;
using testing_support::AcctnoDescRecord;
using testing_support::Bytes;
using testing_support::EmptyAcctnoDescBytes;
using testing_support::TestEnv;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

// Compares files written by CreateTable and AppendRecord with expected images, byte for byte. The
// fixture gives each test its own directory, a path in it and a TestEnv that supplies the date and
// records the writes. The tests go from an empty table, through the order of the writes that
// create it, to appended records that are read back after the table is reopened. Some look at the
// file while the handle is still open, because the disk has to be current before the close.
class TableLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
  TestEnv env_;
  // The initializer uses dir_, so dir_ must stay declared above it.
  std::string path_ = dir_.Path("ACCOUNTS.DBF");
};

TEST_F(TableLayoutTest, EmptyTableIsExactlyTheExpectedBytes) {
  env_.SetToday({1987, 6, 5});
  ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  EXPECT_EQ(ReadFileBytes(path_), EmptyAcctnoDescBytes({1987, 6, 5}));
}

TEST_F(TableLayoutTest, YearAfter1999IsStoredAbove99) {
  env_.SetToday({2024, 12, 31});
  ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  Bytes file = ReadFileBytes(path_);
  // 102 is 32 for the header, 2 * 32 for the descriptors, 1 for the terminator and 5 end bytes.
  ASSERT_EQ(file.size(), 102u);
  EXPECT_EQ(file[1], 124);
  EXPECT_EQ(file[2], 12);
  EXPECT_EQ(file[3], 31);
}

TEST_F(TableLayoutTest, CreationWritesTheHeaderFirstWithVersionZeroAndLast) {
  ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  const auto& log = env_.write_log();
  ASSERT_EQ(log.size(), 5u);  // header, 2 descriptors, tail, header
  EXPECT_EQ(log.front().offset, 0u);
  ASSERT_EQ(log.front().bytes.size(), 32u);
  // OpenTable refuses version 0x00 with kNotDbaseFile, so a file whose creation stops before the
  // last write is not taken for a table.
  EXPECT_EQ(log.front().bytes[0], 0x00);
  // The tail follows the header and two descriptors, 32 + 2 * 32 = 96, and holds the terminator
  // 0x0D with the five end bytes.
  EXPECT_EQ(log[3].offset, 96u);
  EXPECT_EQ(log[3].bytes, (Bytes{0x0D, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A}));
  EXPECT_EQ(log.back().offset, 0u);
  Bytes expected = EmptyAcctnoDescBytes({1987, 6, 5});
  EXPECT_EQ(log.back().bytes, Bytes(expected.begin(), expected.begin() + 32));
  EXPECT_EQ(env_.closes(), 1);
}

TEST_F(TableLayoutTest, OneAppendGives136BytesWithRecordThenEndBytes) {
  ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  TableHandle table;
  ASSERT_EQ(OpenTable(path_, 0, &table, &env_), kOk);
  Bytes record = AcctnoDescRecord(' ', "100", "Cash in bank");
  ASSERT_EQ(AppendRecord(table, record), kOk);
  EXPECT_EQ(table->RecordCount(), 1u);

  // The header on disk is current before any close.
  Bytes expected = EmptyAcctnoDescBytes({1987, 6, 5});
  // Cutting at 97 drops the old end bytes, since the new record is written over them and a fresh
  // set follows it: 97 + 34 + 5 = 136.
  expected.resize(97);
  expected[4] = 1;
  expected.insert(expected.end(), record.begin(), record.end());
  expected.insert(expected.end(), 5, 0x1A);
  EXPECT_EQ(ReadFileBytes(path_), expected);
  EXPECT_EQ(ReadFileBytes(path_).size(), 136u);

  ASSERT_EQ(CloseTable(&table), kOk);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(ReadFileBytes(path_), expected);
}

TEST_F(TableLayoutTest, AppendedRecordsReadBackWithTheirFlags) {
  ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  TableHandle table;
  ASSERT_EQ(OpenTable(path_, 0, &table, &env_), kOk);
  // A first byte of blank reads back as flag 0, '*' as 1 and any other, here '?', as -1.
  // AppendRecord takes all three.
  const Bytes records[] = {AcctnoDescRecord(' ', "100", "Cash"),
                           AcctnoDescRecord('*', "200", "Bank"),
                           AcctnoDescRecord('?', "300", "Other")};
  for (const Bytes& r : records) ASSERT_EQ(AppendRecord(table, r), kOk);
  ASSERT_EQ(CloseTable(&table), kOk);

  // Reopening makes the count come from the file and not from the handle that did the appends.
  ASSERT_EQ(OpenTable(path_, 0, &table, &env_), kOk);
  EXPECT_EQ(table->RecordCount(), 3u);
  const DeletionFlag flags[] = {0, 1, -1};
  for (int n = 1; n <= 3; ++n) {
    // Neither 0xEE nor the flag value 7 is an expected result, so a read that returned kOk without
    // filling them would fail.
    Bytes buffer(34, 0xEE);
    DeletionFlag flag = 7;
    ASSERT_EQ(ReadRecord(table, n, buffer, &flag), kOk);
    EXPECT_EQ(buffer, records[n - 1]);
    EXPECT_EQ(flag, flags[n - 1]);
  }
  ASSERT_EQ(CloseTable(&table), kOk);
}

}  // namespace
}  // namespace tables
