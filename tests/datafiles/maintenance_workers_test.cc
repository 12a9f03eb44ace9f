// The maintenance with one worker per table: the lines come in the
// tables' order whatever order the workers finish in, the journal and its
// change marks are those of the tables maintained one after the other, a
// disk with room for one table's copies at a time, or memory for one
// index build, still sees every table done (one at a time), and the rules
// that admit tables by free space and by memory.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/catalogue.h"
#include "datafiles/compact.h"
#include "datafiles/create_missing.h"
#include "datafiles/screen_lines.h"
#include "datafiles/setup_context.h"
#include "datafiles/table_transcript.h"
#include "datafiles/work_plan.h"
#include "datafiles/write_noting_env.h"
#include "gtest/gtest.h"
#include "tables/index_sort.h"
#include "testing/expected_screens.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/populated_directory.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace datafiles {
namespace {

using testing_support::FakeHost;
using testing_support::TempDir;

bool IsMaintainedTable(std::string_view name) {
  for (const MaintenanceRow& row : MaintenanceList) {
    if (row.table_file == name) return true;
  }
  return false;
}

// Passes every call on; an open of a file named in `slow` first waits, and
// the Env notes the order in which index files were opened and how many
// maintained tables had a file open at once at most.
class SlowTablesEnv final : public tables::EnvWrapper {
 public:
  SlowTablesEnv(tables::Env* target, std::set<std::string> slow)
      : EnvWrapper(target), slow_(std::move(slow)) {}

  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    if (slow_.count(std::string(name)) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const tables::ResultCode rc = EnvWrapper::OpenFile(name, file);
    if (name.ends_with(".NDX")) {
      std::lock_guard<std::mutex> lock(mutex_);
      index_opens_.emplace_back(name);
    }
    if (rc == tables::kOk && IsMaintainedTable(name)) {
      *file = std::make_unique<HeldFile>(this, std::string(name),
                                         std::move(*file));
    }
    return rc;
  }

  std::vector<std::string> index_opens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_opens_;
  }
  int most_tables_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_open_;
  }

 private:
  class HeldFile final : public tables::FileWrapper {
   public:
    HeldFile(SlowTablesEnv* env, std::string name,
             std::unique_ptr<tables::File> base)
        : FileWrapper(std::move(base)), env_(env), name_(std::move(name)) {
      env_->Opened(name_, +1);
    }
    ~HeldFile() override { Let(); }
    tables::ResultCode Close() override {
      Let();
      return FileWrapper::Close();
    }

   private:
    void Let() {
      if (open_) env_->Opened(name_, -1);
      open_ = false;
    }
    SlowTablesEnv* env_;
    std::string name_;
    bool open_ = true;
  };

  void Opened(const std::string& name, int change) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_[name] += change;
    int tables_open = 0;
    for (const auto& [table, count] : open_) tables_open += count > 0 ? 1 : 0;
    most_open_ = std::max(most_open_, tables_open);
  }

  std::set<std::string> slow_;
  std::mutex mutex_;
  std::vector<std::string> index_opens_;
  std::map<std::string, int> open_;
  int most_open_ = 0;
};

class MaintenanceWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // Every file, then tables with records, some marked deleted, and an
    // index missing: packs that change files, one that does not need to,
    // and a failing step among them.
    FakeHost host;
    SetupContext context;
    InitSetupContext(context, host, host.FileEnv());
    CreateMissingTables(context, host, host.FileEnv());
    CreateMissingIndexes(context, host, host.FileEnv());
    ASSERT_TRUE(testing_support::FillMaintainedTables(".", 300, 5));
    testing_support::DbfBuilder budget(
        testing_support::CatalogueFieldsOf(kBudgetFile));
    budget.Add(' ', {"100001"});
    ASSERT_TRUE(budget.WriteTo(std::string(kBudgetFile)));
    std::filesystem::remove(std::string(kChecksIndex));
    files_ = testing_support::Take(".");
  }

  // Puts every file back as SetUp left it.
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove_all(entry.path());
    }
    for (const auto& [name, bytes] : files_) {
      ASSERT_TRUE(testing_support::WriteFileBytes(name, bytes));
    }
  }

  // The tables one after the other on this thread, as a reference: what
  // the screen, the Notify lines and the journal are then.
  struct Outcome {
    std::string transcript;
    std::vector<std::string> screen;
    std::vector<std::string> notes;
    Journal journal;
    bool step_failed = false;
    testing_support::Snapshot files;
  };
  Outcome OneAfterTheOther(
      std::uint64_t free_memory = tables::Env::kFreeMemoryUnknown) {
    FakeHost host{80, 60};
    if (free_memory != tables::Env::kFreeMemoryUnknown) {
      host.env().SetFreeMemory(free_memory);
    }
    SetupContext context;
    InitSetupContext(context, host, host.FileEnv());
    WriteNotingEnv env(host.FileEnv(), &context.FileChanges);
    ClearScreen(host);
    WriteLineEnd(host);
    bool first = true;
    for (const MaintenanceRow& row : MaintenanceList) {
      if (!first) WriteLineEnd(host);
      first = false;
      MaintainTable(context, host, &env, row);
    }
    return {host.transcript(), host.ScreenText(), host.notes(), context.Journal,
            context.StepFailed, testing_support::Take(".")};
  }

  Outcome SideBySide(FakeHost& host, tables::Env* env) {
    SetupContext context;
    InitSetupContext(context, host, host.FileEnv());
    CompactAndReindex(context, host, env);
    return {host.transcript(), host.ScreenText(), host.notes(), context.Journal,
            context.StepFailed, testing_support::Take(".")};
  }

  static void ExpectSame(const Outcome& got, const Outcome& expected) {
    EXPECT_EQ(got.transcript, expected.transcript);
    EXPECT_EQ(got.screen, expected.screen);
    EXPECT_EQ(got.notes, expected.notes);
    EXPECT_EQ(got.step_failed, expected.step_failed);
    ASSERT_EQ(got.journal.size(), expected.journal.size());
    for (std::size_t i = 0; i < got.journal.size(); ++i) {
      SCOPED_TRACE(expected.journal[i].text);
      EXPECT_EQ(got.journal[i].text, expected.journal[i].text);
      EXPECT_EQ(got.journal[i].disk_name, expected.journal[i].disk_name);
      EXPECT_EQ(got.journal[i].result, expected.journal[i].result);
      EXPECT_EQ(got.journal[i].failed, expected.journal[i].failed);
      EXPECT_EQ(got.journal[i].changed, expected.journal[i].changed);
    }
    EXPECT_TRUE(got.files == expected.files);
  }

  TempDir dir_{TempDir::kEnter};
  testing_support::Snapshot files_;
};

TEST_F(MaintenanceWorkersTest, LinesAndMarksComeInTheTablesOrderWhateverOrderTheyFinishIn) {
  const Outcome expected = OneAfterTheOther();
  // The reference saw packs that changed files and a failing index.
  ASSERT_TRUE(expected.step_failed);
  ASSERT_TRUE(std::any_of(expected.journal.begin(), expected.journal.end(),
                          [](const JournalEntry& e) { return e.changed; }));
  ASSERT_TRUE(std::any_of(expected.journal.begin(), expected.journal.end(),
                          [](const JournalEntry& e) { return !e.changed; }));

  // The first tables are slowed, so that the later ones finish first.
  const std::set<std::string> slow_sets[] = {
      {std::string(MaintenanceList[0].table_file),
       std::string(MaintenanceList[1].table_file)},
      {std::string(MaintenanceList[0].index_file),
       std::string(MaintenanceList[2].table_file)},
      {}};
  for (const std::set<std::string>& slow : slow_sets) {
    SCOPED_TRACE(slow.empty() ? "none slowed" : *slow.begin());
    Restore();
    FakeHost host{80, 60};
    SlowTablesEnv env(host.FileEnv(), slow);
    ExpectSame(SideBySide(host, &env), expected);
    if (MaintenanceWorkers() > 1 && !slow.empty()) {
      // The slowed first table was not the first to rebuild its index.
      const std::vector<std::string> opens = env.index_opens();
      ASSERT_FALSE(opens.empty());
      EXPECT_NE(opens.front(), MaintenanceList[0].index_file);
      EXPECT_GT(env.most_tables_open(), 1);
    }
  }
}

TEST_F(MaintenanceWorkersTest, RoomForOneTablesCopiesOnlyStillCompletesEveryTable) {
  const Outcome expected = OneAfterTheOther();
  // Room for the smallest table's copies: no two tables fit at once, and
  // every other table does not fit even alone. And no room at all.
  std::uint64_t smallest = UINT64_MAX;
  for (const MaintenanceRow& row : MaintenanceList) {
    std::uint64_t need = 0;
    for (std::string_view name : {row.table_file, row.index_file}) {
      const auto found = files_.find(std::string(name));
      if (found != files_.end()) need += found->second.size();
    }
    smallest = std::min(smallest, need);
  }
  for (const std::uint64_t free_space : {smallest, std::uint64_t{0}}) {
    SCOPED_TRACE(free_space);
    Restore();
    FakeHost host{80, 60};
    host.env().SetFreeDiskSpace(free_space);
    SlowTablesEnv env(host.FileEnv(),
                      {std::string(MaintenanceList[0].table_file)});
    ExpectSame(SideBySide(host, &env), expected);
    EXPECT_EQ(env.most_tables_open(), 1);
  }
}

// Memory for one index build, not for six side by side: the tables go one
// at a time, each with all of it, and every line is as then.
TEST_F(MaintenanceWorkersTest, MemoryForOneBuildOnlyStillCompletesEveryTable) {
  constexpr std::uint64_t kOneBuild = 200000;
  const Outcome expected = OneAfterTheOther(kOneBuild);
  ASSERT_EQ(std::count_if(expected.journal.begin(), expected.journal.end(),
                          [](const JournalEntry& e) { return e.failed; }),
            1);  // only the missing index
  Restore();
  FakeHost host{80, 60};
  host.env().SetFreeMemory(kOneBuild);
  SlowTablesEnv env(host.FileEnv(), {});
  ExpectSame(SideBySide(host, &env), expected);
  EXPECT_EQ(env.most_tables_open(), 1);
}

// The memory goes to the tables by their size: a large ledger among empty
// tables sorts its index in one batch, where an even sixth of the memory
// would have sent its keys through run files.
TEST_F(MaintenanceWorkersTest, ALargeTableAmongEmptyOnesTakesTheirMemory) {
  constexpr std::uint64_t kMemory = 36u << 20;
  constexpr int kRecords = 60000;
  Restore();
  std::mt19937 rng(5);
  for (const MaintenanceRow& row : MaintenanceList) {
    testing_support::DbfBuilder table(
        testing_support::CatalogueFieldsOf(row.table_file));
    const int records = row.table_file == kLedgerFile ? kRecords : 0;
    for (int i = 0; i < records; ++i) {
      table.Add(' ', {std::to_string(100000 + rng() % 900000), "L"});
    }
    ASSERT_TRUE(table.WriteTo(std::string(row.table_file)));
  }
  // An even share: the ledger's keys would not fit in one batch.
  ASSERT_LT(kMemory / MaintenanceList.size() / 4,
            kRecords * tables::EntrySorter::BatchBytesPerEntry(
                           tables::EntryLayout{tables::KeyType::kCharacter, 6}));
  FakeHost host{80, 60};
  host.env().SetFreeMemory(kMemory);
  SetupContext context;
  InitSetupContext(context, host, host.FileEnv());
  host.env().ClearChanges();
  CompactAndReindex(context, host, host.FileEnv());
  EXPECT_EQ(host.env().changes().scratch_files, 0);
  EXPECT_EQ(testing_support::LiveRecords(std::string(kLedgerFile)).size(),
            static_cast<std::size_t>(kRecords));
}

TEST(WorkersForMemoryTest, EachWorkerGetsItsLeastShareOrFewerWork) {
  constexpr std::uint64_t kUnknown = tables::Env::kFreeMemoryUnknown;
  struct Case {
    std::size_t workers;
    std::uint64_t free_memory;
    std::size_t expected;
  };
  const Case cases[] = {
      {6, kUnknown, 6},
      {6, 0, 1},
      {6, kMemoryPerWorker - 1, 1},
      {6, 2 * kMemoryPerWorker, 2},
      {6, 2 * kMemoryPerWorker + kMemoryPerWorker / 2, 2},
      {6, 6 * kMemoryPerWorker, 6},
      {6, 1ull << 40, 6},
      {1, 1ull << 40, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkersForMemory(c.workers, c.free_memory), c.expected)
        << c.workers << " workers, " << c.free_memory << " bytes";
  }
}

struct PlanCase {
  const char* name;
  std::vector<std::uint64_t> needs;
  std::uint64_t free_space;
  std::size_t workers;
  // Each step: finish the table given (-1: none), then start all that may;
  // the tables at work afterwards.
  std::vector<std::pair<int, std::size_t>> steps;
};

class WorkPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(WorkPlanTest, StartsInOrderWhileTheCopiesFit) {
  const PlanCase& c = GetParam();
  WorkPlan plan(c.needs, c.free_space, c.workers);
  for (const auto& [finish, at_work] : c.steps) {
    if (finish >= 0) plan.Finished(static_cast<std::size_t>(finish));
    std::size_t next = 0;
    while (plan.NextMayStart(&next)) plan.Started(next);
    EXPECT_EQ(plan.at_work(), at_work) << "after finishing " << finish;
  }
}

constexpr std::uint64_t kUnknown = tables::Env::kFreeSpaceUnknown;

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkPlanTest,
    ::testing::Values(
        PlanCase{"UnknownSpaceTakesAllWorkers", {5, 5, 5, 5}, kUnknown, 3,
                 {{-1, 3}, {0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        PlanCase{"AmpleSpaceTakesEveryTable", {5, 5, 5}, 100, 6, {{-1, 3}}},
        PlanCase{"SpaceForTwoAtATime", {4, 4, 4, 4}, 9, 6,
                 {{-1, 2}, {0, 2}, {1, 2}, {2, 1}, {3, 0}}},
        PlanCase{"ExactFitCounts", {3, 3, 3}, 9, 6, {{-1, 3}}},
        PlanCase{"ATableTooLargeForTheDiskStillGoesAlone", {50, 1, 1}, 10, 6,
                 {{-1, 1}, {0, 2}}},
        PlanCase{"NoSpaceOneAtATime", {1, 1, 1}, 0, 6,
                 {{-1, 1}, {0, 1}, {1, 1}, {2, 0}}},
        PlanCase{"ALargeNextWaitsForTheSmallOnesAhead", {2, 2, 8}, 10, 6,
                 {{-1, 2}, {0, 2}, {1, 1}}},
        PlanCase{"EmptyFilesNeedNothing", {0, 0, 0}, 0, 6, {{-1, 3}}}),
    [](const ::testing::TestParamInfo<PlanCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Replaying pieces of a transcript: the texts as recorded, a progress note
// only while its step goes on, and its clearing only where one was shown.
TEST(TableTranscriptTest, ReplayShowsOnlyTheProgressOfAStepStillAtWork) {
  TranscriptBoard board;
  FakeHost real{80, 25};
  TableTranscript transcript(&board, real);
  EXPECT_EQ(transcript.ScreenColumns(), 80);
  EXPECT_EQ(transcript.ScreenRows(), 25);
  std::size_t taken = 0;
  bool shown = false;
  const auto replay = [&] {
    std::vector<TableTranscript::Event> piece;
    bool finished;
    {
      std::lock_guard<std::mutex> lock(board.mutex);
      finished = transcript.TakeLocked(taken, &piece);
    }
    taken += piece.size();
    ReplayEvents(piece, !finished, real, &shown);
  };
  transcript.Write("Packing A ... ");
  transcript.ShowProgress("10%");
  transcript.ShowProgress("20%");
  replay();  // the newest note shows
  EXPECT_TRUE(shown);
  transcript.ShowProgress("30%");
  transcript.ClearProgress();
  transcript.Write("OK");
  transcript.WriteLineEnd();
  replay();  // 30% went by unseen; the clearing blanks 20%
  EXPECT_FALSE(shown);
  transcript.Write("Indexing A ... ");
  transcript.ShowProgress("50%");
  transcript.ClearProgress();
  transcript.Write("OK");
  transcript.WriteLineEnd();
  transcript.Notify("a note");
  transcript.Finish();
  replay();
  EXPECT_EQ(real.progress_log(), (std::vector<std::string>{"20%", "-"}));
  EXPECT_EQ(real.transcript(), "Packing A ... OK\nIndexing A ... OK\n");
  EXPECT_EQ(real.notes(), (std::vector<std::string>{"a note"}));
}

}  // namespace
}  // namespace datafiles
