// Record operations on an open ACCTNO/DESC table: reading, placing values,
// appending and removing, and the header written back by flush and close.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/table.h"
#include "testing/case_name.h"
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
using testing_support::WriteEvent;

// Each test starts from a freshly created two-field table, usually fills it with numbered records
// through OpenWith, and then checks result codes, raw file bytes and the reads and writes that
// env_ logged. The expected offsets rest on a 97-byte header, 34-byte records and five 0x1A end
// bytes, so n records give a file of 97 + 34n + 5 bytes. A removal moves record bytes in the file
// at once but leaves the count in header byte 4 to a later flush or close, which is why several
// tests compare the file both before and after the flush. Parameterized suites derive from the
// same fixture and reuse its table and helpers.
class TableRecordsTest : public ::testing::Test {
 protected:
  // The table is created but not opened, so table_ stays null until a test calls OpenWith or
  // OpenTable.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  }

  // Opens the table and appends records "1", "2", ... "count".
  void OpenWith(int count) {
    ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
    for (int i = 1; i <= count; ++i) {
      ASSERT_EQ(AppendRecord(table_, Record(i)), kOk);
    }
  }
  // The number appears in both fields, so records differ from each other and a moved record can be
  // recognised by its bytes alone.
  static Bytes Record(int i) {
    return AcctnoDescRecord(' ', std::to_string(i),
                            "Account number " + std::to_string(i));
  }
  // The mark is an earlier size of the write log; the result is meaningless if the log is cleared
  // in between.
  std::size_t WritesSince(std::size_t mark) const {
    return env_.write_log().size() - mark;
  }

  // Declaration order matters: path_ is initialized from dir_, and table_, being last, is
  // destroyed first, so the file is closed while env_ still exists.
  TempDir dir_;
  TestEnv env_;
  std::string path_ = dir_.Path("ACCOUNTS.DBF");
  TableHandle table_;
};

TEST_F(TableRecordsTest, RemovingTheOnlyRecordChangesNoByteUntilFlush) {
  OpenWith(1);
  const Bytes before = ReadFileBytes(path_);
  // One record: 97 + 34 + 5 = 136.
  ASSERT_EQ(before.size(), 136u);
  const std::size_t mark = env_.write_log().size();
  ASSERT_EQ(RemoveRecord(table_, 1), kOk);
  EXPECT_EQ(WritesSince(mark), 0u);
  EXPECT_EQ(table_->RecordCount(), 0u);
  EXPECT_EQ(ReadFileBytes(path_), before);

  ASSERT_EQ(FlushTable(table_), kOk);
  const Bytes after = ReadFileBytes(path_);
  ASSERT_EQ(after.size(), 136u);
  EXPECT_EQ(CountOnDisk(after), 0u);
  // The file is not shortened and the removed record's bytes stay in it; the flush changes just
  // the count in byte 4.
  Bytes expected = before;
  expected[4] = 0;
  EXPECT_EQ(after, expected);
}

TEST_F(TableRecordsTest, RemovingRecordOneOfThreeMovesTheOthersForward) {
  OpenWith(3);
  const Bytes before = ReadFileBytes(path_);
  ASSERT_EQ(before.size(), 204u);
  ASSERT_EQ(RemoveRecord(table_, 1), kOk);
  EXPECT_EQ(table_->RecordCount(), 2u);

  Bytes expected = before;  // header count still 3 on disk
  const Bytes r2 = Record(2), r3 = Record(3);
  // Record 2 moves from offset 131 to 97 and record 3 from 165 to 131, each one record length
  // forward.
  std::copy(r2.begin(), r2.end(), expected.begin() + 97);
  std::copy(r3.begin(), r3.end(), expected.begin() + 131);
  // With two records left the data ends at 97 + 2 * 34 = 165, so the five end bytes now fill 165
  // to 169.
  std::fill(expected.begin() + 165, expected.begin() + 170, 0x1A);
  // 170..203 keep the tail of the old record 3 and the old end bytes.
  EXPECT_EQ(ReadFileBytes(path_), expected);
  EXPECT_EQ(CountOnDisk(ReadFileBytes(path_)), 3u);

  ASSERT_EQ(FlushTable(table_), kOk);
  expected[4] = 2;
  EXPECT_EQ(ReadFileBytes(path_), expected);

  Bytes buffer(34);
  DeletionFlag flag;
  ASSERT_EQ(ReadRecord(table_, 1, buffer, &flag), kOk);
  EXPECT_EQ(buffer, r2);
  ASSERT_EQ(ReadRecord(table_, 2, buffer, &flag), kOk);
  EXPECT_EQ(buffer, r3);
  // The tail of old record 3 is still in the file, but the count in memory bounds what can be
  // read.
  EXPECT_EQ(ReadRecord(table_, 3, buffer, &flag), kRecordOutOfRange);
}

TEST_F(TableRecordsTest, RemovingAMiddleRecordMovesOnlyLaterOnes) {
  OpenWith(4);
  const Bytes before = ReadFileBytes(path_);
  const std::size_t mark = env_.write_log().size();
  ASSERT_EQ(RemoveRecord(table_, 3), kOk);
  // One read-and-write of record 4, then the end bytes; no header.
  ASSERT_EQ(WritesSince(mark), 2u);
  // Record 4 is written at 165, the old place of record 3; the end bytes follow at 199, just after
  // the three remaining records.
  EXPECT_EQ(env_.write_log()[mark].offset, 97u + 2u * 34u);
  EXPECT_EQ(env_.write_log()[mark + 1].offset, 97u + 3u * 34u);
  Bytes expected = before;
  const Bytes r4 = Record(4);
  std::copy(r4.begin(), r4.end(), expected.begin() + 97 + 2 * 34);
  std::fill_n(expected.begin() + 97 + 3 * 34, 5, 0x1A);
  EXPECT_EQ(ReadFileBytes(path_), expected);
}

TEST_F(TableRecordsTest, RemovingTheLastRecordWritesNothing) {
  OpenWith(3);
  const Bytes before = ReadFileBytes(path_);
  // No record follows the last one, so nothing has to move, and even the end bytes are left as
  // they were.
  ASSERT_EQ(RemoveRecord(table_, 3), kOk);
  EXPECT_EQ(ReadFileBytes(path_), before);
  // A later append lands on the removed record's place.
  const Bytes r9 = Record(9);
  ASSERT_EQ(AppendRecord(table_, r9), kOk);
  Bytes expected = before;
  // The append reuses offset 165 and its end bytes fall at 199 again, so the file differs from the
  // earlier one in that record alone.
  std::copy(r9.begin(), r9.end(), expected.begin() + 97 + 2 * 34);
  EXPECT_EQ(ReadFileBytes(path_), expected);  // count 3 again, 204 bytes
}

TEST_F(TableRecordsTest, RemoveOutsideOneToCountIsRefusedUntouched) {
  OpenWith(2);
  const Bytes before = ReadFileBytes(path_);
  // With two records, 0 and 3 are the nearest numbers outside the range; 1 << 40 has all of its
  // low 32 bits zero, so it also covers numbers too large for 32 bits.
  for (RecordNumber n : {RecordNumber{0}, RecordNumber{3}, RecordNumber{-1},
                         RecordNumber{1} << 40}) {
    EXPECT_EQ(RemoveRecord(table_, n), kRemoveOutOfRange) << n;
  }
  EXPECT_EQ(table_->RecordCount(), 2u);
  EXPECT_EQ(ReadFileBytes(path_), before);
}

TEST_F(TableRecordsTest, ReadOutsideOneToCountZeroesBufferAndFlagsMinusOne) {
  OpenWith(2);
  for (RecordNumber n : {RecordNumber{0}, RecordNumber{3}, RecordNumber{-5}}) {
    Bytes buffer(40, 0x77);
    // The flag starts at 0, so the -1 expected below can come only from the call.
    DeletionFlag flag = 0;
    EXPECT_EQ(ReadRecord(table_, n, buffer, &flag), kRecordOutOfRange) << n;
    EXPECT_EQ(flag, -1);
    Bytes expected(40, 0x77);
    // Bytes 34 to 39 must keep 0x77: the call clears one record length, not the whole buffer.
    std::fill_n(expected.begin(), 34, 0);  // only the record length
    EXPECT_EQ(buffer, expected);
  }
}

TEST_F(TableRecordsTest, ShortBufferIsRefusedBeforeAnythingIsTouched) {
  OpenWith(1);
  const Bytes before = ReadFileBytes(path_);
  // One byte less than a record; the 0x77 fill shows afterwards whether any call wrote to it.
  Bytes small(33, 0x77);
  DeletionFlag flag = 0;
  EXPECT_EQ(ReadRecord(table_, 1, small, &flag), kBufferTooShort);
  // The flag is still set to -1, although the buffer and the file stay as they were.
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(PutField(table_, "ACCTNO", small, "1"), kBufferTooShort);
  EXPECT_EQ(AppendRecord(table_, small), kBufferTooShort);
  EXPECT_EQ(ReadRecord(table_, 1, {}, &flag), kBufferTooShort);
  EXPECT_EQ(small, Bytes(33, 0x77));
  EXPECT_EQ(table_->RecordCount(), 1u);
  EXPECT_EQ(ReadFileBytes(path_), before);
}

TEST_F(TableRecordsTest, LongerBufferIsUsedOnlyUpToTheRecordLength) {
  OpenWith(0);
  Bytes buffer(50, '#');
  // The first 34 bytes form a blank record; the 16 '#' bytes after it must not reach the file,
  // which therefore has the size for one record.
  std::fill_n(buffer.begin(), 34, ' ');
  ASSERT_EQ(AppendRecord(table_, buffer), kOk);
  const Bytes file = ReadFileBytes(path_);
  ASSERT_EQ(file.size(), 136u);
  EXPECT_EQ(Bytes(file.begin() + 97, file.begin() + 131), Bytes(34, ' '));
}

// One PutField call on a prepared buffer; where the field is not found, record_after equals the
// buffer's starting content.
struct PutCase {
  const char* field;
  const char* text;
  ResultCode expected;
  const char* record_after;  // flag byte and both fields, 34 characters
};

class PutFieldTest : public TableRecordsTest,
                     public ::testing::WithParamInterface<PutCase> {};

TEST_P(PutFieldTest, PlacesTextLeftAlignedPaddedAndCut) {
  OpenWith(0);
  const PutCase& c = GetParam();
  // The '!' and '.' fill exposes every byte PutField changes. ACCTNO takes bytes 1 to 3 and DESC
  // bytes 4 to 33, so "12" becomes "12 " and "12345" is cut to "123", with the flag byte and the
  // other field untouched.
  Bytes buffer(34, '.');
  buffer[0] = '!';
  EXPECT_EQ(PutField(table_, c.field, buffer, c.text), c.expected);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.record_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PutFieldTest,
    ::testing::Values(
        PutCase{"ACCTNO", "12", kOk, "!12 .............................."},
        PutCase{"ACCTNO", "12345", kOk, "!123.............................."},
        PutCase{"ACCTNO", "", kOk, "!   .............................."},
        PutCase{"acctno", "9", kOk, "!9  .............................."},
        PutCase{"AcctNo", "987", kOk, "!987.............................."},
        PutCase{"DESC", "Cash", kOk, "!...Cash                          "},
        PutCase{"desc", "A text longer than the thirty bytes", kOk,
                "!...A text longer than the thirty "},
        // Only the first 10 characters of the name are compared.
        PutCase{"DESCXXXXXXXX", "x", kNoSuchField,
                "!................................."},
        PutCase{"ACCT", "1", kNoSuchField,
                "!................................."},
        PutCase{"", "1", kNoSuchField, "!................................."}),
    [](const ::testing::TestParamInfo<PutCase>& p) {
      // GoogleTest accepts only letters, digits and underscores in parameter names and requires
      // them to be unique, while these texts contain blanks and may be empty, so the name is built
      // by CaseName from the index and the text.
      std::string text(p.param.field);
      text += '_';
      text += p.param.text;
      return testing_support::CaseName(p.index, text);
    });

// The name asked for is matched without regard to its case, but the stored name is not converted:
// "code" and "CODE" both miss a field stored as "code", while "acctno" finds ACCTNO.
TEST(PutFieldNames, NamesStoredInLowerCaseCannotBeFound) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FieldDefList list;
  list[1] = FieldDef{"code", 'C', 4, 0};  // as another program might store it
  list[2] = FieldDef{"ABCDEFGHIJ", 'C', 2, 0};
  const std::string path = dir.Path("LOWER.DBF");
  ASSERT_EQ(CreateTable(path, 2, list), kOk);
  TableHandle table;
  ASSERT_EQ(OpenTable(path, 0, &table), kOk);
  // Flag byte, 4 bytes for the first field and 2 for the second make 7.
  Bytes buffer(7, ' ');
  EXPECT_EQ(PutField(table, "code", buffer, "x"), kNoSuchField);
  EXPECT_EQ(PutField(table, "CODE", buffer, "x"), kNoSuchField);
  // Cut to ten characters and matched as upper case, this name is ABCDEFGHIJ; its field starts
  // after the flag and the 4-byte field, so "yz" lands in bytes 5 and 6.
  EXPECT_EQ(PutField(table, "abcdefghijKL", buffer, "yz"), kOk);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "     yz");
  EXPECT_EQ(CloseTable(&table), kOk);
}

TEST_F(TableRecordsTest, CreationDateSurvivesEveryLaterOperation) {
  // The table was created on 1987-06-05; everything after runs "later".
  env_.SetToday({2031, 11, 30});
  // The count goes 3, 2 after the first removal, 3 after the append, 2 after the second removal,
  // and 3 again after the reopening and last append, which is the value checked on disk.
  OpenWith(3);
  ASSERT_EQ(RemoveRecord(table_, 2), kOk);
  ASSERT_EQ(FlushTable(table_), kOk);
  ASSERT_EQ(AppendRecord(table_, Record(7)), kOk);
  ASSERT_EQ(RemoveRecord(table_, 3), kOk);
  ASSERT_EQ(CloseTable(&table_), kOk);
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  ASSERT_EQ(AppendRecord(table_, Record(8)), kOk);
  ASSERT_EQ(CloseTable(&table_), kOk);

  const Bytes file = ReadFileBytes(path_);
  // The year is stored as years since 1900, followed by month and day.
  EXPECT_EQ(file[1], 87);
  EXPECT_EQ(file[2], 6);
  EXPECT_EQ(file[3], 5);
  EXPECT_EQ(CountOnDisk(file), 3u);
  // No write after the creation touched bytes 1-3.
  for (const WriteEvent& w : env_.write_log()) {
    // A write from offset 0 may cover the date as long as it carries the old values; the check
    // after this block rules out writes that start inside the date.
    if (w.offset == 0 && w.bytes.size() >= 4) {
      EXPECT_EQ(w.bytes[1], 87);
      EXPECT_EQ(w.bytes[3], 5);
    }
    EXPECT_FALSE(w.offset > 0 && w.offset < 4);
  }
}

TEST_F(TableRecordsTest, FlushWritesHeaderAndReopensTheFile) {
  OpenWith(2);
  // Removing the last record writes nothing itself but makes the count in memory differ from the
  // file's, so the flush has a header to write.
  ASSERT_EQ(RemoveRecord(table_, 2), kOk);
  const long opens = env_.opens(), closes = env_.closes();
  const std::size_t mark = env_.write_log().size();
  ASSERT_EQ(FlushTable(table_), kOk);
  ASSERT_EQ(WritesSince(mark), 1u);
  EXPECT_EQ(env_.write_log().back().offset, 0u);
  EXPECT_EQ(env_.write_log().back().bytes.size(), 32u);
  // The flush closes the file once and opens it once, while the caller's handle stays valid.
  EXPECT_EQ(env_.opens(), opens + 1);
  EXPECT_EQ(env_.closes(), closes + 1);
  ASSERT_NE(table_, nullptr);
  ASSERT_EQ(AppendRecord(table_, Record(2)), kOk);  // still usable
  EXPECT_EQ(table_->RecordCount(), 2u);
}

// Flush and close write the header only where the file's differs from it.
struct HeaderWriteCase {
  const char* name;
  bool close;            // CloseTable, else FlushTable
  bool remove_record;    // the count in memory drops below the file's
  bool alter_on_disk;    // a reserved byte of the file's header changes
  bool fail_read;        // the header cannot be read back
  // Writes expected during the flush or close itself, not during the setup.
  std::size_t writes;
};

class HeaderWriteTest : public TableRecordsTest,
                        public ::testing::WithParamInterface<HeaderWriteCase> {
};

TEST_P(HeaderWriteTest, WritesTheHeaderOnlyWhenTheFileDiffers) {
  const HeaderWriteCase& c = GetParam();
  OpenWith(3);
  if (c.remove_record) {
    ASSERT_EQ(RemoveRecord(table_, 3), kOk);
  }
  // Taken before the file is altered, so in that case the test expects the flush to put the old
  // value of byte 12 back from the header in memory.
  Bytes expected = ReadFileBytes(path_);
  expected[4] = c.remove_record ? 2 : 3;
  if (c.alter_on_disk) {
    Bytes altered = ReadFileBytes(path_);
    altered[12] = 0x5A;
    ASSERT_TRUE(testing_support::WriteFileBytes(path_, altered));
  }
  // A header that cannot be read back is treated as different: it is written once, and the close
  // still returns kOk.
  if (c.fail_read) env_.FailRead(1, 5);
  const std::size_t mark = env_.write_log().size();
  ASSERT_EQ(c.close ? CloseTable(&table_) : FlushTable(table_), kOk);
  EXPECT_EQ(WritesSince(mark), c.writes);
  EXPECT_EQ(ReadFileBytes(path_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderWriteTest,
    ::testing::Values(
        HeaderWriteCase{"UnchangedFlush", false, false, false, false, 0},
        HeaderWriteCase{"UnchangedClose", true, false, false, false, 0},
        HeaderWriteCase{"LoweredCountFlush", false, true, false, false, 1},
        HeaderWriteCase{"LoweredCountClose", true, true, false, false, 1},
        HeaderWriteCase{"HeaderChangedOnDisk", false, false, true, false, 1},
        HeaderWriteCase{"HeaderUnreadable", true, false, false, true, 1}),
    [](const ::testing::TestParamInfo<HeaderWriteCase>& p) {
      return p.param.name;
    });

TEST_F(TableRecordsTest, OpenWritesNothing) {
  // The creation in SetUp has already written, so the counter is compared with its value here and
  // not with zero.
  const long writes = env_.writes();
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  table_.reset();  // dropping a handle closes the file without a header write
  EXPECT_EQ(env_.writes(), writes);
}

TEST(TableNotOpen, EveryHandleOperationGives506) {
  TableHandle none;
  // The fill shows that a missing handle leaves the buffer alone, unlike an out-of-range read,
  // which zeroes the record's bytes.
  Bytes buffer(34, 0x55);
  DeletionFlag flag = 0;
  EXPECT_EQ(PutField(none, "ACCTNO", buffer, "1"), kNotOpen);
  EXPECT_EQ(AppendRecord(none, buffer), kNotOpen);
  EXPECT_EQ(ReadRecord(none, 1, buffer, &flag), kNotOpen);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(RemoveRecord(none, 1), kNotOpen);
  EXPECT_EQ(FlushTable(none), kNotOpen);
  EXPECT_EQ(CloseTable(&none), kNotOpen);
  // Both a null handle and a null pointer to a handle give the same code.
  EXPECT_EQ(CloseTable(nullptr), kNotOpen);
  EXPECT_EQ(buffer, Bytes(34, 0x55));
}

TEST_F(TableRecordsTest, ClosedHandleIsNullAndRefusesFurtherWork) {
  OpenWith(1);
  ASSERT_EQ(CloseTable(&table_), kOk);
  // CloseTable clears the caller's handle, which is why a second close and a later append are
  // refused as not open.
  EXPECT_EQ(table_, nullptr);
  EXPECT_EQ(CloseTable(&table_), kNotOpen);
  EXPECT_EQ(AppendRecord(table_, Record(1)), kNotOpen);
}

// One ReadRecords call on a table of five records, with the code and number of records it must
// report.
struct ReadRunCase {
  const char* name;
  RecordNumber first;
  std::size_t buffer_bytes;
  std::uint64_t cut_file_to;  // 0: the whole file
  ResultCode code;
  std::size_t records;  // read, from `first` on
};

class ReadRecordsTest : public TableRecordsTest,
                        public ::testing::WithParamInterface<ReadRunCase> {};

TEST_P(ReadRecordsTest, ReadsWholeRecordsUpToTheCountInOneRead) {
  const ReadRunCase& c = GetParam();
  OpenWith(5);
  if (c.cut_file_to != 0) {
    // The table is closed before the file is cut and then reopened; the header still counts five
    // records, and opening succeeds even though the data ends early.
    ASSERT_EQ(CloseTable(&table_), kOk);
    Bytes b = ReadFileBytes(path_);
    b.resize(c.cut_file_to);
    ASSERT_TRUE(testing_support::WriteFileBytes(path_, b));
    ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  }
  // Clearing the log drops the reads made by opening and appending, so the limit below applies to
  // ReadRecords alone.
  env_.ClearLog();
  Bytes buffer(c.buffer_bytes, 0xEE);
  // A value no case expects, so a count of 0 must have been stored by the call.
  std::size_t count_read = 99;
  EXPECT_EQ(ReadRecords(table_, c.first, buffer, &count_read), c.code);
  EXPECT_EQ(count_read, c.records);
  // At most one read, since a refused call need not read at all.
  EXPECT_LE(env_.read_log().size(), 1u);
  for (std::size_t i = 0; i < c.records; ++i) {
    const Bytes expected = Record(static_cast<int>(c.first) + static_cast<int>(i));
    EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(i * 34),
                    buffer.begin() + static_cast<std::ptrdiff_t>((i + 1) * 34)),
              expected)
        << "record " << c.first + static_cast<RecordNumber>(i);
  }
}

// The number read is the smallest of what the buffer, the count and the file allow. A buffer of 2
// * 34 + 17 = 85 bytes holds two whole records; from record 4 of 5 only two remain, even with room
// for ten; a file cut at 97 + 102 + 10 = 209 bytes still yields three records along with
// kShortRead.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReadRecordsTest,
    ::testing::Values(
        ReadRunCase{"AllInOne", 1, 5 * 34, 0, kOk, 5},
        ReadRunCase{"BufferHoldsTwoAndAHalf", 2, 2 * 34 + 17, 0, kOk, 2},
        ReadRunCase{"StopsAtTheCount", 4, 10 * 34, 0, kOk, 2},
        ReadRunCase{"LastAlone", 5, 34, 0, kOk, 1},
        ReadRunCase{"PastTheCount", 6, 34, 0, kRecordOutOfRange, 0},
        ReadRunCase{"RecordZero", 0, 34, 0, kRecordOutOfRange, 0},
        ReadRunCase{"BufferUnderOneRecord", 1, 33, 0, kBufferTooShort, 0},
        // The file ends inside record 4: records 1 to 3 are whole.
        ReadRunCase{"FileEndsEarly", 1, 5 * 34, 97 + 3 * 34 + 10, kShortRead,
                    3}),
    [](const ::testing::TestParamInfo<ReadRunCase>& p) { return p.param.name; });

TEST_F(TableRecordsTest, ReadRecordsOfAClosedHandleIsRefused) {
  // The handle is null here because this test never opens the table; the count must still be reset
  // from 7 to 0.
  std::size_t count_read = 7;
  Bytes buffer(34);
  EXPECT_EQ(ReadRecords(table_, 1, buffer, &count_read), kNotOpen);
  EXPECT_EQ(count_read, 0u);
}

}  // namespace
}  // namespace tables
