// CreateTable: field counts, version bytes, the descriptors it writes and
// what it leaves behind when it stops early.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tables/file_replace.h"
#include "tables/table.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace tables {
namespace {

using testing_support::AcctnoDescFields;
using testing_support::AsText;
using testing_support::Bytes;
using testing_support::EmptyAcctnoDescBytes;
using testing_support::TestEnv;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

class CreateTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
  TestEnv env_;
  std::string path_ = dir_.Path("T.DBF");
};

FieldDefList ManyFields(int n) {
  FieldDefList list;
  for (int slot = 1; slot <= n; ++slot) {
    EXPECT_EQ(DefineField(std::string("F").append(std::to_string(slot)), 'C',
                          2, 0, list, slot),
              kOk);
  }
  return list;
}

TEST_F(CreateTableTest, HundredTwentyEightFieldsGiveHeaderLength4129) {
  ASSERT_EQ(CreateTable(path_, 128, ManyFields(128), &env_), kOk);
  Bytes file = ReadFileBytes(path_);
  ASSERT_EQ(file.size(), 32u + 32u * 128u + 6u);
  EXPECT_EQ(file[8] | file[9] << 8, 4129);
  EXPECT_EQ(file[10] | file[11] << 8, 1 + 2 * 128);
  EXPECT_EQ(file[4128], 0x0D);
  TableHandle table;
  ASSERT_EQ(OpenTable(path_, 0, &table, &env_), kOk);
  ASSERT_EQ(table->Fields().size(), 128u);
  EXPECT_EQ(table->Fields()[127].name, "F128");
  EXPECT_EQ(table->Fields()[127].offset, 1u + 2u * 127u);
}

TEST_F(CreateTableTest, FieldCountOutsideOneTo128TouchesNoFile) {
  FieldDefList list = ManyFields(128);
  for (int n : {0, 129, -1}) {
    EXPECT_EQ(CreateTable(path_, n, list, &env_), kFieldCountOutOfRange) << n;
    EXPECT_FALSE(FileExists(path_)) << n;
  }
  // An existing file of that name is not replaced either.
  const Bytes old = {1, 2, 3};
  WriteFileBytes(path_, old);
  EXPECT_EQ(CreateTable(path_, 129, list, &env_), kFieldCountOutOfRange);
  EXPECT_EQ(ReadFileBytes(path_), old);
  EXPECT_EQ(env_.creates(), 0);
}

TEST_F(CreateTableTest, MemoFieldSetsVersion83AndOpensWithoutSecondFile) {
  FieldDefList list;
  ASSERT_EQ(DefineField("NOTE", 'M', 10, 0, list, 1), kOk);
  ASSERT_EQ(DefineField("AMOUNT", 'N', 12, 2, list, 2), kOk);
  ASSERT_EQ(DefineField("WHEN", 'D', 8, 0, list, 3), kOk);
  ASSERT_EQ(CreateTable(path_, 3, list, &env_), kOk);
  Bytes file = ReadFileBytes(path_);
  ASSERT_EQ(file.size(), 32u + 96u + 6u);
  EXPECT_EQ(file[0], 0x83);
  EXPECT_EQ(file[32 + 32 + 17], 2);  // decimals of AMOUNT as defined

  TableHandle table;
  ASSERT_EQ(OpenTable(path_, 0, &table, &env_), kOk);
  ASSERT_EQ(table->Fields().size(), 3u);
  EXPECT_EQ(table->Fields()[1].decimals, 2);
  EXPECT_EQ(table->RecordLength(), 1 + 10 + 12 + 8);
  ASSERT_EQ(CloseTable(&table), kOk);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(CreateTableTest, TenCharacterNameFillsBytesZeroToNineAndLongerIsCut) {
  FieldDefList list;
  ASSERT_EQ(DefineField("ABCDEFGHIJ", 'C', 1, 0, list, 1), kOk);
  list[2] = FieldDef{"KLMNOPQRSTUV", 'C', 1, 0};  // filled without the rules
  ASSERT_EQ(CreateTable(path_, 2, list, &env_), kOk);
  Bytes file = ReadFileBytes(path_);
  EXPECT_EQ(std::string(file.begin() + 32, file.begin() + 42), "ABCDEFGHIJ");
  EXPECT_EQ(file[42], 0);
  EXPECT_EQ(std::string(file.begin() + 64, file.begin() + 74), "KLMNOPQRST");
  EXPECT_EQ(file[74], 0);
}

TEST_F(CreateTableTest, ExistingFileIsReplaced) {
  WriteFileBytes(path_, Bytes(500, 0x55));
  ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  EXPECT_EQ(ReadFileBytes(path_), EmptyAcctnoDescBytes({1987, 6, 5}));
}

// A creation that fails leaves no file of the table's name and no
// temporary file, so that a later run creates the table.
TEST_F(CreateTableTest, RefusedSlotsLeaveNoFile) {
  FieldDefList bad_type = AcctnoDescFields();
  bad_type[2].type = 'X';
  FieldDefList zero_length = AcctnoDescFields();
  zero_length[2].length = 0;
  EXPECT_EQ(CreateTable(path_, 2, bad_type, &env_), kBadFieldType);
  EXPECT_FALSE(FileExists(path_));
  EXPECT_EQ(CreateTable(path_, 2, zero_length, &env_), kBadFieldLength);
  EXPECT_FALSE(FileExists(path_));
  EXPECT_FALSE(FileExists(TemporaryNameFor(path_)));
}

// Each of the five writes of a creation fails in turn: the code comes back,
// the temporary file is closed and removed, and no file of the name is left.
TEST_F(CreateTableTest, EveryFailingWriteStopsCreationWithItsCode) {
  for (int nth = 1; nth <= 5; ++nth) {
    for (bool short_write : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << nth << " short "
                                      << short_write);
      TestEnv env;
      if (short_write) {
        env.ShortWrite(nth, 3);
      } else {
        env.FailWrite(nth, kAccessDenied);
      }
      EXPECT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env),
                short_write ? kShortWrite : kAccessDenied);
      EXPECT_EQ(env.writes(), nth);
      EXPECT_EQ(env.closes(), 1);
      EXPECT_FALSE(FileExists(path_));
      EXPECT_FALSE(FileExists(TemporaryNameFor(path_)));
    }
  }
}

// A failed creation leaves an older file of the name as it was.
TEST_F(CreateTableTest, FailedCreationKeepsTheOlderFile) {
  ASSERT_TRUE(WriteFileBytes(path_, std::string_view("older bytes")));
  TestEnv env;
  env.FailWrite(3, kAccessDenied);
  EXPECT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env), kAccessDenied);
  EXPECT_EQ(AsText(ReadFileBytes(path_)), "older bytes");
  EXPECT_FALSE(FileExists(TemporaryNameFor(path_)));
}

// A name that is a link pointing nowhere never gets a file at the far end.
TEST_F(CreateTableTest, ALinkToNowhereIsRefusedAndNothingIsCreated) {
  const std::string target = dir_.Path("elsewhere.dbf");
  std::filesystem::create_symlink(target, path_);
  EXPECT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_),
            tables::ResultFromErrno(ELOOP));
  EXPECT_FALSE(FileExists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
}

// A link to a file is replaced at its far end, by a new file made beside
// that file; the link stays.
TEST_F(CreateTableTest, ALinkToAFileIsReplacedAtItsFarEnd) {
  TempDir elsewhere;
  const std::string target = elsewhere.Path("elsewhere.dbf");
  ASSERT_TRUE(WriteFileBytes(target, std::string_view("old")));
  const auto before = std::filesystem::status(target);
  std::filesystem::create_symlink(target, path_);
  env_.ClearLog();
  EXPECT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadFileBytes(target), EmptyAcctnoDescBytes(env_.Today()));
  ASSERT_FALSE(env_.write_log().empty());
  EXPECT_EQ(env_.write_log().front().file, TemporaryNameFor(target));
  EXPECT_EQ(before.permissions(), std::filesystem::status(target).permissions());
  EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"elsewhere.dbf"});
}

// A table created with records is the table created empty with those
// records appended, byte for byte, and has them before it has its name.
TEST_F(CreateTableTest, RecordsGivenAtCreationAreThoseAppendedAfterIt) {
  const std::vector<Bytes> records = {
      testing_support::AcctnoDescRecord(' ', "100", "Cash in bank"),
      testing_support::AcctnoDescRecord('*', "200", "Old account"),
      testing_support::AcctnoDescRecord(' ', "300", "Sales")};
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kOk);
    TableHandle table;
    ASSERT_EQ(OpenTable(path_, 0, &table, &env_), kOk);
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(AppendRecord(table, records[i]), kOk);
      all.insert(all.end(), records[i].begin(), records[i].end());
    }
    ASSERT_EQ(CloseTable(&table), kOk);
    const Bytes appended = ReadFileBytes(path_);
    std::filesystem::remove(path_);

    env_.ClearLog();
    ASSERT_EQ(CreateTableWithRecords(path_, 2, AcctnoDescFields(), all, &env_),
              kOk);
    EXPECT_EQ(ReadFileBytes(path_), appended);
    for (const auto& w : env_.write_log()) EXPECT_NE(w.file, path_);
  }
}

TEST_F(CreateTableTest, BytesThatAreNotWholeRecordsAreRefusedAndMakeNoFile) {
  const Bytes record = testing_support::AcctnoDescRecord(' ', "100", "Cash");
  for (const std::size_t cut : {std::size_t{1}, record.size() - 1, record.size() + 1}) {
    Bytes bytes(cut, ' ');
    EXPECT_EQ(CreateTableWithRecords(path_, 2, AcctnoDescFields(), bytes, &env_),
              kBufferTooShort);
    EXPECT_FALSE(FileExists(path_));
  }
}

// Hosts where the new table cannot take its name, or its directory cannot
// be flushed once it has.
class RefusingEnv : public EnvWrapper {
 public:
  RefusingEnv(Env* target, bool rename, bool directory_flush)
      : EnvWrapper(target), rename_(rename), flush_(directory_flush) {}
  ResultCode RenameFile(std::string_view from, std::string_view to) override {
    return rename_ ? ResultFromErrno(EBUSY) : EnvWrapper::RenameFile(from, to);
  }
  ResultCode SyncDirectoryOf(std::string_view name) override {
    return flush_ ? ResultFromErrno(EIO) : EnvWrapper::SyncDirectoryOf(name);
  }

 private:
  bool rename_;
  bool flush_;
};

TEST_F(CreateTableTest, ATableThatCannotTakeItsNameIsWrittenUnderIt) {
  RefusingEnv env(&env_, /*rename=*/true, /*directory_flush=*/false);
  const Bytes record = testing_support::AcctnoDescRecord(' ', "100", "Cash");
  ASSERT_EQ(CreateTableWithRecords(path_, 2, AcctnoDescFields(), record, &env),
            kOk);
  TableHandle table;
  ASSERT_EQ(OpenTable(path_, 0, &table, &env_), kOk);
  EXPECT_EQ(table->RecordCount(), 1u);
  EXPECT_FALSE(FileExists(TemporaryNameFor(path_)));
}

// The table is complete once it has its name: a directory that cannot be
// flushed is reported, and the table stays.
TEST_F(CreateTableTest, AFailedDirectoryFlushIsReportedAndKeepsTheTable) {
  RefusingEnv env(&env_, /*rename=*/false, /*directory_flush=*/true);
  EXPECT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env),
            ResultFromErrno(EIO));
  EXPECT_EQ(ReadFileBytes(path_), EmptyAcctnoDescBytes(env_.Today()));
  EXPECT_FALSE(FileExists(TemporaryNameFor(path_)));
}

TEST_F(CreateTableTest, FailedCreateGivesItsCode) {
  env_.FailCreate(kPathNotFound);
  EXPECT_EQ(CreateTable(path_, 2, AcctnoDescFields(), &env_), kPathNotFound);
  EXPECT_FALSE(FileExists(path_));
  EXPECT_EQ(CreateTable(dir_.Path("NO/SUCH/DIR.DBF"), 2, AcctnoDescFields()),
            kFileNotFound);
}

}  // namespace
}  // namespace tables
