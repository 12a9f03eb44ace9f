// Data directories of the package filled with many records, for the
// benchmarks that start the program on a whole directory, and the starting
// of a program with its output thrown away.
//
// A directory is made as a user's comes to be: a run of the program makes
// every file, then chosen tables are written anew with records of their
// catalogue fields (about 13 % of them marked deleted, at random places;
// seeded, so every run makes the same directory), and the index of each
// such table is rebuilt over it with the table library, so that tables and
// indexes agree as they do after a day's work. Tables are written a record
// at a time, so that tens of millions of records do not have to fit in
// memory first.

#ifndef ACCTSETUP_BENCH_DATA_DIRECTORY_H_
#define ACCTSETUP_BENCH_DATA_DIRECTORY_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "datafiles/catalogue.h"
#include "datafiles/setup_context.h"
#include "tables/index.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"

namespace bench_data {

namespace fs = std::filesystem;

// How a started program ended and the most memory it held.
struct ChildResult {
  bool exited = false;      // ended by exit, not by a signal
  int status = 0;           // its exit status when it exited
  // Its largest resident set (ru_maxrss). The kernel counts in it the
  // pages the child held before it started the program, as a copy of this
  // process, so this process is kept small (MakeDataDirectoryApart); what
  // it adds is about 1 MiB.
  std::int64_t peak_kib = 0;
};

// Starts a program with these arguments, its standard streams on
// /dev/null, and waits for it; nothing when it cannot be started. The peak
// memory is that child's own (wait4), not the largest of all children.
inline std::optional<ChildResult> RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  ChildResult result;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.peak_kib = usage.ru_maxrss;
  return result;
}

// True when the program ran and ended with status 0.
inline bool RunProgram(const std::vector<std::string>& args) {
  const std::optional<ChildResult> result = RunChild(args);
  return result && result->exited && result->status == 0;
}

// cp -r of a directory to a new one; with `sync`, then sync of every
// copied file and of the copy's directory, as a run flushes the files it
// replaces.
inline bool CopyDirectory(const fs::path& from, const fs::path& to, bool sync) {
  if (!RunProgram({"cp", "-r", from.string(), to.string()})) return false;
  if (!sync) return true;
  std::vector<std::string> sync_args = {"sync"};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(to, error)) {
    sync_args.push_back(entry.path().string());
  }
  if (error) return false;
  std::sort(sync_args.begin() + 1, sync_args.end());
  sync_args.push_back(to.string());
  return RunProgram(sync_args);
}

// A value for a field: digits for the key-like character fields at the
// front (as many distinct ones as the field's width allows), text for the
// other character fields, numbers and dates.
inline std::string FieldValue(const datafiles::FieldSpec& field,
                              std::size_t index, std::uint64_t x) {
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
        std::uint64_t limit = 1;
        for (int i = 0; i < field.length && limit < 1000000000000ull; ++i) limit *= 10;
        const std::string digits = std::to_string(x % limit);
        return std::string(field.length - std::min<std::size_t>(digits.size(), field.length), '0') +
               digits;
      }
      return field.length > 1 ? "Line " + std::to_string(x % 100000)
                              : std::string(1, 'A' + static_cast<char>(x % 3));
  }
}

// Writes the table file `path` with `records` records of these fields,
// 13 % of them marked deleted at random places.
inline bool WriteTable(const fs::path& path,
                       std::span<const datafiles::FieldSpec> fields,
                       std::uint32_t records, std::mt19937_64& rng) {
  const testing_support::DbfBuilder layout(testing_support::DbfFields(fields));
  std::vector<bool> deleted(records, false);
  std::fill(deleted.begin(),
            deleted.begin() + static_cast<std::ptrdiff_t>(records * 13ull / 100), true);
  std::shuffle(deleted.begin(), deleted.end(), rng);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const testing_support::Bytes header = layout.HeaderBytes(records);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  std::vector<std::string> values(fields.size());
  for (std::uint32_t r = 0; r < records && out; ++r) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      values[f] = FieldValue(fields[f], f, rng());
    }
    const std::string record = layout.Record(deleted[r] ? '*' : ' ', values);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  const std::string end(testing_support::DbfBuilder::kEndBytes, '\x1A');
  out.write(end.data(), static_cast<std::streamsize>(end.size()));
  out.close();
  return static_cast<bool>(out);
}

// Rebuilds the index of a table over the records now in it.
inline bool RebuildIndex(const fs::path& table_path, const fs::path& index_path) {
  std::vector<std::uint8_t> work_area(datafiles::kExpressionSlots *
                                      tables::kExpressionSlotBytes);
  tables::TableHandle table;
  if (tables::OpenTable(table_path.string(), 0, &table) != tables::kOk) return false;
  const bool ok = tables::Reindex(table, index_path.string(), work_area,
                                  datafiles::kExpressionSlots) == tables::kOk;
  return tables::CloseTable(&table) == tables::kOk && ok;
}

// What a directory holds: each maintained table whose file is named gets
// that many records; the others stay as the run made them (empty).
struct Filling {
  std::string_view table_file;
  std::uint32_t records;
};

// Makes the data directory `dir` (which must exist and be empty) with the
// program at `binary`.
inline bool MakeDataDirectory(const std::string& binary, const fs::path& dir,
                              std::span<const Filling> filling) {
  if (!RunProgram({binary, "-y", "-C", dir.string()})) return false;
  std::mt19937_64 rng(20261223);
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    const auto wanted = std::find_if(filling.begin(), filling.end(),
                                     [&](const Filling& f) { return f.table_file == row.table_file; });
    if (wanted == filling.end()) continue;
    for (const datafiles::TableSpec& table : datafiles::kTablesInCreationOrder) {
      if (table.file_name != row.table_file) continue;
      if (!WriteTable(dir / table.file_name, table.fields, wanted->records, rng)) return false;
    }
    if (!RebuildIndex(dir / row.table_file, dir / row.index_file)) return false;
  }
  return true;
}

// MakeDataDirectory in a child process of its own, so that the memory
// the making takes is never part of this process: a child started later
// from here begins as a copy of it, and the copy's resident pages count in
// that child's peak memory.
inline bool MakeDataDirectoryApart(const std::string& binary, const fs::path& dir,
                                   std::span<const Filling> filling) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(MakeDataDirectory(binary, dir, filling) ? 0 : 1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The six maintained tables with `records` records each.
inline std::vector<Filling> SixTables(std::uint32_t records) {
  std::vector<Filling> filling;
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    filling.push_back({row.table_file, records});
  }
  return filling;
}

// The ledger alone with `records` records.
inline std::vector<Filling> LedgerOnly(std::uint32_t records) {
  return {{datafiles::kLedgerFile, records}};
}

// The largest table file of a directory: its name and size in bytes.
struct LargestTable {
  std::string name;
  std::uintmax_t bytes = 0;
};
inline LargestTable FindLargestTable(const fs::path& dir) {
  LargestTable largest;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".DBF") continue;
    const std::uintmax_t size = entry.file_size(error);
    if (!error && size > largest.bytes) {
      largest = {entry.path().filename().string(), size};
    }
  }
  return largest;
}

// Whether the large directories are wanted (ACCTSETUP_BENCH_LARGE set and
// not "0"): a plain run of the benchmarks stays within minutes.
inline bool LargeWanted() {
  const char* large = std::getenv("ACCTSETUP_BENCH_LARGE");
  return large != nullptr && *large != '\0' && std::string_view(large) != "0";
}

// The main of a benchmark program whose benchmarks depend on LargeWanted:
// register_all(LargeWanted()) registers them, then they run as with
// BENCHMARK_MAIN.
inline int RunRegistered(int argc, char** argv, void (*register_all)(bool)) {
  register_all(LargeWanted());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_data

#endif  // ACCTSETUP_BENCH_DATA_DIRECTORY_H_
