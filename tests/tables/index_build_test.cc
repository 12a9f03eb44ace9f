// Index builds over random tables of the sizes where the tree's shape or
// the way entries are ordered changes: one leaf, one inner level, two, past
// one batch (run files), past the merge fan-in (merge passes). Also failing
// disks and a table file shorter than its count.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tables/coding.h"
#include "tables/file_replace.h"
#include "tables/index.h"
#include "tables/index_sort.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/index_test_util.h"

namespace tables {
namespace {

using testing_support::AccountKey;
using testing_support::AsText;
using testing_support::Bytes;
using testing_support::DbfBuilder;
using testing_support::ExpectedOrder;
using testing_support::TestEnv;
using testing_support::FileExists;
using testing_support::IndexTest;
using testing_support::IndexView;
using testing_support::ReadEvent;
using testing_support::ReadFileBytes;
using testing_support::RecordsOf;
using testing_support::WriteEvent;
using testing_support::WriteFileBytes;

struct SizeCase {
  std::uint32_t records;
  std::size_t key_length;
  std::uint32_t distinct;  // distinct keys: small values give many ties
  int inner_levels;
};

class IndexSizeTest : public IndexTest,
                      public ::testing::WithParamInterface<SizeCase> {};

TEST_P(IndexSizeTest, TreeHoldsEveryRecordInKeyOrder) {
  const SizeCase& c = GetParam();
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < c.records; ++i) {
    std::string k = AccountKey(c.records, i, c.distinct);
    k.resize(c.key_length, ' ');
    // Some high bytes, which sort first.
    if (i % 7 == 3) k[0] = static_cast<char>(0xC0 + i % 32);
    keys.push_back(k);
  }
  MakeKeyTable(keys, c.key_length);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  IndexView view = CheckedIndex();
  EXPECT_EQ(view.inner_levels, c.inner_levels);
  EXPECT_EQ(RecordsOf(view), ExpectedOrder(keys));
  EXPECT_FALSE(AnyRunFileLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, IndexSizeTest,
    ::testing::Values(SizeCase{2, 6, 1000, 1}, SizeCase{33, 6, 5, 1},
                      SizeCase{63, 6, 1000, 1}, SizeCase{991, 6, 1000, 1},
                      SizeCase{994, 6, 10, 2}, SizeCase{1023, 6, 1000, 2},
                      SizeCase{1024, 6, 1000, 2}, SizeCase{1025, 6, 1000, 2},
                      // 31 * 32 * 32 records fill two inner levels, one more needs a third...
                      SizeCase{31744, 6, 3000, 2}, SizeCase{31745, 6, 3000, 3},
                      // ...and 3-byte keys, 38 per block: 38 * 39 leaves fill one inner level.
                      SizeCase{17000, 3, 900, 2}, SizeCase{1482, 3, 900, 1},
                      SizeCase{1483, 3, 900, 2}),
    [](const ::testing::TestParamInfo<SizeCase>& p) {
      return "Records" + std::to_string(p.param.records) + "Key" +
             std::to_string(p.param.key_length);
    });

// Names of the files an env was asked to write, in order of first write.
std::vector<std::string> WrittenFiles(const TestEnv& env) {
  std::vector<std::string> names;
  for (const WriteEvent& w : env.write_log()) {
    if (names.empty() || std::find(names.begin(), names.end(), w.file) == names.end())
      names.push_back(w.file);
  }
  return names;
}

// Run files have no names: links or files standing under the names run
// files once had are never followed, written or removed.
TEST_F(IndexTest, RunFilesNeverTouchWhatStandsInTheDirectory) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 3000; ++i) keys.push_back(AccountKey(1, i, 5000));
  MakeKeyTable(keys, 6);
  const std::string precious = dir_.Path("precious.txt");
  ASSERT_TRUE(WriteFileBytes(precious, std::string_view("keep me")));
  std::filesystem::create_symlink(precious, dir_.Path("@@TQ 1"));
  ASSERT_TRUE(WriteFileBytes(dir_.Path("@@TQ 2"), std::string_view("mine")));
  tables::IndexBuildOptions options;
  options.batch_entries = 1000;
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false,
                                options),
            tables::kOk);
  EXPECT_EQ(AsText(ReadFileBytes(precious)), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.Path("@@TQ 1")));
  EXPECT_EQ(AsText(ReadFileBytes(dir_.Path("@@TQ 2"))), "mine");
  EXPECT_EQ(RecordsOf(CheckedIndex()), ExpectedOrder(keys));
}

// A directory that takes no new file (as one the user cannot write): the
// index is rewritten in place and its run files, which need no name there,
// still work, so a table larger than one batch gets its whole index.
TEST_F(IndexTest, ADirectoryThatTakesNoNewFileStillGetsTheWholeIndex) {
  class NoNewFiles : public tables::EnvWrapper {
   public:
    using tables::EnvWrapper::EnvWrapper;
    tables::ResultCode CreateNewFile(std::string_view, std::uint32_t,
                                     std::unique_ptr<tables::File>*) override {
      return tables::kAccessDenied;
    }
  };
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 3000; ++i) keys.push_back(AccountKey(2, i, 900));
  MakeKeyTable(keys, 6);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  ASSERT_EQ(tables::CloseTable(&table_), tables::kOk);
  NoNewFiles env(&env_);
  ASSERT_EQ(tables::OpenTable("KEYS.DBF", 0, &table_, &env), tables::kOk);
  tables::IndexBuildOptions options;
  options.batch_entries = 1000;
  ASSERT_EQ(tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50, options),
            tables::kOk);
  EXPECT_EQ(RecordsOf(CheckedIndex()), ExpectedOrder(keys));
  EXPECT_FALSE(AnyRunFileLeft());
}

// A count far beyond the records the file holds does not size the batch:
// with no bound from the free memory, the build takes memory for what is in
// the file and ends at its end.
TEST_F(IndexTest, AHugeCountDoesNotSizeTheBatch) {
  DbfBuilder table({{"KEY", 'C', 6}});
  for (std::uint32_t i = 0; i < 6; ++i) table.Add(' ', {AccountKey(3, i, 10)});
  ASSERT_TRUE(table.Count(UINT32_MAX).WriteTo(dir_.Path("KEYS.DBF")));
  env_.SetFreeMemory(tables::Env::kFreeMemoryUnknown);
  ASSERT_EQ(tables::OpenTable("KEYS.DBF", 0, &table_, &env_), tables::kOk);
  EXPECT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kShortRead);
}

TEST_F(IndexTest, TableLargerThanOneBatchGoesThroughRunFiles) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 40000; ++i) keys.push_back(AccountKey(1, i, 5000));
  MakeKeyTable(keys, 6);
  tables::IndexBuildOptions options;
  options.batch_entries = 16000;
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false,
                                options),
            tables::kOk);
  // 16,000 + 16,000 + 8,000 entries.
  EXPECT_EQ(WrittenFiles(env_),
            (std::vector<std::string>{tables::TemporaryNameFor("KEYS.NDX"),
                                      TestEnv::ScratchLabel(1),
                                      TestEnv::ScratchLabel(2),
                                      TestEnv::ScratchLabel(3)}));
  // A run holds entry-size records: key, record number, 4 + 2 zero bytes,
  // in key order; the first is the least of the first batch.
  const WriteEvent* first = nullptr;
  for (const WriteEvent& w : env_.write_log()) {
    if (w.file == TestEnv::ScratchLabel(1)) { first = &w; break; }
  }
  ASSERT_NE(first, nullptr);
  std::vector<std::string> batch(keys.begin(), keys.begin() + 16000);
  std::uint32_t least = ExpectedOrder(batch)[0];
  ASSERT_GE(first->bytes.size(), 16u);
  EXPECT_EQ(std::string(first->bytes.begin(), first->bytes.begin() + 6), keys[least - 1]);
  EXPECT_EQ(tables::DecodeFixed32(&first->bytes[6]), least);
  for (std::size_t i = 10; i < 16; ++i) EXPECT_EQ(first->bytes[i], 0);
  EXPECT_FALSE(AnyRunFileLeft());
  IndexView view = CheckedIndex();
  EXPECT_EQ(RecordsOf(view), ExpectedOrder(keys));
}

struct ReadCase {
  std::uint32_t records;
  std::size_t key_length;  // the record is one byte longer
};

class IndexTableReadTest : public IndexTest,
                           public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IndexTableReadTest, TableIsReadOnceFrontToBackInWholeRecords) {
  const ReadCase& c = GetParam();
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < c.records; ++i) {
    std::string k = AccountKey(11, i, 500);
    k.resize(c.key_length, 'x');
    keys.push_back(k);
  }
  MakeKeyTable(keys, c.key_length);
  const std::size_t record_length = c.key_length + 1;
  env_.ClearLog();
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  std::uint64_t next = 65;  // the header length of a one-field table
  for (const ReadEvent& r : env_.read_log()) {
    if (r.file != "KEYS.DBF") continue;
    EXPECT_EQ(r.offset, next);
    EXPECT_GT(r.size, 0u);
    EXPECT_LE(r.size, 20480u);
    EXPECT_EQ(r.size % record_length, 0u) << "a read of part of a record";
    next = r.offset + r.size;
  }
  EXPECT_EQ(next, 65 + std::uint64_t{c.records} * record_length);
  EXPECT_EQ(RecordsOf(CheckedIndex()), ExpectedOrder(keys));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, IndexTableReadTest,
    ::testing::Values(ReadCase{3000, 6}, ReadCase{2925, 6}, ReadCase{700, 64},
                      ReadCase{250, 100}, ReadCase{1, 6}),
    [](const ::testing::TestParamInfo<ReadCase>& p) {
      return "Records" + std::to_string(p.param.records) + "Key" +
             std::to_string(p.param.key_length);
    });

struct PassCase {
  std::uint32_t records;
  std::size_t batch;
  std::size_t fan_in;
  std::size_t runs_made;  // batches plus runs written by merge passes
};

class IndexMergePassTest : public IndexTest,
                           public ::testing::WithParamInterface<PassCase> {};

TEST_P(IndexMergePassTest, MoreRunsThanOneMergeTakes) {
  const PassCase& c = GetParam();
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < c.records; ++i) keys.push_back(AccountKey(9, i, 700));
  MakeKeyTable(keys, 6);
  tables::IndexBuildOptions options;
  options.batch_entries = c.batch;
  options.merge_fan_in = c.fan_in;
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false,
                                options),
            tables::kOk);
  std::vector<std::string> files = WrittenFiles(env_);
  EXPECT_EQ(files.size(), 1 + c.runs_made);
  EXPECT_EQ(files.back(), TestEnv::ScratchLabel(static_cast<long>(c.runs_made)));
  EXPECT_FALSE(AnyRunFileLeft());
  IndexView view = CheckedIndex();
  EXPECT_EQ(RecordsOf(view), ExpectedOrder(keys));
}

INSTANTIATE_TEST_SUITE_P(
    Passes, IndexMergePassTest,
    ::testing::Values(
        // 41 runs: one pass merges the oldest 10 into run 42, then 32 remain.
        PassCase{2600, 64, 32, 42},
        // 32 runs exactly: no pass.
        PassCase{2048, 64, 32, 32},
        // 33 runs: the oldest 2 merged first.
        PassCase{2049, 64, 32, 34},
        // Fan-in 3 over 10 runs: three passes.
        PassCase{1000, 100, 3, 14},
        // 101 runs: passes of 32, 32 and 8.
        PassCase{1010, 10, 32, 104}),
    [](const ::testing::TestParamInfo<PassCase>& p) {
      return "Records" + std::to_string(p.param.records) + "_Batch" +
             std::to_string(p.param.batch) + "_FanIn" +
             std::to_string(p.param.fan_in);
    });

struct FaultCase {
  const char* name;
  bool read;     // fail a read, else a write
  int nth;       // counted from the call of CreateIndex; -1: the last write
  tables::ResultCode code;
  bool short_write;
};

class IndexFaultTest : public IndexTest,
                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IndexFaultTest, FailureIsReportedAndLeavesNoRunFile) {
  const FaultCase& c = GetParam();
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 3000; ++i) keys.push_back(AccountKey(3, i, 900));
  MakeKeyTable(keys, 6);
  tables::IndexBuildOptions options;
  options.batch_entries = 100;  // 30 runs
  int nth = c.nth;
  if (nth < 0) {
    const long before = env_.writes();
    ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false,
                                  options),
              tables::kOk);
    nth = static_cast<int>(env_.writes() - before) + nth + 1;
    // The build under test writes the same writes again only where no
    // index with its bytes stands already.
    ASSERT_TRUE(std::filesystem::remove(dir_.Path("KEYS.NDX")));
  }
  if (c.read) {
    env_.FailRead(nth, c.code);
  } else if (c.short_write) {
    env_.ShortWrite(nth, 7);
  } else {
    env_.FailWrite(nth, c.code);
  }
  EXPECT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false,
                                options),
            c.code);
  EXPECT_FALSE(AnyRunFileLeft());
  // Whatever the file holds, a later build from its header repairs it.
  env_.ClearFaults();
  if (ReadFileBytes(dir_.Path("KEYS.NDX")).size() >= 256) {
    ASSERT_EQ(tables::Reindex(table_, "KEYS.NDX", WorkArea(), 50), tables::kOk);
    IndexView view = CheckedIndex();
    EXPECT_EQ(RecordsOf(view), ExpectedOrder(keys));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IndexFaultTest,
    ::testing::Values(
        // Writes: 1 header and empty leaf, 2..31 the runs, 32 the tree (its
        // 102 blocks in one write), 33 the header.
        FaultCase{"HeaderShortWrite", false, 1, tables::kShortWrite, true},
        FaultCase{"RunWrite", false, 5, 28, false},
        FaultCase{"TreeWrite", false, 32, 5, false},
        FaultCase{"FinalHeaderWrite", false, -1, tables::kShortWrite, true},
        // Reads: 1..2 the table (2,925 records of 7 bytes at a time), then runs.
        FaultCase{"TableRead", true, 2, 5, false},
        FaultCase{"RunRead", true, 20, 5, false}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

TEST_F(IndexTest, TableFileShorterThanItsCountGivesShortRead) {
  DbfBuilder table({{"KEY", 'C', 6}});
  for (std::uint32_t i = 0; i < 5; ++i) table.Add(' ', {AccountKey(4, i, 10)});
  Bytes b = table.Count(9).FileBytes();
  b.resize(b.size() - 5);  // no end bytes either
  WriteFileBytes(dir_.Path("KEYS.DBF"), b);
  ASSERT_EQ(tables::OpenTable("KEYS.DBF", 0, &table_, &env_), tables::kOk);
  EXPECT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kShortRead);
  // A failed build leaves no index where none stood, and no new file.
  EXPECT_FALSE(FileExists(dir_.Path("KEYS.NDX")));
  EXPECT_FALSE(FileExists(dir_.Path(tables::TemporaryNameFor("KEYS.NDX"))));
  // An older index stays as it was.
  ASSERT_TRUE(WriteFileBytes(dir_.Path("KEYS.NDX"), std::string_view("old index")));
  EXPECT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kShortRead);
  EXPECT_EQ(AsText(ReadFileBytes(dir_.Path("KEYS.NDX"))), "old index");
}

TEST_F(IndexTest, ShortFreeMemoryMakesSmallerBatches) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 2500; ++i) keys.push_back(AccountKey(5, i, 400));
  MakeKeyTable(keys, 6);
  // A quarter of what is left beyond the 30,720-byte reserve and the read
  // buffer (2,925 records of 7 bytes) holds 1,000 entries.
  tables::EntryLayout layout;
  layout.key_length = 6;
  env_.SetFreeMemory(30720 + 20475 +
                     4 * 1000 * tables::EntrySorter::BatchBytesPerEntry(layout));
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  EXPECT_EQ(WrittenFiles(env_),
            (std::vector<std::string>{tables::TemporaryNameFor("KEYS.NDX"),
                                      TestEnv::ScratchLabel(1),
                                      TestEnv::ScratchLabel(2),
                                      TestEnv::ScratchLabel(3)}));
  EXPECT_FALSE(AnyRunFileLeft());
  IndexView view = CheckedIndex();
  EXPECT_EQ(RecordsOf(view), ExpectedOrder(keys));
}

TEST_F(IndexTest, FreeMemoryWithinTheReserveGivesOutOfMemory) {
  MakeKeyTable({"B", "A"}, 1);
  env_.SetFreeMemory(30720);
  EXPECT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOutOfMemory);
  EXPECT_FALSE(FileExists(dir_.Path("KEYS.NDX")));
}

TEST_F(IndexTest, CreateFailureIsReported) {
  MakeKeyTable({"A"}, 1);
  env_.FailCreate(tables::kAccessDenied);
  EXPECT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kAccessDenied);
  EXPECT_FALSE(FileExists(dir_.Path("KEYS.NDX")));
}

}  // namespace
}  // namespace tables
