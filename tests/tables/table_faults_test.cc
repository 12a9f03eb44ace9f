// Failing and short writes (and failing reads) during appends, removals,
// flushes and closes: which code comes back, what the count is, and what
// the file holds afterwards.

#include <gtest/gtest.h>

#include <string>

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
using testing_support::CountOnDisk;
using testing_support::TestEnv;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Each test starts from an open table of three records. The header takes 97 bytes, each record 34
// and the end bytes 5, so the file is 97 + 3 * 34 + 5 = 204 bytes. Fault numbers count from the
// call that sets them, not from the writes made in SetUp.
class TableFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
    ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(AppendRecord(table_, Record(i)), kOk);
    }
    // Taken while the table is still open: each append has already written its record, end bytes
    // and header.
    before_ = ReadFileBytes(path_);
  }
  static Bytes Record(int i) {
    return AcctnoDescRecord(' ', std::to_string(i), "Row");
  }

  TempDir dir_;
  TestEnv env_;
  std::string path_ = dir_.Path("T.DBF");
  TableHandle table_;
  Bytes before_;
};

// Writes of an append: 1 record, 2 end bytes, 3 header.
TEST_F(TableFaultsTest, FailedRecordWriteKeepsCountAndFile) {
  env_.FailWrite(1, kAccessDenied);
  EXPECT_EQ(AppendRecord(table_, Record(4)), kAccessDenied);
  EXPECT_EQ(table_->RecordCount(), 3u);
  EXPECT_EQ(ReadFileBytes(path_), before_);
  ASSERT_EQ(CloseTable(&table_), kOk);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 3u);
}

// Record 4 starts at 97 + 3 * 34 = 199, where the old end bytes are, so a partial write may change
// the file there. Only the counts are compared, not the bytes as in the test above.
TEST_F(TableFaultsTest, ShortRecordWriteGives101AndKeepsCount) {
  env_.ShortWrite(1, 10);
  EXPECT_EQ(AppendRecord(table_, Record(4)), kShortWrite);
  EXPECT_EQ(table_->RecordCount(), 3u);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 3u);
}

// The record is whole before the end bytes fail, so it counts in memory. The header write is never
// reached and the disk keeps 3 until the close writes the header with 4.
TEST_F(TableFaultsTest, FailedEndByteWriteRaisesCountInMemoryOnly) {
  env_.ShortWrite(2, 2);
  EXPECT_EQ(AppendRecord(table_, Record(4)), kShortWrite);
  EXPECT_EQ(table_->RecordCount(), 4u);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 3u);
  ASSERT_EQ(CloseTable(&table_), kOk);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 4u);
}

TEST_F(TableFaultsTest, FailedHeaderWriteOfAppendIsReported) {
  env_.FailWrite(3, 28);  // an error number kept as it is
  EXPECT_EQ(AppendRecord(table_, Record(4)), 28);
  EXPECT_EQ(table_->RecordCount(), 4u);
  // One record longer than before: the record and the end bytes were written before the header
  // failed.
  EXPECT_EQ(ReadFileBytes(path_).size(), 204u + 34u);
}

// Removing record 1 of 3: read 2, write at 1, read 3, write at 2, end bytes.
TEST_F(TableFaultsTest, FailedMoveStopsRemovalWithCountUnchanged) {
  struct Step {
    bool read;
    int nth;
  };
  // The rounds share one table. Later rounds may find record 1 already overwritten by record 2,
  // but the count stays 3, so the same sequence of reads and writes runs again.
  for (Step step : {Step{true, 1}, Step{false, 1}, Step{true, 2},
                    Step{false, 2}}) {
    SCOPED_TRACE(testing::Message() << (step.read ? "read " : "write ")
                                    << step.nth);
    if (step.read) {
      env_.FailRead(step.nth, 5);
    } else {
      env_.FailWrite(step.nth, 5);
    }
    EXPECT_EQ(RemoveRecord(table_, 1), 5);
    EXPECT_EQ(table_->RecordCount(), 3u);
    // Drops the fault so that it cannot carry over into the next round.
    env_.ClearFaults();
  }
}

TEST_F(TableFaultsTest, MovedRecordsStayMovedAfterALaterFailure) {
  env_.FailRead(2, 5);  // record 3 cannot be read
  EXPECT_EQ(RemoveRecord(table_, 1), 5);
  Bytes expected = before_;
  const Bytes r2 = Record(2);
  // Record 1 starts at byte 97, right after the header. Record 2 was copied there before the
  // second read failed, so the file now holds record 2 twice, and nothing is rolled back.
  std::copy(r2.begin(), r2.end(), expected.begin() + 97);
  EXPECT_EQ(ReadFileBytes(path_), expected);
}

TEST_F(TableFaultsTest, CutRecordDuringRemovalGives100) {
  // The header claims a fourth record the file does not hold in full.
  table_.reset();
  Bytes file = before_;
  // The count is in bytes 4 to 7, lowest byte first. Record 4 would cover bytes 199 to 232, but
  // the file ends at 204, so moving it into place 3 reads only 5 of its 34 bytes.
  file[4] = 4;
  WriteFileBytes(path_, file);
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  EXPECT_EQ(RemoveRecord(table_, 3), kShortRead);
  EXPECT_EQ(table_->RecordCount(), 4u);
}

TEST_F(TableFaultsTest, CountThatCannotGrowRefusesAppendUntouched) {
  table_.reset();
  Bytes file = before_;
  // Sets the count to 0xFFFFFFFF, the largest 32-bit value; one more would wrap to 0. The append
  // is refused before it writes anything, so the file stays equal byte for byte.
  std::fill_n(file.begin() + 4, 4, 0xFF);
  WriteFileBytes(path_, file);
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  EXPECT_EQ(AppendRecord(table_, Record(4)), kShortWrite);
  EXPECT_EQ(table_->RecordCount(), 0xFFFFFFFFu);
  EXPECT_EQ(ReadFileBytes(path_), file);
}

TEST_F(TableFaultsTest, FailedEndBytesOfRemovalStillLowerTheCount) {
  // Writes 1 and 2 move records 2 and 3 down; write 3 is the end bytes. Both moves are done by
  // then, so the count drops although the code reports the failure.
  env_.FailWrite(3, kShortWrite);
  EXPECT_EQ(RemoveRecord(table_, 1), kShortWrite);
  EXPECT_EQ(table_->RecordCount(), 2u);
}

TEST_F(TableFaultsTest, FailedFlushHeaderWriteKeepsTheTableOpen) {
  // Removing the last record moves nothing and lowers the count in memory only; the header on disk
  // still says 3 until a flush or close.
  ASSERT_EQ(RemoveRecord(table_, 3), kOk);
  env_.FailWrite(1, kAccessDenied);
  const long opens = env_.opens();
  EXPECT_EQ(FlushTable(table_), kAccessDenied);
  // The flush stops at the failed header and does not go on to reopen the file, so the handle
  // stays usable and the second flush can write the count of 2.
  EXPECT_EQ(env_.opens(), opens);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 3u);
  ASSERT_EQ(FlushTable(table_), kOk);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 2u);
}

// A flush opens the file again after writing the header. When that open fails, the handle is not
// null but has no file, so callers must check IsOpen or the returned code, not the pointer.
TEST_F(TableFaultsTest, FailedReopenLeavesAHandleThatOnlyCloses) {
  env_.FailOpen(kTooManyOpenFiles);
  EXPECT_EQ(FlushTable(table_), kTooManyOpenFiles);
  ASSERT_NE(table_, nullptr);
  EXPECT_FALSE(table_->IsOpen());
  Bytes buffer(34);
  DeletionFlag flag;
  EXPECT_EQ(ReadRecord(table_, 1, buffer, &flag), kNotOpen);
  EXPECT_EQ(AppendRecord(table_, Record(4)), kNotOpen);
  EXPECT_EQ(RemoveRecord(table_, 1), kNotOpen);
  EXPECT_EQ(PutField(table_, "ACCTNO", buffer, "1"), kNotOpen);
  EXPECT_EQ(FlushTable(table_), kNotOpen);
  // Closing reports kNotOpen, yet still clears the handle.
  EXPECT_EQ(CloseTable(&table_), kNotOpen);
  EXPECT_EQ(table_, nullptr);
  EXPECT_EQ(ReadFileBytes(path_), before_);
}

TEST_F(TableFaultsTest, FailedCloseHeaderWriteStillReleasesTheHandle) {
  ASSERT_EQ(RemoveRecord(table_, 3), kOk);
  const long closes = env_.closes();
  // No byte of the header is written, so the disk keeps the count of 3 although memory held 2. The
  // file is closed and the handle cleared all the same, which leaves no handle to retry with.
  env_.ShortWrite(1, 0);
  EXPECT_EQ(CloseTable(&table_), kShortWrite);
  EXPECT_EQ(table_, nullptr);
  EXPECT_EQ(env_.closes(), closes + 1);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 3u);
}

}  // namespace
}  // namespace tables
