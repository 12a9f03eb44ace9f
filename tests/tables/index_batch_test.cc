// The index file does not depend on how its entries were ordered: random
// tables indexed in one batch in memory and again through small batches,
// run files and merge passes give the same bytes. Keys of every kind the
// sorter treats apart: character keys of up to 8 bytes and longer ones,
// numeric and date keys; few distinct keys (many ties), bytes of 0x80 and
// above, deleted records.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tables/index.h"
#include "tables/index_sort.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/index_test_util.h"
#include "testing/sanitizers.h"

namespace tables {
namespace {

using testing_support::Bytes;
using testing_support::DbfBuilder;
using testing_support::ExpectedOrder;
using testing_support::IndexTest;
using testing_support::ReadFileBytes;
using testing_support::RecordsOf;

enum class KeyKind { kCharacter, kNumber, kDate };

struct RandomTable {
  KeyKind kind = KeyKind::kCharacter;
  std::size_t length = 1;
  std::vector<std::string> keys;  // the key field of record i + 1 at i
  std::vector<char> flags;
};

RandomTable MakeRandomTable(std::mt19937& engine) {
  auto rng = [&engine] { return static_cast<std::uint32_t>(engine()); };
  RandomTable t;
  const int kind = static_cast<int>(rng() % 6);
  t.kind = kind == 4 ? KeyKind::kNumber : kind == 5 ? KeyKind::kDate
                                                    : KeyKind::kCharacter;
  t.length = t.kind == KeyKind::kDate     ? 8
             : t.kind == KeyKind::kNumber ? 2 + rng() % 12
             : rng() % 3 == 0             ? 9 + rng() % 24  // sorted as records
                                          : 1 + rng() % 8;  // packed keys
  const std::uint32_t records =
      rng() % 10 == 0 ? rng() % 20 : 1 + rng() % 2500;
  // Few distinct keys give long runs of ties.
  const std::uint32_t distinct = rng() % 2 == 0 ? 1 + rng() % 8 : 1 + rng() % 5000;
  std::vector<std::string> pool;
  for (std::uint32_t d = 0; d < distinct; ++d) {
    std::string k(t.length, ' ');
    char buf[64];
    switch (t.kind) {
      case KeyKind::kCharacter: {
        const int alphabet = static_cast<int>(rng() % 3);
        for (char& c : k) {
          const std::uint32_t x = rng();
          if (alphabet == 0) c = static_cast<char>('0' + x % 10);
          else if (alphabet == 1) c = static_cast<char>(x % 256);
          else c = x % 4 == 0 ? static_cast<char>(0x80 + x % 128) : ' ';
        }
        break;
      }
      case KeyKind::kNumber: {
        const long scale = static_cast<long>(rng() % 100000) + 1;
        const double v = static_cast<double>(static_cast<long>(rng() % 200001) - 100000) /
                         static_cast<double>(scale);
        std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(t.length),
                      static_cast<int>(rng() % 3), v);
        k = std::string(buf).substr(0, t.length);  // may be cut: any text
        break;
      }
      case KeyKind::kDate:
        if (rng() % 10 == 0) break;  // blank: day number 0
        std::snprintf(buf, sizeof buf, "%04u%02u%02u",
                      static_cast<unsigned>(1900 + rng() % 200),
                      static_cast<unsigned>(1 + rng() % 12),
                      static_cast<unsigned>(1 + rng() % 31));
        k = buf;
        break;
    }
    pool.push_back(k);
  }
  for (std::uint32_t i = 0; i < records; ++i) {
    t.keys.push_back(pool[rng() % pool.size()]);
    t.flags.push_back(rng() % 8 == 0 ? '*' : ' ');
  }
  return t;
}

// True when the env was asked to write a run file.
bool WroteRunFile(const testing_support::TestEnv& env) {
  for (const auto& w : env.write_log()) {
    if (w.file.rfind("(scratch", 0) == 0) return true;
  }
  return false;
}

class IndexBatchTest : public IndexTest {
 protected:
  // Writes the table as KEYS.DBF (field KEY) and opens it.
  void Open(const RandomTable& t) {
    table_.reset();
    const char type = t.kind == KeyKind::kNumber ? 'N'
                      : t.kind == KeyKind::kDate ? 'D'
                                                 : 'C';
    DbfBuilder table({{"KEY", type, static_cast<int>(t.length)}});
    for (std::size_t i = 0; i < t.keys.size(); ++i) table.Add(t.flags[i], {t.keys[i]});
    ASSERT_TRUE(table.WriteTo(dir_.Path("KEYS.DBF")));
    ASSERT_EQ(OpenTable("KEYS.DBF", 0, &table_, &env_), kOk);
  }

  Bytes Build(const IndexBuildOptions& options) {
    EXPECT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false,
                          options),
              kOk);
    return ReadFileBytes(dir_.Path("KEYS.NDX"));
  }
};

TEST_F(IndexBatchTest, SmallBatchesAndRunFilesGiveTheBytesOfOneBatch) {
  std::mt19937 engine(20261223u);
  auto rng = [&engine] { return static_cast<std::uint32_t>(engine()); };
  for (int round = 0; round < 150; ++round) {
    const RandomTable t = MakeRandomTable(engine);
    SCOPED_TRACE("round " + std::to_string(round) + ": " +
                 std::to_string(t.keys.size()) + " records, key length " +
                 std::to_string(t.length));
    Open(t);
    env_.ClearLog();
    const Bytes one_batch = Build(IndexBuildOptions{});
    ASSERT_FALSE(WroteRunFile(env_)) << "a run file for a table that fits";
    if (t.kind == KeyKind::kCharacter) {
      EXPECT_EQ(RecordsOf(CheckedIndex()), ExpectedOrder(t.keys));
    } else {
      CheckedIndex();
    }

    IndexBuildOptions small;
    small.batch_entries = 1 + rng() % 300;
    small.merge_fan_in = 2 + rng() % 4;
    small.read_bytes = 1 + rng() % 3000;
    EXPECT_EQ(Build(small), one_batch)
        << "batch " << small.batch_entries << ", fan-in " << small.merge_fan_in;
    EXPECT_FALSE(AnyRunFileLeft());
    if (HasFailure()) return;
  }
}

TEST_F(IndexBatchTest, TableWithinTheMemoryBudgetIsSortedInOneBatch) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 40000; ++i) keys.push_back(testing_support::AccountKey(2, i, 5000));
  MakeKeyTable(keys, 6);
  // Room for the whole table in a quarter of the memory beyond the reserve
  // and the read buffer (2,925 records of 7 bytes).
  EntryLayout layout;
  layout.key_length = 6;
  const std::uint64_t per_entry = EntrySorter::BatchBytesPerEntry(layout);
  const std::uint64_t fits = 30720 + 20475 + 4 * 40000 * per_entry;
  env_.SetFreeMemory(fits);
  env_.ClearLog();
  ASSERT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false), kOk);
  EXPECT_FALSE(WroteRunFile(env_));
  const Bytes in_memory = ReadFileBytes(dir_.Path("KEYS.NDX"));
  EXPECT_EQ(RecordsOf(CheckedIndex()), ExpectedOrder(keys));

  // One entry fewer fits: a batch of 39,999 and one of 1, through run files.
  env_.SetFreeMemory(fits - 4 * per_entry);
  env_.ClearLog();
  ASSERT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false), kOk);
  bool second_run = false;
  for (const auto& w : env_.write_log()) second_run |= w.file == testing_support::TestEnv::ScratchLabel(2);
  EXPECT_TRUE(second_run);
  EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), in_memory);
}

// The POSIX files, a free-memory figure that sets no bound, and a count of
// the run files made.
class UnboundedEnv final : public EnvWrapper {
 public:
  UnboundedEnv() : EnvWrapper(DefaultEnv()) {}
  std::uint64_t FreeMemory() override { return kFreeMemoryUnknown; }
  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override {
    ++scratch_files;
    return EnvWrapper::CreateScratchFile(file);
  }
  int scratch_files = 0;
};

// Memory the budget did not foresee (an address-space limit an Env does not
// report) halves the batch until it can be had: the build goes through run
// files and writes the same index as in one batch.
TEST_F(IndexBatchTest, RefusedBatchMemoryMakesSmallerBatches) {
  if (testing_support::kUnderAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  }
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    keys.push_back(testing_support::AccountKey(3, i, 700000));
  }
  MakeKeyTable(keys, 6);
  env_.SetFreeMemory(Env::kFreeMemoryUnknown);
  ASSERT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false), kOk);
  ASSERT_FALSE(WroteRunFile(env_));
  // One batch of the whole table takes 1,000,000 * 12 bytes, more than the
  // 8 MiB the limit leaves.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UnboundedEnv unbounded;
    TableHandle handle;
    if (OpenTable("KEYS.DBF", 0, &handle, &unbounded) != kOk) _exit(10);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max =
        pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (8 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    if (CreateIndex(handle, "LIMITED.NDX", "KEY", WorkArea(), 50, false) !=
        kOk) {
      _exit(12);
    }
    _exit(unbounded.scratch_files >= 2 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Path("LIMITED.NDX")),
            ReadFileBytes(dir_.Path("KEYS.NDX")));
}

TEST_F(IndexBatchTest, SortThreadsGiveTheBytesOfOneThread) {
  // A batch large enough to be sorted on several threads, with ties.
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < kParallelSortMinEntries + 5000; ++i)
    keys.push_back(testing_support::AccountKey(3, i, 90000));
  MakeKeyTable(keys, 6);
  const Bytes one_thread = Build(IndexBuildOptions{});
  int started = 0;
  IndexBuildOptions threads;
  threads.sort_threads = 4;
  threads.start_thread = [&started](std::function<void()> work) {
    ++started;
    return std::thread(std::move(work));
  };
  EXPECT_EQ(Build(threads), one_thread);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(started, 0);
  }
}

}  // namespace
}  // namespace tables
