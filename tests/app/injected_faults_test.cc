// Whole runs in which one file operation fails: for every kind of
// operation and every k from 1 to the number of such operations a clean run
// makes, the k-th one fails. Each run completes, each line tells the truth,
// every table keeps its live records exactly once and in order, and a run
// after it leaves every file as a run that met no fault does.
//
// "Tells the truth": a table creation with result 0 left a whole table, one
// with another result left no file; "Packing ... OK" means the table on disk
// holds exactly its live records; "Indexing ... OK" means the index on disk
// is what a rebuild of it writes; an ERROR line means its step did not
// complete: the fault struck during it, or an earlier step of the same
// table or the creation of the same file failed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "datafiles/catalogue.h"
#include "gtest/gtest.h"
#include "platform/exit_status.h"
#include "tables/index.h"
#include "tables/table.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/populated_directory.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace datafiles {
namespace {

namespace fs = std::filesystem;
using testing_support::AsText;
using testing_support::Bytes;
using testing_support::Snapshot;
using testing_support::FaultKind;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

// A host tall enough for a whole run; faults are armed on its env().
class FaultyHost : public testing_support::FakeHost {
 public:
  FaultyHost() : FakeHost(80, 60) {}
};

std::vector<std::string> Lines(const std::string& transcript) {
  return testing_support::SplitLines(transcript);
}

// The line that starts with `prefix`, or -1.
int FindLine(const std::vector<std::string>& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

// The index file is what rebuilding it over the table writes: both are
// copied aside, the copy of the index rebuilt, and the bytes compared.
bool IsWhatARebuildWrites(const std::string& index, const std::string& table) {
  TempDir aside;
  if (!aside.ok() || !fs::exists(index) || !fs::exists(table)) return false;
  fs::copy_file(index, aside.Path(index));
  fs::copy_file(table, aside.Path(table));
  tables::TableHandle handle;
  if (tables::OpenTable(aside.Path(table), 0, &handle) != tables::kOk) {
    return false;
  }
  std::array<std::uint8_t, datafiles::kExpressionSlots * tables::kExpressionSlotBytes>
      work_area{};
  const tables::ResultCode rc = tables::Reindex(
      handle, aside.Path(index), work_area, datafiles::kExpressionSlots);
  tables::CloseTable(&handle);
  return rc == tables::kOk && ReadFileBytes(aside.Path(index)) ==
                                  ReadFileBytes(index);
}

class InjectedFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some thousand runs, each flushing files to the disk: a memory file
    // system, where there is one, keeps that quick.
    if (const char* previous = std::getenv("TMPDIR")) previous_tmpdir_ = previous;
    if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    dir_ = std::make_unique<TempDir>(TempDir::kEnter);
    ASSERT_TRUE(dir_->ok());
    {
      testing_support::FakeHost host;
      testing_support::RunSetup(host, testing_support::kLetterAKey);
    }
    ASSERT_TRUE(testing_support::FillMaintainedTables(".", 20, 5));
    // Files for the run to create: the system table (with its record), the
    // posting table, and an index of a populated table.
    for (const char* name : {"QELSETUP.DBF", "POST.DBF", "BUDGET.NDX"}) {
      fs::remove(name);
    }
    // And a temporary file an interrupted run left, for the run to remove.
    ASSERT_TRUE(testing_support::WriteFileBytes("LEDGER.$DB",
                                                "left over"));
    pristine_ = testing_support::Take(".");
    for (const MaintenanceRow& row : MaintenanceList) {
      const std::string table(row.table_file);
      live_[table] = testing_support::LiveRecords(table);
      ASSERT_LT(live_[table].size(), 20u);
    }
    // The clean run: its files, and its count of each kind of operation.
    FaultyHost host;
    const auto outcome =
        testing_support::RunSetup(host, testing_support::kLetterAKey);
    ASSERT_EQ(outcome.exit_code, platform::kExitSuccess) << host.transcript();
    for (std::size_t k = 0; k < testing_support::kFaultKindCount; ++k) {
      clean_counts_[k] = host.env().count(static_cast<FaultKind>(k));
    }
    expected_ = testing_support::Take(".");
  }

  void Restore() {
    for (const auto& entry : fs::directory_iterator(".")) {
      fs::remove_all(entry.path());
    }
    for (const auto& [name, bytes] : pristine_) {
      ASSERT_TRUE(testing_support::WriteFileBytes(name, bytes));
    }
  }

  // The checks of one run whose transcript is `transcript`, the fault having
  // struck while line `fault_line` was being written, or, with
  // `in_maintenance`, on one of the maintenance's workers: the tables are
  // maintained side by side while their lines are written in order, so the
  // line being written then does not tell which table's step it struck;
  // one table at most may show an ERROR that nothing else explains.
  void ExpectTruthfulRun(const std::string& transcript, int fault_line,
                         bool in_maintenance) {
    const std::vector<std::string> lines = Lines(transcript);
    if (in_maintenance) {
      // Past every creation line: the first maintained table's banner.
      fault_line = FindLine(lines, MaintenanceList[0].opening_message) - 3;
    }
    int unexplained_tables = 0;
    // Creation of tables.
    for (const TableSpec& layout : kTablesInCreationOrder) {
      const int at = FindLine(lines, layout.creation_message);
      if (at < 0) continue;
      const std::string name(layout.file_name);
      SCOPED_TRACE(lines[static_cast<std::size_t>(at)]);
      if (lines[static_cast<std::size_t>(at)].ends_with("Result = 0")) {
        // The system table goes again when its record cannot be written.
        if (layout.file_name != kSystemFile || fs::exists(name)) {
          const auto contents = testing_support::ReadTable(name);
          EXPECT_TRUE(contents.ok);
          if (layout.file_name == kSystemFile) {
            EXPECT_EQ(contents.records.size(), 1u);
          }
        } else {
          EXPECT_GE(fault_line, at);
        }
      } else {
        EXPECT_LE(fault_line, at);
        // A table reported failed either is not there or took its name
        // whole before the fault (its directory could not be flushed).
        if (fs::exists(name)) {
          const auto contents = testing_support::ReadTable(name);
          EXPECT_TRUE(contents.ok);
          EXPECT_EQ(contents.records.size(),
                    layout.file_name == kSystemFile ? 1u : 0u);
        }
      }
    }
    // Creation of indexes: a failure needs a fault before it and leaves no
    // file (which the maintenance then does not make either) unless the
    // file took its name before the fault; what a creation left is judged
    // by the maintenance line.
    std::map<std::string, bool> index_creation_failed;
    for (const IndexSpec& layout : kIndexesInCreationOrder) {
      const int at = FindLine(lines, layout.creation_message);
      if (at < 0) continue;
      const bool failed =
          !lines[static_cast<std::size_t>(at)].ends_with("Result = 0");
      index_creation_failed[std::string(layout.index_file)] = failed;
      if (failed) {
        SCOPED_TRACE(lines[static_cast<std::size_t>(at)]);
        EXPECT_LE(fault_line, at);
      }
    }
    // Maintenance.
    for (const MaintenanceRow& row : MaintenanceList) {
      const std::string table(row.table_file);
      const std::string index(row.index_file);
      SCOPED_TRACE(table);
      const int open_at = FindLine(lines, row.opening_message);
      ASSERT_GE(open_at, 0);
      ASSERT_LT(static_cast<std::size_t>(open_at + 3), lines.size());
      bool earlier_error = false;
      for (int step = 0; step < 4; ++step) {
        const std::string& line = lines[static_cast<std::size_t>(open_at + step)];
        SCOPED_TRACE(line);
        const bool ok = line.ends_with(" ... OK");
        ASSERT_TRUE(ok || line.ends_with(" ... ERROR"));
        if (ok) {
          if (step == 1) {
            EXPECT_EQ(testing_support::ReadTable(table).records, live_[table]);
          } else if (step == 2) {
            EXPECT_TRUE(IsWhatARebuildWrites(index, table));
          }
        } else {
          const bool creation_failed =
              step == 2 && index_creation_failed[index];
          // The existence test asks the faulty Env too: a name it could not
          // look up is taken as present and not created, and the index
          // step then finds no index.
          const bool never_created = !in_maintenance && step == 2 &&
                                     !fs::exists(index) && fault_line >= 0 &&
                                     fault_line < open_at;
          const bool explained =
              earlier_error || creation_failed || never_created;
          if (in_maintenance) {
            if (!explained) ++unexplained_tables;
            EXPECT_LE(unexplained_tables, 1);
          } else {
            EXPECT_TRUE(fault_line == open_at + step || explained);
          }
          earlier_error = true;
        }
      }
      EXPECT_EQ(testing_support::LiveRecords(table), live_[table]);
    }
  }

  void TearDown() override {
    dir_.reset();
    if (previous_tmpdir_) {
      setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  std::optional<std::string> previous_tmpdir_;
  std::unique_ptr<TempDir> dir_;
  Snapshot pristine_;
  Snapshot expected_;
  std::map<std::string, std::vector<std::string>> live_;
  std::array<long, testing_support::kFaultKindCount> clean_counts_{};
};

int FailuresSoFar() {
  return ::testing::UnitTest::GetInstance()
      ->current_test_info()
      ->result()
      ->total_part_count();
}

TEST_F(InjectedFaultsTest, EveryOperationOfEveryKindFailingOnceLeavesATruthfulRun) {
  long runs = 0;
  int reported = 0;
  for (std::size_t k = 0; k < testing_support::kFaultKindCount; ++k) {
    const FaultKind kind = static_cast<FaultKind>(k);
    const long operations = clean_counts_[k];
    for (long nth = 1; nth <= operations; ++nth) {
      SCOPED_TRACE(testing::Message() << testing_support::FaultKindName(kind)
                                      << " " << nth << " of " << operations);
      Restore();
      const int failures_before = FailuresSoFar();
      std::string transcript;
      int fault_line = -1;
      bool in_maintenance = false;
      {
        FaultyHost host;
        host.env().Arm(kind, nth);
        const std::thread::id program_thread = std::this_thread::get_id();
        host.env().OnFault([&] {
          // The screen is the program's thread's to write and read.
          if (std::this_thread::get_id() != program_thread) {
            in_maintenance = true;
            return;
          }
          fault_line = static_cast<int>(std::count(
              host.transcript().begin(), host.transcript().end(), '\n'));
        });
        const auto outcome =
            testing_support::RunSetup(host, testing_support::kLetterAKey);
        transcript = host.transcript();
        // The status says what the screen says.
        EXPECT_EQ(outcome.exit_code,
                  testing_support::StatusForScreen(transcript));
        EXPECT_TRUE(host.env().fired());
      }
      ++runs;
      ExpectTruthfulRun(transcript, fault_line, in_maintenance);

      // A run without faults then completes the job.
      testing_support::FakeHost host(80, 60);
      EXPECT_EQ(testing_support::RunSetup(host, testing_support::kLetterAKey)
                    .exit_code,
                platform::kExitSuccess);
      EXPECT_EQ(host.transcript().find("ERROR"), std::string::npos);
      const Snapshot after = testing_support::Take(".");
      for (const auto& [name, bytes] : expected_) {
        const auto found = after.find(name);
        EXPECT_TRUE(found != after.end() && found->second == bytes) << name;
      }
      EXPECT_EQ(after.size(), expected_.size());
      if (FailuresSoFar() > failures_before && ++reported < 12) {
        ADD_FAILURE() << transcript;
      }
    }
  }
  long failed = 0;
  for (std::size_t k = 0; k < testing_support::kFaultKindCount; ++k) {
    failed += clean_counts_[k];
    std::cout << "[ faults   ] " << testing_support::FaultKindName(static_cast<FaultKind>(k)) << ": " << clean_counts_[k] << "\n";
  }
  EXPECT_EQ(runs, failed);
  std::cout << "[ faults   ] " << failed << " operations failed in " << runs
            << " runs checked\n";
}

// Too little free memory for any index build: every build gives 514 and
// leaves its index as it was (a missing one stays missing); the tables are
// packed all the same, and a run with memory completes the job.
TEST_F(InjectedFaultsTest, MemoryShortLeavesEveryIndexAsItWas) {
  Restore();
  FaultyHost host;
  host.env().SetFreeMemory(4096);
  ASSERT_EQ(testing_support::RunSetup(host, testing_support::kLetterAKey)
                .exit_code,
            platform::kExitStepFailed);
  const std::vector<std::string> lines = Lines(host.transcript());
  EXPECT_NE(FindLine(lines, "Creating Budget Number Index .... Result = 514"),
            -1);
  EXPECT_FALSE(fs::exists("BUDGET.NDX"));
  for (const MaintenanceRow& row : MaintenanceList) {
    const std::string table(row.table_file);
    const std::string index(row.index_file);
    SCOPED_TRACE(table);
    const int open_at = FindLine(lines, row.opening_message);
    ASSERT_GE(open_at, 0);
    EXPECT_EQ(lines[static_cast<std::size_t>(open_at + 1)],
              "Packing Data File (" + table + ") ... OK");
    EXPECT_EQ(lines[static_cast<std::size_t>(open_at + 2)],
              "Indexing File (" + index + ") ... ERROR");
    EXPECT_EQ(testing_support::ReadTable(table).records, live_[table]);
    const auto old = pristine_.find(index);
    if (old != pristine_.end()) {
      EXPECT_EQ(ReadFileBytes(index), old->second);
    }
  }

  testing_support::FakeHost roomy(80, 60);
  EXPECT_EQ(testing_support::RunSetup(roomy, testing_support::kLetterAKey)
                .exit_code,
            platform::kExitSuccess);
  EXPECT_EQ(roomy.transcript().find("ERROR"), std::string::npos);
  EXPECT_TRUE(testing_support::Take(".") == expected_);
}

}  // namespace
}  // namespace datafiles
