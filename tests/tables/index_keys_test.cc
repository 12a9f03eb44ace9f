// Keys taken as the pack passes the records (tables::PackedKeys): a build
// uses them only when they are complete for its table and expression, and
// reads the table otherwise; either way the index and the result are those
// of the build that reads the table.

#include "tables/index_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tables/index.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/read_counting_env.h"
#include "testing/temp_dir.h"

namespace tables {
namespace {

using testing_support::Bytes;

constexpr int kSlots = 50;

// 3,000 records of a short name (duplicates) and an amount, one in three
// marked deleted: a table of several read blocks.
Bytes Table() {
  testing_support::DbfBuilder table({{"NAME", 'C', 3}, {"AMT", 'N', 7, 2}});
  for (int i = 0; i < 3000; ++i) {
    table.Add(i % 3 == 1 ? '*' : ' ',
              {std::string(1, static_cast<char>('A' + i % 7)) +
                   std::to_string(i % 13),
               std::to_string((i * 37) % 1000 - 400)});
  }
  return table.FileBytes();
}

// 300,000 records of a random 4-character key, one in ten deleted: a batch
// large enough to be sorted on several threads.
Bytes LargeTable() {
  testing_support::DbfBuilder table({{"CODE", 'C', 4}});
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    std::string code(4, ' ');
    for (char& c : code) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('A' + (x >> 16) % 26);
    }
    table.Add(i % 10 == 3 ? '*' : ' ', {code});
  }
  return table.FileBytes();
}

// Threads started for sorting, counted.
std::atomic<int> threads_started{0};
IndexBuildOptions SortThreads() {
  IndexBuildOptions options;
  options.sort_threads = 4;
  options.start_thread = [](std::function<void()> work) {
    ++threads_started;
    return std::thread(std::move(work));
  };
  return options;
}

struct Files {
  ResultCode pack = kOk;
  ResultCode build = kOk;
  Bytes table;
  Bytes index;
  long build_reads = 0;  // of the table
};

struct Case {
  std::string name;
  std::string prepared;   // the expression the keys are taken for
  std::string built;      // the expression the build uses
  IndexBuildOptions limits;
  // Run on the directory before the table is opened (path of the table).
  std::function<void(const std::string&)> before_open;
  // Run on the open table between the pack and the build.
  std::function<void(const TableHandle&)> after_pack;
  bool refuse_scratch_files = false;  // during the pack
  bool keys_used = true;
  bool large_table = false;  // LargeTable(), not Table()
};

// The default Env, whose scratch files can be refused (a full disk).
class ScratchRefusingEnv final : public EnvWrapper {
 public:
  ScratchRefusingEnv() : EnvWrapper(DefaultEnv()) {}
  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override {
    if (refuse) return ResultFromErrno(ENOSPC);
    return EnvWrapper::CreateScratchFile(file);
  }
  // Read on the thread that adds the keys, when they have one.
  std::atomic<bool> refuse{false};
};

// Opens, packs, flushes and builds the index with the keys or without.
Files RunCase(const Case& c, bool with_keys) {
  testing_support::TempDir dir;
  const std::string table_path = (dir.path() / "T.DBF").string();
  const std::string index_path = (dir.path() / "T.NDX").string();
  EXPECT_TRUE(testing_support::WriteFileBytes(
      table_path, c.large_table ? LargeTable() : Table()));
  if (c.before_open) c.before_open(table_path);
  ScratchRefusingEnv scratch;
  testing_support::ReadCountingEnv env(&scratch, table_path);
  std::vector<std::uint8_t> work(kSlots * kExpressionSlotBytes);
  Files out;
  TableHandle table;
  EXPECT_EQ(OpenTable(table_path, 0, &table, &env), kOk);
  PackedKeys keys;
  if (with_keys) {
    EXPECT_EQ(keys.Prepare(table, c.prepared, work, kSlots, c.limits), kOk);
    scratch.refuse = c.refuse_scratch_files;
  }
  out.pack = PackTable(table, nullptr, nullptr, with_keys ? &keys : nullptr);
  scratch.refuse = false;
  if (c.after_pack) c.after_pack(table);
  EXPECT_EQ(FlushTable(table), kOk);
  IndexBuildOptions options = c.limits;
  options.keys = with_keys ? &keys : nullptr;
  // The build that reads sorts on its own thread only.
  if (!with_keys) options.sort_threads = 1;
  const long reads_before = env.reads();
  out.build = CreateIndex(table, index_path, c.built, work, kSlots, false,
                          options);
  out.build_reads = env.reads() - reads_before;
  EXPECT_EQ(CloseTable(&table), kOk);
  out.table = testing_support::ReadFileBytes(table_path);
  out.index = testing_support::ReadFileBytes(index_path);
  return out;
}

class PackedKeysUseTest : public ::testing::TestWithParam<Case> {};

TEST_P(PackedKeysUseTest, GivesTheIndexOfTheBuildThatReads) {
  const Case& c = GetParam();
  const Files reading = RunCase(c, false);
  threads_started = 0;
  const Files keyed = RunCase(c, true);
  if (c.limits.sort_threads > 1) {
    EXPECT_GT(threads_started.load(), 0);
  }
  EXPECT_EQ(keyed.pack, reading.pack);
  EXPECT_EQ(keyed.build, reading.build);
  EXPECT_EQ(keyed.table, reading.table);
  EXPECT_EQ(keyed.index, reading.index);
  EXPECT_GT(reading.build_reads, 0);
  if (c.keys_used) {
    EXPECT_EQ(keyed.build_reads, 0);
  } else {
    EXPECT_EQ(keyed.build_reads, reading.build_reads);
  }
}

IndexBuildOptions SmallBatches() {
  IndexBuildOptions options;
  options.batch_entries = 64;  // 2,000 records kept: 32 run files
  options.merge_fan_in = 3;    // and merge passes
  return options;
}

// Keys added on a thread of their own, in chunks of a batch's entries.
IndexBuildOptions OwnThread(IndexBuildOptions options) {
  options.start_thread = [](std::function<void()> work) {
    return std::thread(std::move(work));
  };
  return options;
}

// A starter that gets no thread: the pack's thread adds the keys.
IndexBuildOptions NoThreadToBeHad() {
  IndexBuildOptions options = SmallBatches();
  options.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  return options;
}

void AppendOne(const TableHandle& table) {
  std::vector<std::uint8_t> record(table->RecordLength(), ' ');
  ASSERT_EQ(PutField(table, "NAME", record, "ZZZ"), kOk);
  ASSERT_EQ(AppendRecord(table, record), kOk);
}

// A second hard link leaves the pack no new file to use: it works in place.
void SecondLink(const std::string& path) {
  std::filesystem::create_hard_link(path, path + ".2");
}

// The count promises three records more than the file holds.
void CountBeyondFile(const std::string& path) {
  Bytes bytes = testing_support::ReadFileBytes(path);
  bytes[4] = static_cast<std::uint8_t>(bytes[4] + 3);
  ASSERT_TRUE(testing_support::WriteFileBytes(path, bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedKeysUseTest,
    ::testing::Values(
        Case{"SameExpression", "NAME", "NAME", {}, {}, {}, false, true},
        Case{"ComputedKey", "UPPER(NAME)+STR(AMT,7,2)", "UPPER(NAME)+STR(AMT,7,2)",
             {}, {}, {}, false, true},
        Case{"NumericKey", "AMT", "AMT", {}, {}, {}, false, true},
        Case{"RunFilesAndMerges", "NAME", "NAME", SmallBatches(), {}, {},
             false, true},
        Case{"OtherExpression", "NAME", "UPPER(NAME)", {}, {}, {}, false,
             false},
        Case{"RecordAppendedAfterPack", "NAME", "NAME", {}, {}, AppendOne,
             false, false},
        Case{"PackInPlace", "NAME", "NAME", {}, SecondLink, {}, false, false},
        Case{"CountBeyondFile", "NAME", "NAME", {}, CountBeyondFile, {},
             false, false},
        Case{"RunFileRefusedDuringPack", "NAME", "NAME", SmallBatches(), {},
             {}, true, false},
        Case{"OwnThread", "NAME", "NAME", OwnThread({}), {}, {}, false, true},
        Case{"OwnThreadRunFilesAndMerges", "UPPER(NAME)+STR(AMT,7,2)",
             "UPPER(NAME)+STR(AMT,7,2)", OwnThread(SmallBatches()), {}, {},
             false, true},
        Case{"OwnThreadNumericKey", "AMT", "AMT", OwnThread(SmallBatches()),
             {}, {}, false, true},
        Case{"OwnThreadRunFileRefused", "NAME", "NAME",
             OwnThread(SmallBatches()), {}, {}, true, false},
        Case{"OwnThreadOtherExpression", "NAME", "UPPER(NAME)",
             OwnThread(SmallBatches()), {}, {}, false, false},
        Case{"NoThreadToBeHad", "NAME", "NAME", NoThreadToBeHad(), {}, {},
             false, true},
        Case{"SortedOnThreadsDuringPack", "CODE", "CODE", SortThreads(), {},
             {}, false, true, true}),
    [](const ::testing::TestParamInfo<Case>& use) {
      return use.param.name;
    });

// Keys given without the pack's word that all records passed are not used.
TEST(PackedKeysTest, KeysNotCompleteAreNotUsed) {
  testing_support::TempDir dir;
  const std::string table_path = (dir.path() / "T.DBF").string();
  ASSERT_TRUE(testing_support::WriteFileBytes(table_path, Table()));
  std::vector<std::uint8_t> work(kSlots * kExpressionSlotBytes);
  TableHandle table;
  ASSERT_EQ(OpenTable(table_path, 0, &table), kOk);
  PackedKeys keys;
  ASSERT_EQ(keys.Prepare(table, "NAME", work, kSlots), kOk);
  EXPECT_FALSE(keys.CompleteFor(table, "NAME"));
  std::vector<std::uint8_t> record(table->RecordLength());
  for (RecordNumber n = 1; n <= table->RecordCount(); ++n) {
    ASSERT_EQ(ReadRecord(table, n, record, nullptr), kOk);
    keys.Take(record.data());
  }
  EXPECT_FALSE(keys.CompleteFor(table, "NAME"));
  keys.AllTaken();
  EXPECT_TRUE(keys.CompleteFor(table, "NAME"));
  EXPECT_FALSE(keys.CompleteFor(table, "UPPER(NAME)"));
  EXPECT_FALSE(keys.CompleteFor(nullptr, "NAME"));
  EXPECT_EQ(keys.Prepare(table, "NOSUCH", work, kSlots), kNoSuchField);
  EXPECT_FALSE(keys.CompleteFor(table, "NAME"));
  ASSERT_EQ(CloseTable(&table), kOk);
}

}  // namespace
}  // namespace tables
