// The index build of a ledger-shaped table (65-byte records, the 6-byte
// account number as key) of 10,000, 100,000 and 1,000,000 records, beside a
// sequential read of the same table file in the reads the build makes
// (whole records, at most 20,480 bytes each), the two taken in turns within
// each iteration (see bench_support::Comparison). The keys are drawn at
// random (seeded, so every run builds the same table), six characters each
// a digit or a capital letter, so that nearly every record has a key of its
// own; the count of distinct keys is reported beside the figures. On a memory file system and
// on the disk, where the build's flush of the new index to the disk is part
// of its time. Each build is made where no index stands (BM_IndexBuild/fresh)
// and over the index it writes (BM_IndexBuild/same), which it only reads and
// compares, writing nothing. BM_IndexBuild/keys is the build as maintenance
// makes it after a pack: the keys taken from the records as the pack passes
// them (tables/index_keys.h; the records are in memory beforehand, as the
// pack has them in its buffer) and the index built from those keys without
// reading the table; the taking of the keys is timed with the build.
//
// The build sorts on as many threads as the host has cores, as the
// program's build of a table that works alone does; ACCTSETUP_BENCH_SORT_THREADS
// gives another count (1: the build's own thread only).
//
// Works in a scratch directory of its own, which is the current directory
// while it runs (the build's run files are made there).
//
//   index_build_bench [--benchmark_filter=fresh/records:1000000/disk:0]
//   ACCTSETUP_BENCH_DISK=dir index_build_bench   (the disk directory; /var/tmp)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "tables/env.h"
#include "tables/index.h"
#include "tables/index_keys.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"

namespace {

using testing_support::DbfBuilder;

// ACCTNO C6, DATE D8, REFNUM C6, DESC C30, AMOUNT N14.2: 65-byte records.
const DbfBuilder& LedgerLayout() {
  static const DbfBuilder layout({{"ACCTNO", 'C', 6},
                                  {"DATE", 'D', 8},
                                  {"REFNUM", 'C', 6},
                                  {"DESC", 'C', 30},
                                  {"AMOUNT", 'N', 14, 2}});
  return layout;
}
constexpr std::size_t kRecordLength = 65;
// The build's largest read of the table.
constexpr std::size_t kReadBytes = 20480;

std::string TableName(std::int64_t records) {
  return "LEDGER" + std::to_string(records) + ".DBF";
}

// Writes the table with random keys and returns the count of distinct
// keys in it, or -1 when the file cannot be written.
std::int64_t WriteTable(std::int64_t records) {
  static constexpr char kKeyCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr std::uint64_t kKeyCharacterCount = sizeof kKeyCharacters - 1;
  const testing_support::Bytes header =
      LedgerLayout().HeaderBytes(static_cast<std::uint32_t>(records));
  std::ofstream out(TableName(records), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  std::mt19937_64 rng(20261225);
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(records));
  // Room for any value the format could give; kRecordLength bytes are kept.
  char record[kRecordLength + 320];
  for (std::int64_t r = 0; r < records; ++r) {
    std::uint64_t x = rng();
    std::string key(6, ' ');
    for (char& c : key) {
      c = kKeyCharacters[x % kKeyCharacterCount];
      x /= kKeyCharacterCount;
    }
    const std::uint64_t y = rng();
    std::snprintf(record, sizeof record, " %s%04u%02u%02u%06u%-30s%14.2f",
                  key.c_str(), 1987u, static_cast<unsigned>(1 + y % 12),
                  static_cast<unsigned>(1 + (y >> 8) % 28),
                  static_cast<unsigned>(r % 1000000), "Ledger line",
                  static_cast<double>((y >> 16) % 100000) / 100.0);
    out.write(record, kRecordLength);
    keys.push_back(std::move(key));
  }
  out.write("\x1A\x1A\x1A\x1A\x1A", 5);
  if (!out) return -1;
  std::sort(keys.begin(), keys.end());
  return std::unique(keys.begin(), keys.end()) - keys.begin();
}

// Reads the records of the table front to back as the build does.
bool SequentialRead(tables::File* file, std::int64_t records,
                    std::vector<std::uint8_t>* buffer) {
  const std::uint64_t header = LedgerLayout().header_length();
  const std::uint64_t end =
      header + static_cast<std::uint64_t>(records) * kRecordLength;
  std::uint64_t sum = 0;
  for (std::uint64_t at = header; at < end; at += buffer->size()) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer->size(), end - at));
    std::size_t got = 0;
    if (file->ReadAt(at, {buffer->data(), want}, &got) != tables::kOk ||
        got != want)
      return false;
    sum += (*buffer)[1];
  }
  benchmark::DoNotOptimize(sum);
  return true;
}

// How the build is made: where no index stands, over the index it writes,
// or where no index stands from keys taken beforehand.
enum class BuildKind { kFresh, kSame, kFromKeys };

// Reads the table's records into memory, as a pack's buffer has them.
bool ReadRecords(tables::File* file, std::int64_t records,
                 std::vector<std::uint8_t>* out) {
  out->resize(static_cast<std::size_t>(records) * kRecordLength);
  std::size_t got = 0;
  return file->ReadAt(LedgerLayout().header_length(), *out, &got) ==
             tables::kOk &&
         got == out->size();
}

void BM_IndexBuild(benchmark::State& state, BuildKind kind) {
  const bool over_same_index = kind == BuildKind::kSame;
  const std::int64_t records = state.range(0);
  const std::int64_t place = state.range(1);
  // The scratch directory is the current one for the benchmark's life.
  bench_support::ScratchDir dir(bench_support::PlaceRoot(place),
                                bench_support::ScratchDir::kEnter);
  if (!dir.ok()) {
    state.SkipWithError("cannot make the scratch directory");
    return;
  }
  const std::int64_t distinct_keys = WriteTable(records);
  if (distinct_keys < 0) {
    state.SkipWithError("cannot write the table");
    return;
  }
  tables::TableHandle table;
  std::unique_ptr<tables::File> file;
  if (tables::OpenTable(TableName(records), 0, &table) != tables::kOk ||
      tables::DefaultEnv()->OpenFile(TableName(records), &file) != tables::kOk) {
    state.SkipWithError("cannot open the table");
    return;
  }
  std::vector<std::uint8_t> work_area(50 * tables::kExpressionSlotBytes);
  std::vector<std::uint8_t> buffer((kReadBytes / kRecordLength) * kRecordLength);
  bench_support::Comparison comparison(
      "index build", {{"read", "a sequential read of the table"}});
  if (over_same_index &&
      tables::CreateIndex(table, "LEGBYNUM.NDX", "ACCTNO", work_area, 50,
                          false) != tables::kOk) {
    state.SkipWithError("cannot build the index");
    return;
  }
  tables::IndexBuildOptions options;
  options.sort_threads = std::thread::hardware_concurrency();
  if (const char* threads = std::getenv("ACCTSETUP_BENCH_SORT_THREADS"))
    options.sort_threads = std::strtoul(threads, nullptr, 10);
  options.start_thread = [](std::function<void()> work) {
    return std::thread(std::move(work));
  };
  std::vector<std::uint8_t> record_bytes;
  if (kind == BuildKind::kFromKeys &&
      !ReadRecords(file.get(), records, &record_bytes)) {
    state.SkipWithError("cannot read the table");
    return;
  }
  // Takes every record's key as a pack does, then builds from them; false
  // when the keys are not ready or the build fails.
  const auto build_from_keys = [&] {
    tables::PackedKeys keys;
    if (keys.Prepare(table, "ACCTNO", work_area, 50, options) != tables::kOk)
      return false;
    for (std::size_t at = 0; at < record_bytes.size(); at += kRecordLength)
      keys.Take(record_bytes.data() + at);
    keys.AllTaken();
    if (!keys.CompleteFor(table, "ACCTNO")) return false;
    tables::IndexBuildOptions with_keys = options;
    with_keys.keys = &keys;
    return tables::CreateIndex(table, "LEGBYNUM.NDX", "ACCTNO", work_area, 50,
                               false, with_keys) == tables::kOk;
  };
  const bench_support::TimedPart build = [&] {
    if (!over_same_index) {
      // Not timed: a build where an index stands only compares with it.
      std::error_code ignored;
      std::filesystem::remove("LEGBYNUM.NDX", ignored);
    }
    return bench_support::TimeOf([&] {
      if (kind == BuildKind::kFromKeys) return build_from_keys();
      return tables::CreateIndex(table, "LEGBYNUM.NDX", "ACCTNO", work_area,
                                 50, false, options) == tables::kOk;
    });
  };
  const bench_support::TimedPart read = [&] {
    return bench_support::TimeOf(
        [&] { return SequentialRead(file.get(), records, &buffer); });
  };
  for (auto _ : state) {
    std::string failed;
    const std::optional<double> seconds =
        comparison.Iteration(build, {read}, &failed);
    if (!seconds) {
      state.SkipWithError(("failed: " + failed).c_str());
      break;
    }
    state.SetIterationTime(*seconds);
  }
  file->Close();
  tables::CloseTable(&table);
  comparison.Report(state, bench_support::PlaceName(place));
  state.counters["distinct_keys"] = static_cast<double>(distinct_keys);
  state.SetItemsProcessed(state.iterations() * records);
}

// An even count of iterations for each size (the sides take turns going
// first), fewer for the larger tables.
void IndexBuildSizes(benchmark::internal::Benchmark* family, std::int64_t records,
                     int iterations) {
  family->ArgNames({"records", "disk"})
      ->ArgsProduct({{records}, {bench_support::kMemory, bench_support::kDisk}})
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_IndexBuild, fresh, BuildKind::kFresh)
    ->Apply([](benchmark::internal::Benchmark* family) {
      IndexBuildSizes(family, 10000, 40);
    });
BENCHMARK_CAPTURE(BM_IndexBuild, fresh, BuildKind::kFresh)
    ->Apply([](benchmark::internal::Benchmark* family) {
      IndexBuildSizes(family, 100000, 20);
    });
BENCHMARK_CAPTURE(BM_IndexBuild, fresh, BuildKind::kFresh)
    ->Apply([](benchmark::internal::Benchmark* family) {
      IndexBuildSizes(family, 1000000, 6);
    });
BENCHMARK_CAPTURE(BM_IndexBuild, same, BuildKind::kSame)
    ->Apply([](benchmark::internal::Benchmark* family) {
      IndexBuildSizes(family, 10000, 40);
    });
BENCHMARK_CAPTURE(BM_IndexBuild, same, BuildKind::kSame)
    ->Apply([](benchmark::internal::Benchmark* family) {
      IndexBuildSizes(family, 100000, 20);
    });
BENCHMARK_CAPTURE(BM_IndexBuild, same, BuildKind::kSame)
    ->Apply([](benchmark::internal::Benchmark* family) {
      IndexBuildSizes(family, 1000000, 6);
    });
BENCHMARK_CAPTURE(BM_IndexBuild, keys, BuildKind::kFromKeys)
    ->Apply([](benchmark::internal::Benchmark* family) {
      IndexBuildSizes(family, 1000000, 6);
    });

}  // namespace

BENCHMARK_MAIN();
