// Runs on a file system that fills up: a 3 MB memory file system, mounted
// by the test (as root; skipped otherwise), holding a populated directory
// with files to create, packs whose copies do not fit and indexes to build.
// Whatever the run manages, no file of the package is left empty or half
// written under its own name, and a second run on a file system with room
// completes the job.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "datafiles/catalogue.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/populated_directory.h"
#include "testing/run_command.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

UtilityRun RunWithKey(const fs::path& dir) {
  return RunUtility({.cwd = dir, .input = "\n"});
}

// The offset and length of a field in the records of a table file; {0, 0}
// when the table has no such field.
std::pair<std::size_t, std::size_t> FieldPlace(const std::string& table,
                                               const std::string& field) {
  std::size_t offset = 1;
  for (std::size_t at = 32; at + 32 <= table.size() && table[at] != '\x0D';
       at += 32) {
    const std::string name = table.substr(at, 11).c_str();
    const std::size_t length = static_cast<std::uint8_t>(table[at + 16]);
    if (name == field) return {offset, length};
    offset += length;
  }
  return {0, 0};
}

// A table file is whole: it holds every record its count promises.
bool TableIsWhole(const fs::path& table) {
  return ReadTable(table.string()).ok;
}

// An index file is whole and agrees with the table beside it: one entry for
// each record the table counts, in key order (equal keys in record order).
bool IndexAgreesWithTable(const fs::path& index, const fs::path& table) {
  const IndexContents contents = ReadIndex(index.string());
  const TableContents records = ReadTable(table.string());
  if (!contents.ok || !records.ok) return false;
  const auto [offset, length] =
      FieldPlace(AsText(ReadFileBytes(table.string())), contents.key_expression);
  if (length == 0 || length != contents.key_length) return false;
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  for (std::size_t i = 0; i < records.records.size(); ++i) {
    expected.emplace_back(records.records[i].substr(offset, length),
                          static_cast<std::uint32_t>(i + 1));
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return contents.entries == expected;
}

std::string TableOfIndex(std::string_view index) {
  for (const datafiles::IndexSpec& layout : datafiles::kIndexesInCreationOrder) {
    if (layout.index_file == index) return std::string(layout.table_file);
  }
  return {};
}

class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    ASSERT_TRUE(work_.ok());
    small_ = work_.path() / "small";
    fs::create_directory(small_);
    if (!RunCommand("mount -t tmpfs -o size=3m tmpfs '" + small_.string() +
                    "' 2>/dev/null")
             .ok()) {
      GTEST_SKIP() << "cannot mount a memory file system";
    }
    mounted_ = true;

    // About 2 MB of tables: the balances and budget tables are about 0.6 MB
    // each, so a copy of either does not fit once the disk is partly full.
    pristine_ = work_.path() / "pristine";
    fs::create_directory(pristine_);
    ASSERT_EQ(RunWithKey(pristine_).exit_code, 0);
    ASSERT_TRUE(FillMaintainedTables(pristine_, 3000));
    // Files the run has to create: two tables and two indexes of
    // populated tables.
    for (const char* name :
         {"QELSETUP.DBF", "POST.DBF", "LEGBYNUM.NDX", "BALBYNUM.NDX"}) {
      fs::remove(pristine_ / name);
    }
    original_ = Take(pristine_);

    const fs::path reference = work_.path() / "reference";
    CopyDirectory(pristine_, reference);
    ASSERT_EQ(RunWithKey(reference).exit_code, 0);
    expected_ = Take(reference);
  }

  void TearDown() override {
    if (mounted_) RunCommand("umount '" + small_.string() + "'");
  }

  // Every file of the package in dir whose name ends in `suffix` is
  // absent, holds its old bytes, or is whole (a table holding what its
  // count promises and its live records in order, an index agreeing with
  // its table before or after the pack).
  void ExpectNothingHalfWritten(const fs::path& dir, std::string_view suffix) {
    for (const std::string& name : AllFileNames()) {
      if (!name.ends_with(suffix)) continue;
      SCOPED_TRACE(name);
      const fs::path path = dir / name;
      if (!fs::exists(path)) continue;
      const auto old = original_.find(name);
      if (old != original_.end() && ReadFileBytes(path.string()) == old->second) {
        continue;
      }
      EXPECT_GT(fs::file_size(path), 0u);
      if (name.ends_with(".DBF")) {
        EXPECT_TRUE(TableIsWhole(path));
        if (old != original_.end()) {
          EXPECT_EQ(LiveRecords(path), LiveRecords(pristine_ / name));
        }
      } else {
        // Built over the table as it is, or as it was before the run packed
        // it (the rebuild after the pack then had no room).
        const std::string table = TableOfIndex(name);
        EXPECT_TRUE(IndexAgreesWithTable(path, dir / table) ||
                    IndexAgreesWithTable(path, pristine_ / table));
      }
    }
  }

  // Runs over the directory on the small disk at fill levels from no filler
  // up to no room at all; after each run, check(directory, run).
  void ForEachFillLevel(
      const std::function<void(const fs::path&, const UtilityRun&)>& check) {
    const fs::path data = small_ / "data";
    const fs::path filler = small_ / "filler";
    int levels_with_errors = 0;
    constexpr int kLevels = 24;
    for (int level = 0; level < kLevels; ++level) {
      fs::remove(filler);
      CopyDirectory(pristine_, data);
      struct statvfs space;
      ASSERT_EQ(statvfs(small_.c_str(), &space), 0);
      const std::uint64_t free_bytes =
          std::uint64_t{space.f_bavail} * space.f_frsize;
      const std::uint64_t fill =
          free_bytes * static_cast<std::uint64_t>(level) / (kLevels - 1);
      SCOPED_TRACE(testing::Message() << "level " << level << ": " << fill
                                      << " of " << free_bytes
                                      << " free bytes taken");
      RunCommand("head -c " + std::to_string(fill) + " /dev/zero > '" +
                 filler.string() + "' 2>/dev/null");

      const UtilityRun run = RunWithKey(data);
      ASSERT_FALSE(run.timed_out);
      // The status says whether the screen shows a failed step.
      EXPECT_EQ(run.exit_code, StatusForScreen(run.out)) << run.out;
      if (ShowsAFailedStep(run.out)) ++levels_with_errors;
      check(data, run);
      if (HasFailure()) break;
    }
    // The small disk did refuse some of the work.
    EXPECT_GT(levels_with_errors, 0);
  }

  TempDir work_;
  fs::path small_;
  fs::path pristine_;
  bool mounted_ = false;
  Snapshot original_;
  Snapshot expected_;
};

// Tables: each is absent, as it was, or whole, and a second run with room
// leaves every file as a run that never ran short does.
TEST_F(DiskFullTest, EveryFillLevelLeavesWholeTablesAndARunWithRoomCompletes) {
  const fs::path roomy = work_.path() / "roomy";
  ForEachFillLevel([&](const fs::path& data, const UtilityRun&) {
    ExpectNothingHalfWritten(data, ".DBF");
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(std::find(AllFileNames().begin(), AllFileNames().end(), name),
                AllFileNames().end())
          << "left behind: " << name;
    }

    CopyDirectory(data, roomy);
    const UtilityRun second = RunWithKey(roomy);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out.find("ERROR"), std::string::npos) << second.out;
    for (const std::string& line : SplitLines(second.out)) {
      if (line.find("Result = ") != std::string::npos) {
        EXPECT_TRUE(line.ends_with("Result = 0")) << line;
      }
    }
    EXPECT_TRUE(Take(roomy) == expected_);
  });
}

// Indexes: each is absent, as it was, or whole.
TEST_F(DiskFullTest, EveryFillLevelLeavesWholeIndexes) {
  ForEachFillLevel([&](const fs::path& data, const UtilityRun&) {
    ExpectNothingHalfWritten(data, ".NDX");
  });
}

}  // namespace
}  // namespace testing_support
