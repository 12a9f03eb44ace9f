// The check of a data directory (acctsetup --check, which changes nothing
// and reports what a run would do), started as a user starts it, its output
// thrown away: its time beside `cp -r` of the same directory, the two taken
// in turns within each iteration (see bench_support::Comparison), and its
// peak memory (the largest resident set of the checking process) beside the
// size of the directory's largest table, so that a check that holds a whole
// table in memory shows.
//
// Directories (bench/data_directory.h), on the memory file system
// (/dev/shm):
//   tables:6/records:200000     the six maintained tables, 200,000 each
//   tables:6/records:1000000    the same with 1,000,000 each     (large)
//   tables:1/records:10000000   the ledger with 10,000,000 records, the
//                               other tables empty               (large)
// The large ones are there only with ACCTSETUP_BENCH_LARGE=1; each takes
// 700 to 800 MB twice over (the directory and its copy).
//
//   check_bench [--benchmark_filter=records:200000]
//   ACCTSETUP_BENCH_LARGE=1 check_bench --benchmark_filter=records:10000000

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "data_directory.h"

namespace {

namespace fs = std::filesystem;

// Ways of filling the directory, the first argument.
constexpr std::int64_t kLedgerOnly = 1;
constexpr std::int64_t kSixTables = 6;

void BM_Check(benchmark::State& state) {
  const std::int64_t shape = state.range(0);
  const auto records = static_cast<std::uint32_t>(state.range(1));
  bench_support::ScratchDir scratch(bench_support::PlaceRoot(bench_support::kMemory));
  const fs::path dir = scratch.path() / "data";
  const fs::path copy = scratch.path() / "copy";
  std::error_code error;
  if (scratch.ok()) fs::create_directory(dir, error);
  const std::vector<bench_data::Filling> filling =
      shape == kLedgerOnly ? bench_data::LedgerOnly(records)
                           : bench_data::SixTables(records);
  if (!scratch.ok() || error ||
      !bench_data::MakeDataDirectoryApart(ACCTSETUP_BINARY, dir, filling)) {
    state.SkipWithError("cannot make the data directory");
    return;
  }
  const bench_data::LargestTable largest = bench_data::FindLargestTable(dir);

  // The check ends with 0 (a run would change nothing) or 1 (a run would
  // change something, as it would pack the deleted records away); any
  // other end is a failure.
  std::int64_t peak_kib = 0;
  const bench_support::TimedPart check = [&] {
    return bench_support::TimeOf([&] {
      const std::optional<bench_data::ChildResult> result =
          bench_data::RunChild({ACCTSETUP_BINARY, "--check", "-C", dir.string()});
      if (!result || !result->exited || result->status > 1) return false;
      peak_kib = std::max(peak_kib, result->peak_kib);
      return true;
    });
  };
  const bench_support::TimedPart copy_part = [&] {
    std::error_code ignored;
    fs::remove_all(copy, ignored);
    return bench_support::TimeOf(
        [&] { return bench_data::CopyDirectory(dir, copy, false); });
  };
  bench_support::Comparison comparison("acctsetup --check",
                                       {{"cp_r", "cp -r"}});
  for (auto _ : state) {
    std::string failed;
    const std::optional<double> seconds =
        comparison.Iteration(check, {copy_part}, &failed);
    if (!seconds) {
      state.SkipWithError(("failed: " + failed).c_str());
      return;
    }
    state.SetIterationTime(*seconds);
  }

  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  const double table_mib = static_cast<double>(largest.bytes) / (1024 * 1024);
  const double memory_ratio = table_mib > 0 ? peak_mib / table_mib : 0;
  state.counters["peak_rss_mib"] = peak_mib;
  state.counters["largest_table_mib"] = table_mib;
  state.counters["ratio_rss_table"] = memory_ratio;
  char memory[160];
  std::snprintf(memory, sizeof memory,
                "; peak memory %.1f MiB beside the largest table %s %.1f MiB, "
                "ratio %.3f",
                peak_mib, largest.name.c_str(), table_mib, memory_ratio);
  comparison.Report(state, bench_support::PlaceName(bench_support::kMemory),
                    memory);
}

void Register(bool large) {
  // An even count of iterations: the check and the copy take turns going
  // first.
  benchmark::RegisterBenchmark("BM_Check", BM_Check)
      ->ArgNames({"tables", "records"})
      ->Args({kSixTables, 200000})
      ->UseManualTime()
      ->Iterations(6)
      ->Unit(benchmark::kMillisecond);
  if (large) {
    benchmark::RegisterBenchmark("BM_Check", BM_Check)
        ->ArgNames({"tables", "records"})
        ->Args({kSixTables, 1000000})
        ->Args({kLedgerOnly, 10000000})
        ->UseManualTime()
        ->Iterations(4)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench_data::RunRegistered(argc, argv, Register);
}
