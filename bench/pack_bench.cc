// The pack of a 1,000,000-record ledger (the package's ledger fields,
// 65-byte records, one record in ten marked deleted at random places),
// as the maintenance does it (open, pack, flush, close), beside a plain
// read of the same unpacked file written whole to a copy in the blocks cp
// uses. On the disk a second reference also flushes the copy to the disk,
// as the pack flushes the packed table.
//
// Each iteration starts from the unpacked file, put back outside the timed
// parts; on the disk the restored file is flushed first, so that its
// writes do not fall into the timed part.
//
//   pack_bench [--benchmark_filter=disk:0]   (disk:0 memory, disk:1 disk)
//   ACCTSETUP_BENCH_DISK=dir pack_bench   (the disk directory; /var/tmp)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "datafiles/catalogue.h"
#include "support/dbf_builder.h"
#include "tables/table.h"

namespace {

namespace fs = std::filesystem;
using bench_support::Clock;
using bench_support::SecondsSince;

constexpr std::uint32_t kRecords = 1000000;
constexpr std::uint32_t kDeleted = kRecords / 10;

// The unpacked ledger: random accounts, references, amounts and dates.
bool WriteLedger(const fs::path& path) {
  testing_support::DbfBuilder ledger(
      testing_support::DbfFields(datafiles::kLedgerFields));
  std::vector<bool> deleted(kRecords, false);
  std::fill(deleted.begin(), deleted.begin() + kDeleted, true);
  std::mt19937_64 rng(20261223);
  std::shuffle(deleted.begin(), deleted.end(), rng);
  char amount[32];
  char date[16];
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    const std::uint64_t x = rng();
    std::snprintf(amount, sizeof amount, "%11.2f",
                  static_cast<double>(x % 10000000) / 100.0);
    std::snprintf(date, sizeof date, "%04u%02u%02u",
                  static_cast<unsigned>(1985 + (x >> 24) % 10),
                  static_cast<unsigned>(1 + (x >> 32) % 12),
                  static_cast<unsigned>(1 + (x >> 40) % 28));
    ledger.Add(deleted[r] ? '*' : ' ',
               {std::to_string(100000 + x % 900000),
                std::to_string(r % 1000000), "1", "C", "Ledger line",
                amount, "BANK01", date});
  }
  return ledger.WriteTo(path.string());
}

// Open, pack, flush and close, as the maintenance works on a table.
bool PackLedger(const fs::path& path, std::uint32_t* count) {
  tables::TableHandle table;
  if (tables::OpenTable(path.string(), 0, &table) != tables::kOk) return false;
  bool ok = tables::PackTable(table) == tables::kOk;
  *count = table->RecordCount();
  ok = tables::FlushTable(table) == tables::kOk && ok;
  return tables::CloseTable(&table) == tables::kOk && ok;
}

void BM_PackLedger(benchmark::State& state) {
  const std::int64_t place = state.range(0);
  const bool disk = place == bench_support::kDisk;
  bench_support::ScratchDir dir(bench_support::PlaceRoot(place));
  if (!dir.ok()) {
    state.SkipWithError("cannot make the scratch directory");
    return;
  }
  const fs::path pristine = dir.path() / "UNPACKED.ORG";
  const fs::path ledger = dir.path() / "LEDGER.DBF";
  const fs::path copy = dir.path() / "LEDGER.CPY";
  if (!WriteLedger(pristine)) {
    state.SkipWithError("cannot write the ledger");
    return;
  }
  bench_support::Pair pair;
  double synced_copy = 0;
  for (auto _ : state) {
    // Restore the unpacked ledger and clear the copy (not timed).
    std::error_code ignored;
    fs::remove(copy, ignored);
    fs::remove(ledger, ignored);
    if (!bench_support::PlainCopy(pristine, ledger, disk)) {
      state.SkipWithError("cannot restore the ledger");
      return;
    }
    if (disk) bench_support::SyncFileSystem(dir.path());

    Clock::time_point start = Clock::now();
    std::uint32_t count = 0;
    const bool packed = PackLedger(ledger, &count);
    const double pack_seconds = SecondsSince(start);
    if (!packed || count != kRecords - kDeleted) {
      state.SkipWithError("the pack failed");
      return;
    }

    start = Clock::now();
    const bool copied = bench_support::PlainCopy(pristine, copy, false);
    const double copy_seconds = SecondsSince(start);
    if (!copied) {
      state.SkipWithError("the copy failed");
      return;
    }
    if (disk) {
      fs::remove(copy, ignored);
      bench_support::SyncFileSystem(dir.path());
      start = Clock::now();
      if (!bench_support::PlainCopy(pristine, copy, true)) {
        state.SkipWithError("the synced copy failed");
        return;
      }
      synced_copy += SecondsSince(start);
    }
    pair.Add(pack_seconds, copy_seconds);
    state.SetIterationTime(pack_seconds);
  }
  pair.Report(state, "read_write_ms");
  if (disk) {
    using benchmark::Counter;
    state.counters["read_write_fsync_ms"] =
        Counter(synced_copy * 1e3, Counter::kAvgIterations);
    state.counters["ratio_fsync"] =
        synced_copy > 0 ? pair.program_seconds() / synced_copy : 0;
  }
  state.SetLabel(bench_support::PlaceName(place));
}

BENCHMARK(BM_PackLedger)
    ->ArgName("disk")
    ->Arg(bench_support::kMemory)
    ->Arg(bench_support::kDisk)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
