// The whole run of the program (the acctsetup binary started with -y, its
// screen output thrown away, as a user would run it from a script) over a
// data directory whose six maintained tables hold 200,000 records each,
// about 13 % of them marked deleted, beside `cp -r` of that directory. On
// the memory file system (/dev/shm) the reference is `cp -r` alone; on the
// disk it is `cp -r` followed by `sync` of every copied file and of the
// copy's directory, as the run flushes the files it replaces.
//
// A second benchmark splits the maintenance into its parts, worked on in
// this process with the table library as the run does it: the packs (open,
// pack, flush of the six tables) and the index rebuilds.
//
// Each iteration starts from the unpacked directory, put back outside the
// timed parts; on the disk the file system is flushed after the restore.
//
//   run_bench [--benchmark_filter=BM_WholeRun/disk:0]   (disk:0 memory, disk:1 disk)
//   ACCTSETUP_BENCH_DISK=dir run_bench   (the disk directory; /var/tmp)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "datafiles/catalogue.h"
#include "datafiles/setup_context.h"
#include "support/dbf_builder.h"
#include "tables/index.h"
#include "tables/table.h"

namespace {

namespace fs = std::filesystem;
using bench_support::Clock;
using bench_support::SecondsSince;

constexpr int kRecords = 200000;
// 13 % of the records of each table, at random places.
constexpr int kDeleted = kRecords * 13 / 100;

// Runs a program with these arguments, its standard streams on /dev/null;
// true when it ends with status 0.
bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunUtility(const fs::path& dir) {
  return RunProgram({ACCTSETUP_BINARY, "-y", "-C", dir.string()});
}

// A value for a field: digits for the key-like character fields at the
// front, text for the other character fields, numbers and dates.
std::string FieldValue(const datafiles::FieldSpec& field, std::size_t index,
                       std::uint64_t x) {
  char text[64];
  switch (field.type) {
    case 'N':
      std::snprintf(text, sizeof text, "%*.2f", static_cast<int>(field.length),
                    static_cast<double>(x % 100000000) / 100.0);
      return text;
    case 'D':
      std::snprintf(text, sizeof text, "%04u%02u%02u",
                    static_cast<unsigned>(1985 + (x >> 20) % 10),
                    static_cast<unsigned>(1 + (x >> 28) % 12),
                    static_cast<unsigned>(1 + (x >> 36) % 28));
      return text;
    default:
      if (index < 2) {
        std::string digits = std::to_string(x);
        return digits.substr(0, field.length);
      }
      return field.length > 1 ? "Line " + std::to_string(x % 100000)
                              : std::string(1, 'A' + static_cast<char>(x % 3));
  }
}

bool WriteTable(const fs::path& path,
                std::span<const datafiles::FieldSpec> fields,
                std::mt19937_64& rng) {
  testing_support::DbfBuilder table(testing_support::DbfFields(fields));
  std::vector<bool> deleted(kRecords, false);
  std::fill(deleted.begin(), deleted.begin() + kDeleted, true);
  std::shuffle(deleted.begin(), deleted.end(), rng);
  std::vector<std::string> values(fields.size());
  for (int r = 0; r < kRecords; ++r) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      values[f] = FieldValue(fields[f], f, rng());
    }
    table.Add(deleted[static_cast<std::size_t>(r)] ? '*' : ' ', values);
  }
  return table.WriteTo(path.string());
}

// A data directory as a run leaves it, then the six maintained tables
// refilled.
bool MakeDataDirectory(const fs::path& dir) {
  if (!RunUtility(dir)) return false;
  std::mt19937_64 rng(20261223);
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    for (const datafiles::TableSpec& table : datafiles::kTablesInCreationOrder) {
      if (table.file_name != row.table_file) continue;
      if (!WriteTable(dir / table.file_name, table.fields, rng)) return false;
    }
  }
  return true;
}

// The files of a directory, for sync.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The unpacked directory and the places the iterations work in.
class Fixture {
 public:
  explicit Fixture(std::int64_t place)
      : disk_(place == bench_support::kDisk),
        scratch_(bench_support::PlaceRoot(place)) {
    if (!scratch_.ok()) return;
    pristine_ = scratch_.path() / "pristine";
    work_ = scratch_.path() / "work";
    copy_ = scratch_.path() / "copy";
    std::error_code error;
    fs::create_directory(pristine_, error);
    ok_ = !error && MakeDataDirectory(pristine_);
  }

  bool ok() const { return ok_; }
  bool disk() const { return disk_; }
  const fs::path& pristine() const { return pristine_; }
  const fs::path& work() const { return work_; }
  const fs::path& copy() const { return copy_; }

  // The unpacked directory under work(), and no copy (not timed).
  bool Restore() {
    std::error_code error;
    fs::remove_all(work_, error);
    fs::remove_all(copy_, error);
    fs::copy(pristine_, work_, fs::copy_options::recursive, error);
    if (disk_) bench_support::SyncFileSystem(scratch_.path());
    return !error;
  }

 private:
  bool disk_;
  bench_support::ScratchDir scratch_;
  fs::path pristine_, work_, copy_;
  bool ok_ = false;
};

// cp -r of the unpacked directory; on the disk then sync of what it copied.
bool CopyDirectory(const Fixture& fixture) {
  if (!RunProgram({"cp", "-r", fixture.pristine().string(), fixture.copy().string()})) {
    return false;
  }
  if (!fixture.disk()) return true;
  std::vector<std::string> sync_args = {"sync"};
  for (const std::string& name : FileNames(fixture.copy())) sync_args.push_back(name);
  sync_args.push_back(fixture.copy().string());
  return RunProgram(sync_args);
}

void BM_WholeRun(benchmark::State& state) {
  const std::int64_t place = state.range(0);
  Fixture fixture(place);
  if (!fixture.ok()) {
    state.SkipWithError("cannot make the data directory");
    return;
  }
  bench_support::Pair pair;
  for (auto _ : state) {
    if (!fixture.Restore()) {
      state.SkipWithError("cannot restore the data directory");
      return;
    }
    Clock::time_point start = Clock::now();
    const bool ran = RunUtility(fixture.work());
    const double run_seconds = SecondsSince(start);
    if (!ran) {
      state.SkipWithError("the run failed");
      return;
    }
    start = Clock::now();
    const bool copied = CopyDirectory(fixture);
    const double copy_seconds = SecondsSince(start);
    if (!copied) {
      state.SkipWithError("the copy failed");
      return;
    }
    pair.Add(run_seconds, copy_seconds);
    state.SetIterationTime(run_seconds);
  }
  pair.Report(state, fixture.disk() ? "cp_r_sync_ms" : "cp_r_ms");
  state.SetLabel(bench_support::PlaceName(place));
}

// The packs and the index rebuilds of the six tables, timed apart.
void BM_Maintenance(benchmark::State& state) {
  const std::int64_t place = state.range(0);
  Fixture fixture(place);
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

BENCHMARK(BM_WholeRun)
    ->ArgName("disk")
    ->Arg(bench_support::kMemory)
    ->Arg(bench_support::kDisk)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maintenance)
    ->ArgName("disk")
    ->Arg(bench_support::kMemory)
    ->Arg(bench_support::kDisk)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
