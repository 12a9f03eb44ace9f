// Index build speed over ledger-shaped tables (65-byte records, a 6-byte
// account number as key) of 10,000, 100,000 and 1,000,000 records, beside
// the time of a plain sequential read of the same table file.
//
// Runs in a scratch directory of its own (the build's run files are made in
// the current directory), removed at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/dbf_builder.h"
#include "support/temp_dir.h"
#include "tables/env.h"
#include "tables/index.h"
#include "tables/table.h"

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

std::string TableName(std::int64_t records) {
  return "LEDGER" + std::to_string(records) + ".DBF";
}

// Writes the ledger table of `records` records once per run.
void EnsureTable(std::int64_t records) {
  static std::map<std::int64_t, bool> made;
  if (made[records]) return;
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
    // A thousand accounts, as a ledger posts many lines to each.
    std::snprintf(record, sizeof record, " %06u%04u%02u%02u%06u%-30s%14.2f",
                  static_cast<unsigned>(100000 + x % 1000), 1987u,
                  static_cast<unsigned>(1 + x % 12), static_cast<unsigned>(1 + x % 28),
                  static_cast<unsigned>(r % 1000000), "Ledger line",
                  static_cast<double>(x % 100000) / 100.0);
    out.write(record, kRecordLength);
  }
  out.write("\x1A\x1A\x1A\x1A\x1A", 5);
  made[records] = true;
}

void BM_CreateIndex(benchmark::State& state) {
  EnsureTable(state.range(0));
  tables::TableHandle table;
  if (tables::OpenTable(TableName(state.range(0)), 0, &table) != tables::kOk) {
    state.SkipWithError("cannot open the table");
    return;
  }
  std::vector<std::uint8_t> work_area(50 * tables::kExpressionSlotBytes);
  for (auto _ : state) {
    tables::ResultCode r =
        tables::CreateIndex(table, "LEGBYNUM.NDX", "ACCTNO", work_area, 50, false);
    if (r != tables::kOk) {
      state.SkipWithError("CreateIndex failed");
      break;
    }
  }
  tables::CloseTable(&table);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["records"] = static_cast<double>(state.range(0));
}

void BM_SequentialRead(benchmark::State& state) {
  EnsureTable(state.range(0));
  std::unique_ptr<tables::File> file;
  if (tables::DefaultEnv()->OpenFile(TableName(state.range(0)), &file) != tables::kOk) {
    state.SkipWithError("cannot open the table");
    return;
  }
  const std::size_t per_read = (20480 / kRecordLength) * kRecordLength;
  std::vector<std::uint8_t> buffer(per_read);
  const std::uint64_t header = LedgerLayout().header_length();
  const std::uint64_t end =
      header + static_cast<std::uint64_t>(state.range(0)) * kRecordLength;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t at = header; at < end; at += per_read) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(per_read, end - at));
      std::size_t got = 0;
      file->ReadAt(at, {buffer.data(), want}, &got);
      sum += buffer[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  file->Close();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CreateIndex)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRead)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const testing_support::TempDir dir(testing_support::TempDir::kEnter);
  if (!dir.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
