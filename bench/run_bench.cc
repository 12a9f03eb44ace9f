// The whole run of the program (the acctsetup binary started with -y, its
// screen output thrown away, as a user would run it from a script) over a
// data directory whose six maintained tables hold 200,000 records each (and,
// with ACCTSETUP_BENCH_LARGE=1, 1,000,000 each), about 13 % of them marked
// deleted, with their indexes (bench/data_directory.h), beside `cp -r` of
// that directory. On the memory file system (/dev/shm) the reference is
// `cp -r` alone; on the disk it is `cp -r` followed by `sync` of every
// copied file and of the copy's directory, as the run flushes the files it
// replaces. The run and the copy take turns within each iteration (see
// bench_support::Comparison).
//
// The peak memory of the program's runs (their largest resident set) is
// reported beside the times.
//
// Beside the run over the unpacked directory (kind 0), a fresh run over an
// empty directory (kind 1) and a second run over the directory a run left
// the same day (kind 2), each beside `cp -r` of the directory the run
// leaves.
//
// A second benchmark splits the maintenance of the 200,000-record directory
// into its parts, worked on in this process with the table library as the
// run does it: the packs (open, pack, flush of the six tables) and the index
// rebuilds.
//
// Each run starts from the unpacked directory, put back outside the timed
// parts; on the disk the file system is flushed before each timed part.
//
//   run_bench [--benchmark_filter=BM_WholeRun/records:200000/disk:0]
//   ACCTSETUP_BENCH_LARGE=1 run_bench --benchmark_filter=records:1000000
//   ACCTSETUP_BENCH_DISK=dir run_bench   (the disk directory; /var/tmp)
//
// The 1,000,000-record directory takes about 700 MB three times over (the
// unpacked one, the run's and the copy) on the file system benchmarked.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "data_directory.h"
#include "datafiles/catalogue.h"
#include "datafiles/setup_context.h"
#include "tables/index.h"
#include "tables/table.h"
namespace {

namespace fs = std::filesystem;
using bench_support::Clock;
using bench_support::SecondsSince;

// Runs the program over dir; its peak memory raises *peak_kib.
bool RunUtility(const fs::path& dir, std::int64_t* peak_kib) {
  const std::optional<bench_data::ChildResult> result = bench_data::RunChild(
      {ACCTSETUP_BINARY, "-y", "-C", dir.string()});
  if (!result || !result->exited || result->status != 0) return false;
  *peak_kib = std::max(*peak_kib, result->peak_kib);
  return true;
}

// The unpacked directory and the places the iterations work in.
class Fixture {
 public:
  Fixture(std::uint32_t records, std::int64_t place)
      : disk_(place == bench_support::kDisk),
        scratch_(bench_support::PlaceRoot(place)) {
    if (!scratch_.ok()) return;
    pristine_ = scratch_.path() / "pristine";
    work_ = scratch_.path() / "work";
    copy_ = scratch_.path() / "copy";
    std::error_code error;
    fs::create_directory(pristine_, error);
    ok_ = !error && bench_data::MakeDataDirectoryApart(
                        ACCTSETUP_BINARY, pristine_, bench_data::SixTables(records));
    if (ok_ && disk_) bench_support::SyncFileSystem(scratch_.path());
  }

  bool ok() const { return ok_; }
  bool disk() const { return disk_; }
  const fs::path& pristine() const { return pristine_; }
  const fs::path& work() const { return work_; }
  const fs::path& copy() const { return copy_; }

  // The unpacked directory under work() (not timed).
  bool Restore() {
    std::error_code error;
    fs::remove_all(work_, error);
    fs::copy(pristine_, work_, fs::copy_options::recursive, error);
    SettleWrites();
    return !error;
  }
  // No copy (not timed).
  void ClearCopy() {
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    SettleWrites();
  }

 private:
  // On the disk, flushes what the preparation wrote, so that it does not
  // fall into the time of the part that follows.
  void SettleWrites() {
    if (disk_) bench_support::SyncFileSystem(scratch_.path());
  }

  bool disk_;
  bench_support::ScratchDir scratch_;
  fs::path pristine_, work_, copy_;
  bool ok_ = false;
};

// What an iteration of BM_WholeRun starts from.
enum RunKind : std::int64_t {
  kUnpacked = 0,  // the unpacked directory: the run packs and re-indexes
  kFresh = 1,     // an empty directory: the run creates every file
  kSecond = 2,    // the directory a run left, the same day: nothing to do
};

const char* RunKindName(std::int64_t kind) {
  switch (kind) {
    case kFresh: return "fresh run";
    case kSecond: return "second run";
    default: return "run";
  }
}

// The run over one kind of directory beside `cp -r` of the directory the
// run works on (the unpacked one, the one a run leaves, for a fresh run
// the one it leaves).
void BM_WholeRun(benchmark::State& state) {
  const auto records = static_cast<std::uint32_t>(state.range(0));
  const std::int64_t place = state.range(1);
  const std::int64_t kind = state.range(2);
  Fixture fixture(records, place);
  if (!fixture.ok()) {
    state.SkipWithError("cannot make the data directory");
    return;
  }
  std::int64_t peak_kib = 0;
  // The directory the copy copies: for a fresh run and a second run, the one
  // a run leaves (made before the timing).
  fs::path copied = fixture.pristine();
  const fs::path fresh = fixture.copy().parent_path() / "fresh";
  const fs::path fresh_left = fixture.copy().parent_path() / "fresh_left";
  if (kind == kSecond || kind == kFresh) {
    std::int64_t ignored = 0;
    std::error_code error;
    const bool made =
        kind == kSecond
            ? fixture.Restore() && RunUtility(fixture.work(), &ignored)
            : fs::create_directory(fresh_left, error) &&
                  RunUtility(fresh_left, &ignored);
    if (!made) {
      state.SkipWithError("cannot make the directory a run leaves");
      return;
    }
    copied = kind == kSecond ? fixture.work() : fresh_left;
  }
  const bench_support::TimedPart run = [&]() -> std::optional<double> {
    if (kind == kUnpacked && !fixture.Restore()) return std::nullopt;
    if (kind == kFresh) {
      std::error_code error;
      fs::remove_all(fresh, error);
      if (!fs::create_directory(fresh, error) || error) return std::nullopt;
      if (fixture.disk()) bench_support::SyncFileSystem(fresh);
      return bench_support::TimeOf(
          [&] { return RunUtility(fresh, &peak_kib); });
    }
    return bench_support::TimeOf(
        [&] { return RunUtility(fixture.work(), &peak_kib); });
  };
  const bench_support::TimedPart copy = [&] {
    fixture.ClearCopy();
    return bench_support::TimeOf([&] {
      return bench_data::CopyDirectory(copied, fixture.copy(), fixture.disk());
    });
  };
  bench_support::Comparison comparison(
      std::string("acctsetup -y (") + RunKindName(kind) + ")",
      {fixture.disk() ? bench_support::Reference{"cp_r_sync", "cp -r + sync"}
                      : bench_support::Reference{"cp_r", "cp -r"}});
  for (auto _ : state) {
    std::string failed;
    const std::optional<double> seconds =
        comparison.Iteration(run, {copy}, &failed);
    if (!seconds) {
      state.SkipWithError(("failed: " + failed).c_str());
      return;
    }
    state.SetIterationTime(*seconds);
  }
  std::error_code ignored;
  fs::remove_all(fresh, ignored);
  fs::remove_all(fresh_left, ignored);
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024;
  comparison.Report(state, bench_support::PlaceName(place),
                    "; peak memory " + std::to_string(peak_kib / 1024) +
                        " MiB");
}

// The packs and the index rebuilds of the six tables, timed apart.
void BM_Maintenance(benchmark::State& state) {
  const auto records = static_cast<std::uint32_t>(state.range(0));
  const std::int64_t place = state.range(1);
  Fixture fixture(records, place);
  if (!fixture.ok()) {
    state.SkipWithError("cannot make the data directory");
    return;
  }
  std::vector<std::uint8_t> work_area(datafiles::kExpressionSlots *
                                      tables::kExpressionSlotBytes);
  double pack_seconds = 0;
  double index_seconds = 0;
  for (auto _ : state) {
    if (!fixture.Restore()) {
      state.SkipWithError("cannot restore the data directory");
      return;
    }
    double packs = 0;
    double indexes = 0;
    for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
      const std::string table_path = (fixture.work() / row.table_file).string();
      const std::string index_path = (fixture.work() / row.index_file).string();
      Clock::time_point start = Clock::now();
      tables::TableHandle table;
      bool ok = tables::OpenTable(table_path, 0, &table) == tables::kOk &&
                tables::PackTable(table) == tables::kOk &&
                tables::FlushTable(table) == tables::kOk;
      packs += SecondsSince(start);
      start = Clock::now();
      ok = ok && tables::Reindex(table, index_path, work_area,
                                      datafiles::kExpressionSlots) == tables::kOk;
      ok = tables::CloseTable(&table) == tables::kOk && ok;
      indexes += SecondsSince(start);
      if (!ok) {
        state.SkipWithError("the maintenance of a table failed");
        return;
      }
    }
    pack_seconds += packs;
    index_seconds += indexes;
    state.SetIterationTime(packs + indexes);
  }
  using benchmark::Counter;
  state.counters["packs_ms"] = Counter(pack_seconds * 1e3, Counter::kAvgIterations);
  state.counters["indexes_ms"] = Counter(index_seconds * 1e3, Counter::kAvgIterations);
  state.counters["index_share"] =
      pack_seconds + index_seconds > 0 ? index_seconds / (pack_seconds + index_seconds) : 0;
  state.SetLabel(bench_support::PlaceName(place));
}

void Register(bool large) {
  const std::vector<std::int64_t> places = {bench_support::kMemory,
                                            bench_support::kDisk};
  // An even count of iterations: the run and the copy take turns going
  // first.
  benchmark::RegisterBenchmark("BM_WholeRun", BM_WholeRun)
      ->ArgNames({"records", "disk", "kind"})
      ->ArgsProduct({{200000}, places, {kUnpacked, kFresh, kSecond}})
      ->UseManualTime()
      ->Iterations(6)
      ->Unit(benchmark::kMillisecond);
  if (large) {
    benchmark::RegisterBenchmark("BM_WholeRun", BM_WholeRun)
        ->ArgNames({"records", "disk", "kind"})
        ->ArgsProduct({{1000000}, places, {kUnpacked, kSecond}})
        ->UseManualTime()
        ->Iterations(4)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_Maintenance", BM_Maintenance)
      ->ArgNames({"records", "disk"})
      ->ArgsProduct({{200000}, places})
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  return bench_data::RunRegistered(argc, argv, Register);
}
