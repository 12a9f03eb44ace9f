// The index build of a ledger-shaped table (65-byte records, the 6-byte
// account number as key; a thousand accounts, as a ledger posts many lines
// to each) of 10,000, 100,000 and 1,000,000 records, beside a sequential
// read of the same table file in the reads the build makes (whole records,
// at most 20,480 bytes each), timed in the same iteration. On a memory file
// system and on the disk, where the build's flush of the new index to the
// disk is part of its time.
//
// Works in a scratch directory of its own, which is the current directory
// while it runs (the build's run files are made there).
//
//   index_build_bench [--benchmark_filter=IndexBuild/records:1000000/disk:0]
//   ACCTSETUP_BENCH_DISK=dir index_build_bench   (the disk directory; /var/tmp)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/dbf_builder.h"
#include "tables/env.h"
#include "tables/index.h"
#include "tables/table.h"

namespace {

using bench_support::Clock;
using bench_support::SecondsSince;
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

bool WriteTable(std::int64_t records) {
  const testing_support::Bytes header =
      LedgerLayout().HeaderBytes(static_cast<std::uint32_t>(records));
  std::ofstream out(TableName(records), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  std::uint64_t x = 88172645463325252ull;
  char record[kRecordLength + 1];
  for (std::int64_t r = 0; r < records; ++r) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::snprintf(record, sizeof record, " %06u%04u%02u%02u%06u%-30s%14.2f",
                  static_cast<unsigned>(100000 + x % 1000), 1987u,
                  static_cast<unsigned>(1 + x % 12), static_cast<unsigned>(1 + x % 28),
                  static_cast<unsigned>(r % 1000000), "Ledger line",
                  static_cast<double>(x % 100000) / 100.0);
    out.write(record, kRecordLength);
  }
  out.write("\x1A\x1A\x1A\x1A\x1A", 5);
  return static_cast<bool>(out);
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

// Makes the directory the current one for its lifetime.
class EnterDir {
 public:
  explicit EnterDir(const std::filesystem::path& dir) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    if (!error) std::filesystem::current_path(dir, error);
    ok_ = !error;
  }
  EnterDir(const EnterDir&) = delete;
  EnterDir& operator=(const EnterDir&) = delete;
  ~EnterDir() {
    std::error_code ignored;
    if (ok_) std::filesystem::current_path(previous_, ignored);
  }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path previous_;
  bool ok_ = false;
};

void BM_IndexBuild(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  const std::int64_t place = state.range(1);
  bench_support::ScratchDir dir(bench_support::PlaceRoot(place));
  if (!dir.ok()) {
    state.SkipWithError("cannot make the scratch directory");
    return;
  }
  const EnterDir enter(dir.path());
  if (!enter.ok() || !WriteTable(records)) {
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
  bench_support::Pair pair;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const tables::ResultCode r = tables::CreateIndex(
        table, "LEGBYNUM.NDX", "ACCTNO", work_area, 50, false);
    const double build_seconds = SecondsSince(start);
    if (r != tables::kOk) {
      state.SkipWithError("CreateIndex failed");
      break;
    }
    start = Clock::now();
    if (!SequentialRead(file.get(), records, &buffer)) {
      state.SkipWithError("the read failed");
      break;
    }
    pair.Add(build_seconds, SecondsSince(start));
    state.SetIterationTime(build_seconds);
  }
  file->Close();
  tables::CloseTable(&table);
  pair.Report(state, "read_ms");
  state.SetItemsProcessed(state.iterations() * records);
  state.SetLabel(bench_support::PlaceName(place));
}

BENCHMARK(BM_IndexBuild)
    ->ArgNames({"records", "disk"})
    ->ArgsProduct({{10000, 100000, 1000000},
                   {bench_support::kMemory, bench_support::kDisk}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
