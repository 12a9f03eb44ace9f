// Whole runs over populated directories with one unusual table: a record
// count far beyond what the file holds, and records longer than the run's
// 1,024-byte record buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "datafiles/catalogue.h"
#include "platform/exit_status.h"
#include "testing/dbf_builder.h"
#include "testing/expected_screens.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/populated_directory.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

// A run with a line on standard input, killed if it is not done in 30 s.
UtilityRun RunWithKey(const fs::path& dir) {
  return RunUtility({.cwd = dir, .input = "\n"});
}

// A directory as a run leaves it, its maintained tables then refilled with
// 20 records each, a few marked deleted.
void MakePopulated(const fs::path& dir) {
  ASSERT_EQ(RunWithKey(dir).exit_code, 0);
  ASSERT_TRUE(FillMaintainedTables(dir, 20, 5));
}

TEST(UnusualTablesRunTest, CountOfFourBillionInAShortFileEndsWithTheLoopsResult) {
  TempDir work;
  ASSERT_TRUE(work.ok());
  const fs::path damaged = work.path() / "damaged";
  const fs::path clean = work.path() / "clean";
  fs::create_directory(damaged);
  MakePopulated(damaged);
  fs::copy(damaged, clean);

  const std::string subaccounts = (damaged / "SUBACCTS.DBF").string();
  Bytes bytes = ReadFileBytes(subaccounts);
  ASSERT_GT(bytes.size(), 8u);
  std::fill(bytes.begin() + 4, bytes.begin() + 8, std::uint8_t{0xFF});
  ASSERT_TRUE(WriteFileBytes(subaccounts, bytes));

  ASSERT_EQ(RunWithKey(clean).exit_code, 0);
  const UtilityRun run = RunWithKey(damaged);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, platform::kExitStepFailed);
  // Every read past the end of the file fails, so no removal ever completes:
  // the pack leaves the count as it was, and the index build cannot read
  // the records the count promises.
  EXPECT_EQ(run.out,
            JoinLines(Concat({Introduction(), CreationOfNothing(),
                              MaintenanceScreen("SUBACCTS.DBF",
                                                {"OK", "OK", "ERROR", "OK"})})));
  const Bytes packed = ReadFileBytes(subaccounts);
  ASSERT_EQ(packed.size(), bytes.size());
  EXPECT_EQ(GetLe32(AsText(packed), 4), 0xFFFFFFFFu);

  // Every other file is as a run over the directory without the damage
  // leaves it.
  Snapshot expected = Take(clean);
  Snapshot got = Take(damaged);
  for (const char* name : {"SUBACCTS.DBF", "SUBACCTS.NDX"}) {
    ASSERT_EQ(got.count(name), 1u) << name;
    expected.erase(name);
    got.erase(name);
  }
  EXPECT_TRUE(got == expected);
}

// The accounts table with four more fields of 250 characters: 1,038-byte
// records, which no 1,024-byte buffer holds.
TEST(UnusualTablesRunTest, RecordsLongerThanTheRecordBufferArePacked) {
  TempDir work;
  ASSERT_TRUE(work.ok());
  MakePopulated(work.path());
  std::vector<DbfField> fields = CatalogueFieldsOf("ACCOUNTS.DBF");
  for (const char* name : {"NOTE1", "NOTE2", "NOTE3", "NOTE4"}) {
    fields.push_back({name, 'C', 250});
  }
  DbfBuilder table(fields);
  ASSERT_GT(table.record_length(), 1024u);
  std::vector<std::string> live;
  for (int i = 0; i < 30; ++i) {
    const bool deleted = i % 3 == 1 || i == 29;
    const std::string note(250, static_cast<char>('a' + i % 26));
    table.Add(deleted ? '*' : ' ',
              {std::to_string(100900 - i * 7 % 13), "Account " + std::to_string(i),
               "N", note, note, note, note});
    if (!deleted) {
      live.push_back(table.Record(' ', {std::to_string(100900 - i * 7 % 13),
                                        "Account " + std::to_string(i), "N",
                                        note, note, note, note}));
    }
  }
  ASSERT_TRUE(table.WriteTo((work.path() / "ACCOUNTS.DBF").string()));

  const UtilityRun run = RunWithKey(work.path());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, JoinLines(Concat({Introduction(), CreationOfNothing(),
                                       MaintenanceScreen()})));
  const TableContents packed = ReadTable((work.path() / "ACCOUNTS.DBF").string());
  ASSERT_TRUE(packed.ok);
  EXPECT_EQ(packed.records, live);

  // The index holds one entry per live record, in key order.
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (std::size_t i = 0; i < live.size(); ++i) {
    entries.emplace_back(live[i].substr(1, 6),
                         static_cast<std::uint32_t>(i + 1));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const IndexContents index = ReadIndex((work.path() / "ACCBYNUM.NDX").string());
  ASSERT_TRUE(index.ok);
  EXPECT_EQ(index.entries, entries);
}

}  // namespace
}  // namespace testing_support
