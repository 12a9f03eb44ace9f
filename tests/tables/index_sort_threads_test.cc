// A batch sorted on several threads comes out in the order one thread
// gives: random keys, many ties, keys that are all alike, numeric keys,
// batches that spill into run files and are merged, and a host that gives
// fewer threads than asked for. Batches of packed keys around the chunk
// size, with ties across chunks, come out in the order of a plain sort of
// the sort records, on one thread and on several; a sink that fails in the
// middle of a merge on several threads ends the sort with its failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tables/coding.h"
#include "tables/index_sort.h"
#include "tables/index.h"
#include "tables/memory_env.h"
#include "testing/test_env.h"

namespace tables {
namespace {

struct Entry {
  std::vector<std::uint8_t> key;
  std::uint32_t record_number;
  bool operator==(const Entry&) const = default;
};

class CollectingSink : public EntrySink {
 public:
  explicit CollectingSink(std::size_t key_length) : key_length_(key_length) {}
  ResultCode Put(const std::uint8_t* key, std::uint32_t record_number) override {
    entries.push_back({{key, key + key_length_}, record_number});
    return kOk;
  }
  std::vector<Entry> entries;

 private:
  std::size_t key_length_;
};

struct Case {
  const char* name;
  KeyType type;
  std::size_t key_length;
  std::uint32_t distinct;  // 0: any key at all
  std::size_t entries;
  std::size_t batch_entries;
};

// Keys as stored in a node, with room for the sorter's read past them.
std::vector<std::uint8_t> MakeKeys(const Case& c, std::mt19937_64& rng) {
  const std::size_t stride = c.key_length;
  std::vector<std::uint8_t> keys(c.entries * stride + kSortKeyReadBytes, 0);
  for (std::size_t i = 0; i < c.entries; ++i) {
    std::uint64_t x = c.distinct == 0 ? rng() : rng() % c.distinct;
    std::uint8_t* key = keys.data() + i * stride;
    if (c.type == KeyType::kNumeric) {
      double value = (static_cast<double>(x % 2000000) - 1000000.0) / 8.0;
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      EncodeFixed64(key, bits);
    } else {
      for (std::size_t b = 0; b < stride; ++b) {
        // Bytes on both sides of 0x80; a key longer than 8 bytes takes the
        // number's bytes again.
        key[b] = static_cast<std::uint8_t>(
            c.distinct == 0 ? x >> (8 * (b % 8))
                            : 0x7E + (x >> (2 * (b % 32))) % 4);
      }
    }
  }
  return keys;
}

std::vector<Entry> Sorted(const Case& c, const std::vector<std::uint8_t>& keys,
                          std::size_t threads, ThreadStarter start,
                          std::size_t* runs = nullptr) {
  MemoryEnv env;
  const EntryLayout layout{c.type, c.key_length};
  EntrySorter sorter(&env, layout, SortOptions{c.batch_entries, 3});
  EXPECT_EQ(sorter.Init(), kOk);
  sorter.SetSortThreads(threads, std::move(start));
  for (std::size_t i = 0; i < c.entries; ++i) {
    EXPECT_EQ(sorter.Add(keys.data() + i * c.key_length,
                         static_cast<std::uint32_t>(i + 1)),
              kOk);
  }
  CollectingSink sink(c.key_length);
  EXPECT_EQ(sorter.Finish(&sink), kOk);
  if (runs != nullptr) *runs = sorter.runs_written();
  return sink.entries;
}

// A sorter on env with every key of c added, sorting on `threads` threads.
// lender, when not null, lends its cores to the merges.
std::unique_ptr<EntrySorter> FilledSorter(Env* env, const Case& c,
                                          const std::vector<std::uint8_t>& keys,
                                          std::size_t fan_in,
                                          std::size_t threads,
                                          CoreLender* lender = nullptr) {
  auto sorter = std::make_unique<EntrySorter>(
      env, EntryLayout{c.type, c.key_length},
      SortOptions{c.batch_entries, fan_in});
  EXPECT_EQ(sorter->Init(), kOk);
  sorter->SetSortThreads(
      threads,
      [](std::function<void()> work) { return std::thread(std::move(work)); },
      lender);
  for (std::size_t i = 0; i < c.entries; ++i) {
    EXPECT_EQ(sorter->Add(keys.data() + i * c.key_length,
                          static_cast<std::uint32_t>(i + 1)),
              kOk);
  }
  return sorter;
}

ThreadStarter CountingStarter(std::atomic<int>* started) {
  return [started](std::function<void()> work) {
    ++*started;
    return std::thread(std::move(work));
  };
}

TEST(IndexSortThreadsTest, ManyThreadsGiveTheOrderOfOne) {
  constexpr std::size_t kLarge = kParallelSortMinEntries + 12345;
  const Case cases[] = {
      {"random 6-byte keys", KeyType::kCharacter, 6, 0, kLarge, kLarge},
      {"few keys, many ties", KeyType::kCharacter, 8, 37, kLarge, kLarge},
      {"one key alike in all", KeyType::kCharacter, 3, 1, kLarge, kLarge},
      {"numeric keys with ties", KeyType::kNumeric, 8, 5000, kLarge, kLarge},
      {"batches spilled and merged", KeyType::kCharacter, 5, 900,
       3 * kParallelSortMinEntries + 7, kParallelSortMinEntries + 3},
  };
  const std::size_t cores =
      std::max<std::size_t>(1, std::thread::hardware_concurrency());
  std::mt19937_64 rng(20261225);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    const std::vector<Entry> one = Sorted(c, keys, 1, nullptr);
    ASSERT_EQ(one.size(), c.entries);
    for (std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
      std::atomic<int> started{0};
      std::size_t runs = 0;
      EXPECT_EQ(Sorted(c, keys, threads, CountingStarter(&started), &runs), one)
          << threads << " threads";
      if (c.batch_entries < c.entries) {
        EXPECT_GT(runs, 1u);
      }
      // Keys that are all alike take no pass, and so no thread.
      if (c.distinct != 1 && cores > 1) {
        EXPECT_GT(started.load(), 0);
      }
    }
  }
}

// The order of the sort records: the key order, equal keys by record number.
std::vector<Entry> ReferenceOrder(const Case& c,
                                  const std::vector<std::uint8_t>& keys) {
  const EntryLayout layout{c.type, c.key_length};
  const std::size_t size = layout.sort_size();
  std::vector<std::uint8_t> records(c.entries * size);
  std::vector<std::size_t> order_of(c.entries);
  for (std::size_t i = 0; i < c.entries; ++i) {
    EncodeSortRecord(layout, keys.data() + i * c.key_length,
                     static_cast<std::uint32_t>(i + 1), &records[i * size]);
    order_of[i] = i;
  }
  std::sort(order_of.begin(), order_of.end(),
            [&](std::size_t a, std::size_t b) {
              return std::memcmp(&records[a * size], &records[b * size],
                                 size) < 0;
            });
  std::vector<Entry> order;
  for (std::size_t i : order_of) {
    Entry e{std::vector<std::uint8_t>(c.key_length + kSortKeyReadBytes), 0};
    DecodeSortRecord(layout, &records[i * size], e.key.data(),
                     &e.record_number);
    e.key.resize(c.key_length);
    order.push_back(std::move(e));
  }
  return order;
}

TEST(IndexSortThreadsTest, ChunkedBatchesGiveThePlainSortOrder) {
  constexpr std::size_t kChunk = kSortChunkEntries;
  constexpr std::size_t kLarge = kParallelSortMinEntries;
  const Case cases[] = {
      {"less than a chunk", KeyType::kCharacter, 6, 0, kChunk - 1, kLarge},
      {"one chunk exactly", KeyType::kCharacter, 4, 300, kChunk, kLarge},
      {"a chunk and one entry", KeyType::kCharacter, 6, 50, kChunk + 1, kLarge},
      {"many chunks, ties across them", KeyType::kCharacter, 2, 7,
       5 * kChunk + 3, 5 * kChunk + 3},
      {"many chunks, one key", KeyType::kCharacter, 8, 1, 4 * kChunk + 9,
       4 * kChunk + 9},
      {"numeric keys over chunks", KeyType::kNumeric, 8, 70000, 6 * kChunk,
       6 * kChunk},
      {"one-byte keys over chunks", KeyType::kCharacter, 1, 0, 4 * kChunk + 1,
       4 * kChunk + 1},
      {"spilled batches of several chunks", KeyType::kCharacter, 3, 1000,
       3 * kLarge + 11, kLarge + 5},
  };
  std::mt19937_64 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    const std::vector<Entry> reference = ReferenceOrder(c, keys);
    for (std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      EXPECT_EQ(Sorted(c, keys, threads,
                       [](std::function<void()> work) {
                         return std::thread(std::move(work));
                       }) == reference,
                true)
          << threads << " threads";
    }
  }
}

// Threads given only once every key is in (cores another table freed
// meanwhile) merge what is left, the last batch or the runs, on their
// threads, in the plain sort order; none are asked for before.
TEST(IndexSortThreadsTest, ThreadsGivenAfterTheKeysMergeWhatIsLeft) {
  constexpr std::size_t kLarge = kParallelSortMinEntries;
  const Case cases[] = {
      {"one batch of many chunks", KeyType::kCharacter, 6, 0, 3 * kLarge + 17,
       3 * kLarge + 17},
      {"ties in one batch", KeyType::kCharacter, 2, 9, kLarge + 3, kLarge + 3},
      {"spilled batches merged from runs", KeyType::kCharacter, 4, 5000,
       4 * kLarge + 5, kLarge + 1},
  };
  std::mt19937_64 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    MemoryEnv env;
    std::atomic<int> started{0};
    EntrySorter sorter(&env, EntryLayout{c.type, c.key_length},
                       SortOptions{c.batch_entries, kMaxMergeFanIn});
    ASSERT_EQ(sorter.Init(), kOk);
    sorter.SetSortThreads(1, CountingStarter(&started));
    for (std::size_t i = 0; i < c.entries; ++i) {
      ASSERT_EQ(sorter.Add(keys.data() + i * c.key_length,
                           static_cast<std::uint32_t>(i + 1)),
                kOk);
    }
    EXPECT_EQ(started.load(), 0);
    sorter.SetSortThreads(4, CountingStarter(&started));
    CollectingSink sink(c.key_length);
    ASSERT_EQ(sorter.Finish(&sink), kOk);
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(sink.entries == ReferenceOrder(c, keys), true);
  }
}

// The last merge of many runs goes side by side on the sorting threads:
// the entries come out as a plain sort gives them, whatever the keys, how
// many runs there are and whether merges of runs came first.
TEST(IndexSortThreadsTest, RunsMergedSideBySideGiveThePlainSortOrder) {
  constexpr std::size_t kLarge = kParallelSortMinEntries;
  const Case cases[] = {
      {"random keys in many small runs", KeyType::kCharacter, 7, 0,
       kLarge + 4321, 9000},
      {"three keys, ties across every run", KeyType::kCharacter, 4, 3,
       2 * kLarge + 1, 50000},
      {"one key alike in all", KeyType::kCharacter, 8, 1, kLarge + 17, 40000},
      {"numeric keys with ties", KeyType::kNumeric, 8, 900, kLarge * 2,
       kLarge / 2 + 1},
      {"one-byte keys", KeyType::kCharacter, 1, 0, kLarge + 5, 30001},
      {"two runs, the second of one entry", KeyType::kCharacter, 5, 0,
       kLarge + 1, kLarge},
  };
  std::mt19937_64 rng(99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    const std::vector<Entry> reference = ReferenceOrder(c, keys);
    for (std::size_t threads : {std::size_t{2}, std::size_t{5}}) {
      std::atomic<int> started{0};
      std::size_t runs = 0;
      EXPECT_EQ(Sorted(c, keys, threads, CountingStarter(&started), &runs) ==
                    reference,
                true)
          << threads << " threads";
      EXPECT_GT(runs, 1u);
      if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(started.load(), 0);
      }
    }
  }
}

// A run file that cannot be read, at any read of the last merge on several
// threads, ends the sort with the read's code.
TEST(IndexSortThreadsTest, RunReadFailingEndsTheMergeOnThreads) {
  const Case c{"random", KeyType::kCharacter, 6, 0,
               kParallelSortMinEntries + 999, 20000};
  std::mt19937_64 rng(13);
  const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
  const auto sort_with = [&](std::optional<long> fail_at, long* reads) {
    MemoryEnv memory;
    testing_support::TestEnv env(&memory);
    const std::unique_ptr<EntrySorter> sorter =
        FilledSorter(&env, c, keys, kMaxMergeFanIn, 4);
    const long before = env.count(testing_support::FaultKind::kRead);
    if (fail_at) env.FailRead(*fail_at, kAccessDenied);
    CollectingSink sink(c.key_length);
    const ResultCode r = sorter->Finish(&sink);
    *reads = env.count(testing_support::FaultKind::kRead) - before;
    return r;
  };
  long reads = 0;
  ASSERT_EQ(sort_with(std::nullopt, &reads), kOk);
  ASSERT_GT(reads, 10);
  for (long nth : {1L, 2L, reads / 3, reads / 2, reads - 1, reads}) {
    SCOPED_TRACE(nth);
    long ignored = 0;
    EXPECT_EQ(sort_with(nth, &ignored), kAccessDenied);
  }
}

// Takes entries until the given count, then fails with kShortWrite.
class FailingSink : public EntrySink {
 public:
  explicit FailingSink(std::size_t take) : take_(take) {}
  ResultCode Put(const std::uint8_t*, std::uint32_t) override {
    if (taken_ == take_) return kShortWrite;
    ++taken_;
    return kOk;
  }
  std::size_t taken() const { return taken_; }

 private:
  std::size_t take_;
  std::size_t taken_ = 0;
};

TEST(IndexSortThreadsTest, SinkFailureEndsTheMergeOfManyThreads) {
  // One batch merged on the threads, and runs merged side by side.
  for (const Case& c :
       {Case{"one batch", KeyType::kCharacter, 6, 0, kParallelSortMinEntries * 2,
             kParallelSortMinEntries * 2},
        Case{"runs", KeyType::kCharacter, 6, 0, kParallelSortMinEntries * 2,
             20000}}) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(3);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    for (std::size_t take : {std::size_t{0}, std::size_t{1000}, c.entries - 1}) {
      SCOPED_TRACE(take);
      MemoryEnv env;
      const std::unique_ptr<EntrySorter> sorter = FilledSorter(&env, c, keys, 3, 4);
      FailingSink sink(take);
      EXPECT_EQ(sorter->Finish(&sink), kShortWrite);
      EXPECT_EQ(sink.taken(), take);
    }
  }
}

TEST(IndexSortThreadsTest, SmallBatchAndLongKeysStayOnTheCallersThread) {
  std::mt19937_64 rng(7);
  const Case cases[] = {
      {"batch below the threshold", KeyType::kCharacter, 6, 0,
       kParallelSortMinEntries - 1, kParallelSortMinEntries - 1},
      {"keys longer than 8 bytes", KeyType::kCharacter, 12, 0,
       kParallelSortMinEntries + 1, kParallelSortMinEntries + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    std::atomic<int> started{0};
    EXPECT_EQ(Sorted(c, keys, 8, CountingStarter(&started)),
              Sorted(c, keys, 1, nullptr));
    EXPECT_EQ(started.load(), 0);
  }
}

TEST(IndexSortThreadsTest, ThreadsTheHostRefusesLeaveTheirShareToTheOthers) {
  const Case c{"random", KeyType::kCharacter, 7, 0, kParallelSortMinEntries * 2,
               kParallelSortMinEntries * 2};
  std::mt19937_64 rng(11);
  const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
  const std::vector<Entry> one = Sorted(c, keys, 1, nullptr);
  for (int given : {0, 1}) {
    SCOPED_TRACE(std::to_string(given) + " threads given");
    int asked = 0;
    const ThreadStarter stingy = [&](std::function<void()> work) {
      if (asked++ >= given)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(work));
    };
    EXPECT_EQ(Sorted(c, keys, 4, stingy), one);
  }
}

// Scratch files whose writes take a while, so that a run file written
// behind the adding is still being written while the next batch's chunks
// are sorted.
class SlowScratchEnv final : public EnvWrapper {
 public:
  explicit SlowScratchEnv(Env* target) : EnvWrapper(target) {}
  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override {
    const ResultCode r = EnvWrapper::CreateScratchFile(file);
    if (r == kOk) *file = std::make_unique<SlowFile>(std::move(*file));
    return r;
  }

 private:
  class SlowFile final : public FileWrapper {
   public:
    using FileWrapper::FileWrapper;
    ResultCode WriteAt(std::uint64_t offset,
                       std::span<const std::uint8_t> src) override {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      return FileWrapper::WriteAt(offset, src);
    }
  };
};

// Full batches of several chunks go to their run files behind the adding:
// with run files slow to write, the next batch is filled and its chunks
// sorted meanwhile (in buffers the run's writing reads first), and the
// order is still the plain sort's; a run file refused while written behind
// ends the sort with the refusal, whichever run it is.
TEST(IndexSortThreadsTest, BatchesWrittenBehindGiveThePlainSortOrder) {
  constexpr std::size_t kBatch = kParallelSortMinEntries;
  const Case cases[] = {
      {"random keys, five full batches and a part", KeyType::kCharacter, 7, 0,
       5 * kBatch + 999, kBatch},
      {"ties across every batch", KeyType::kCharacter, 3, 40, 4 * kBatch,
       kBatch},
      {"numeric keys", KeyType::kNumeric, 8, 100000, 3 * kBatch + 1, kBatch},
  };
  std::mt19937_64 rng(1225);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    const std::vector<Entry> reference = ReferenceOrder(c, keys);
    MemoryEnv memory;
    SlowScratchEnv slow(&memory);
    const std::unique_ptr<EntrySorter> sorter =
        FilledSorter(&slow, c, keys, kMaxMergeFanIn, 4);
    CollectingSink sink(c.key_length);
    ASSERT_EQ(sorter->Finish(&sink), kOk);
    EXPECT_EQ(sink.entries == reference, true);
    EXPECT_EQ(sorter->runs_written(), (c.entries + kBatch - 1) / kBatch);
  }

  const Case c = cases[0];
  const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
  // The runs are written in the spills alone: they are fewer than the
  // fan-in, so the last merge writes none.
  long writes = 0;
  {
    MemoryEnv memory;
    testing_support::TestEnv env(&memory);
    const std::unique_ptr<EntrySorter> sorter =
        FilledSorter(&env, c, keys, kMaxMergeFanIn, 4);
    CollectingSink sink(c.key_length);
    ASSERT_EQ(sorter->Finish(&sink), kOk);
    writes = env.count(testing_support::FaultKind::kWrite);
  }
  ASSERT_GT(writes, 10);
  for (long nth : {1L, writes / 2, writes - 1}) {
    SCOPED_TRACE(nth);
    MemoryEnv memory;
    testing_support::TestEnv env(&memory);
    env.FailWrite(nth, kShortWrite);
    auto sorter = std::make_unique<EntrySorter>(
        &env, EntryLayout{c.type, c.key_length},
        SortOptions{c.batch_entries, kMaxMergeFanIn});
    ASSERT_EQ(sorter->Init(), kOk);
    sorter->SetSortThreads(4, [](std::function<void()> work) {
      return std::thread(std::move(work));
    });
    ResultCode r = kOk;
    for (std::size_t i = 0; i < c.entries && r == kOk; ++i) {
      r = sorter->Add(keys.data() + i * c.key_length,
                      static_cast<std::uint32_t>(i + 1));
    }
    CollectingSink sink(c.key_length);
    if (r == kOk) r = sorter->Finish(&sink);
    EXPECT_EQ(r, kShortWrite);
  }
}

// Lends a number of cores and notes the most lent at once.
class CountingLender final : public CoreLender {
 public:
  explicit CountingLender(std::size_t cores) : free_(cores), cores_(cores) {}
  std::size_t Borrow(std::size_t wanted) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t taken = std::min(wanted, free_);
    free_ -= taken;
    most_lent_ = std::max(most_lent_, cores_ - free_);
    return taken;
  }
  void GiveBack(std::size_t cores) override {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ += cores;
  }
  std::size_t free() {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_;
  }
  std::size_t most_lent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_lent_;
  }

 private:
  std::mutex mutex_;
  std::size_t free_;
  std::size_t cores_;
  std::size_t most_lent_ = 0;
};

// A merge of a batch's chunks borrows the lender's free cores for its
// ranges, never more than the host has beside the sort's own threads, and
// gives every one back; the order is the plain sort's. A lender with
// nothing free changes nothing.
TEST(IndexSortThreadsTest, AMergeBorrowsFreeCoresAndGivesThemBack) {
  const std::size_t cores =
      std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const Case cases[] = {
      {"one batch", KeyType::kCharacter, 6, 0, 3 * kParallelSortMinEntries,
       3 * kParallelSortMinEntries},
      {"batches spilled", KeyType::kCharacter, 5, 500,
       3 * kParallelSortMinEntries + 5, kParallelSortMinEntries},
  };
  std::mt19937_64 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keys = MakeKeys(c, rng);
    const std::vector<Entry> reference = ReferenceOrder(c, keys);
    for (const std::size_t lent : {std::size_t{0}, std::size_t{3}, std::size_t{64}}) {
      SCOPED_TRACE(std::to_string(lent) + " cores to lend");
      CountingLender lender(lent);
      MemoryEnv env;
      const std::unique_ptr<EntrySorter> sorter =
          FilledSorter(&env, c, keys, kMaxMergeFanIn, 2, &lender);
      CollectingSink sink(c.key_length);
      ASSERT_EQ(sorter->Finish(&sink), kOk);
      EXPECT_EQ(sink.entries == reference, true);
      EXPECT_EQ(lender.free(), lent);
      // The adding thread and one sorting thread are the sort's own.
      const std::size_t room = cores > 2 ? cores - 2 : 0;
      EXPECT_EQ(lender.most_lent(), std::min(lent, room));
    }
  }
}

}  // namespace
}  // namespace tables
