// The pack of a 1,000,000-record ledger (the package's ledger fields,
// 65-byte records, one record in ten marked deleted at random places),
// as the maintenance does it (open, pack, flush, close), beside a plain
// read of the same unpacked file written whole to a copy in the blocks cp
// uses. On the disk a second reference also flushes the copy to the disk,
// as the pack flushes the packed table.
//
// The pack and the copies take turns within each iteration (see
// bench_support::Comparison). Each iteration's pack starts from the
// unpacked file, put back outside the timed parts; on the disk the file
// system is flushed before each timed part, so that the writes of one do
// not fall into the time of the next.
//
//   pack_bench [--benchmark_filter=disk:0]   (disk:0 memory, disk:1 disk)
//   ACCTSETUP_BENCH_DISK=dir pack_bench   (the disk directory; /var/tmp)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "datafiles/catalogue.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"

namespace {

namespace fs = std::filesystem;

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
  // Each part starts from its own untimed preparation: the pack from the
  // unpacked ledger put back, the copies from no copy; on the disk the file
  // system is flushed before each timed part, so that no part's writes run
  // on into the next one's time.
  const bench_support::TimedPart pack = [&]() -> std::optional<double> {
    std::error_code ignored;
    fs::remove(ledger, ignored);
    if (!bench_support::PlainCopy(pristine, ledger, disk)) return std::nullopt;
    if (disk) bench_support::SyncFileSystem(dir.path());
    std::uint32_t count = 0;
    const std::optional<double> seconds =
        bench_support::TimeOf([&] { return PackLedger(ledger, &count); });
    if (count != kRecords - kDeleted) return std::nullopt;
    return seconds;
  };
  auto copy_part = [&](bool sync) -> bench_support::TimedPart {
    return [&, sync]() -> std::optional<double> {
      std::error_code ignored;
      fs::remove(copy, ignored);
      if (disk) bench_support::SyncFileSystem(dir.path());
      return bench_support::TimeOf(
          [&] { return bench_support::PlainCopy(pristine, copy, sync); });
    };
  };
  std::vector<bench_support::Reference> references = {
      {"read_write", "a read of the unpacked file written whole to a copy"}};
  std::vector<bench_support::TimedPart> reference_parts = {copy_part(false)};
  if (disk) {
    references.push_back(
        {"read_write_fsync", "the same copy flushed to the disk"});
    reference_parts.push_back(copy_part(true));
  }
  bench_support::Comparison comparison("pack", references);
  for (auto _ : state) {
    std::string failed;
    const std::optional<double> seconds =
        comparison.Iteration(pack, reference_parts, &failed);
    if (!seconds) {
      state.SkipWithError(("failed: " + failed).c_str());
      return;
    }
    state.SetIterationTime(*seconds);
  }
  comparison.Report(state, bench_support::PlaceName(place));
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
