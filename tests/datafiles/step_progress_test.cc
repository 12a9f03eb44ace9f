#include "datafiles/step_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "datafiles/setup_context.h"
#include "tables/env.h"
#include "tables/index.h"
#include "tables/index_keys.h"
#include "tables/memory_env.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/fake_host.h"

namespace datafiles {
namespace {

// Reports at given moments (milliseconds since the step began) with the
// given done/total, and the notes they lead to.
struct ProgressCase {
  const char* name;
  std::vector<std::pair<std::int64_t, std::uint64_t>> reports;  // at, done of 200
  std::vector<std::string> notes;
};

class StepProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(StepProgressTest, ShowsAPercentageOnlyAfterTheFirstSecond) {
  testing_support::FakeHost host(80, 25);
  std::int64_t now = 5000;
  {
    StepProgress progress(host, [&now] { return now; });
    for (const auto& [at, done] : GetParam().reports) {
      now = 5000 + at;
      progress.Report(done, 200);
    }
  }
  EXPECT_EQ(host.progress_log(), GetParam().notes);
  // The screen is untouched by the notes.
  EXPECT_EQ(host.ScreenText(), testing_support::FakeHost(80, 25).ScreenText());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepProgressTest,
    testing::Values(
        ProgressCase{"QuickStep", {{0, 10}, {400, 100}, {999, 200}}, {}},
        ProgressCase{"LongStep",
                     {{0, 2}, {1000, 80}, {1100, 81}, {1200, 100}, {1300, 200}},
                     {"40%", "50%", "100%", "-"}},
        ProgressCase{"NoWork", {{2000, 0}}, {"0%", "-"}}),
    [](const testing::TestParamInfo<ProgressCase>& param_info) {
      return std::string(param_info.param.name);
    });

// What happened when, on the fake clock: a write to the disk ("write") or a
// note on the screen ("NN%", "-" when blanked).
struct Event {
  std::int64_t at;
  std::string what;
};

// A slow disk (a USB stick): every write takes a millisecond per KiB, a
// flush 300 ms, on the fake clock; reads cost nothing. Each write is logged.
class SlowDisk final : public tables::EnvWrapper {
 public:
  SlowDisk(tables::Env* target, std::int64_t* now, std::vector<Event>* log)
      : EnvWrapper(target), now_(now), log_(log) {}

  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override {
    return Wrap(EnvWrapper::CreateFile(name, file), file);
  }
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    return Wrap(EnvWrapper::OpenFile(name, file), file);
  }
  tables::ResultCode CreateNewFile(
      std::string_view name, std::uint32_t mode,
      std::unique_ptr<tables::File>* file) override {
    return Wrap(EnvWrapper::CreateNewFile(name, mode, file), file);
  }
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>* file) override {
    return Wrap(EnvWrapper::CreateScratchFile(file), file);
  }

 private:
  class SlowFile final : public tables::FileWrapper {
   public:
    SlowFile(SlowDisk* disk, std::unique_ptr<tables::File> base)
        : tables::FileWrapper(std::move(base)), disk_(disk) {}
    tables::ResultCode WriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> src) override {
      *disk_->now_ += static_cast<std::int64_t>(src.size() / 1024);
      disk_->log_->push_back({*disk_->now_, "write"});
      return FileWrapper::WriteAt(offset, src);
    }
    tables::ResultCode Sync() override {
      *disk_->now_ += 300;
      return FileWrapper::Sync();
    }

   private:
    SlowDisk* disk_;
  };

  tables::ResultCode Wrap(tables::ResultCode rc,
                          std::unique_ptr<tables::File>* file) {
    if (rc == tables::kOk) {
      *file = std::make_unique<SlowFile>(this, std::move(*file));
    }
    return rc;
  }

  std::int64_t* now_;
  std::vector<Event>* log_;
};

// A screen that logs each note with the fake clock's time.
class TimedNotes final : public testing_support::FakeHost {
 public:
  TimedNotes(const std::int64_t* now, std::vector<Event>* log)
      : now_(now), log_(log) {}
  void ShowProgress(std::string_view note) override {
    log_->push_back({*now_, std::string(note)});
  }
  void ClearProgress() override { log_->push_back({*now_, "-"}); }

 private:
  const std::int64_t* now_;
  std::vector<Event>* log_;
};

// A table of 100,000 records of one 30-character field, 3 MB, three
// seconds of writes on the slow disk: every fourth record marked deleted,
// or only the last one (the pack then copies all the others unchanged).
testing_support::Bytes LargeTable(bool only_last_deleted = false) {
  testing_support::DbfBuilder table({{"NAME", 'C', 30}});
  for (int i = 0; i < 100000; ++i) {
    const bool deleted = only_last_deleted ? i == 99999 : i % 4 == 1;
    table.Add(deleted ? '*' : ' ', {"record " + std::to_string(99999 - i)});
  }
  return table.FileBytes();
}

// On a slow disk the step shows a figure within two seconds of its start,
// a new one at least every two seconds while it writes, and never 100% with
// a write still to come; the last note blanks the figure.
void ExpectProgressCoversTheWrites(const std::vector<Event>& log,
                                   std::int64_t start) {
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().what, "-");
  std::int64_t last_note = start;
  bool whole_shown = false;
  bool any_note = false;
  for (const Event& e : log) {
    if (e.what == "write") {
      EXPECT_LE(e.at - last_note, 2000) << "no new figure for too long, at "
                                        << e.at;
      EXPECT_FALSE(whole_shown) << "100% shown before a write at " << e.at;
    } else if (e.what != "-") {
      if (!any_note) {
        EXPECT_LE(e.at - start, 2000) << "first figure late";
      }
      any_note = true;
      last_note = e.at;
      if (e.what == "100%") whole_shown = true;
    }
  }
  EXPECT_TRUE(any_note);
}

TEST(SlowDiskProgressTest, PackShowsItsWritesAndEndsBelowTheWhole) {
  for (const bool only_last_deleted : {false, true}) {
    SCOPED_TRACE(only_last_deleted ? "only the last deleted" : "many deleted");
    std::int64_t now = 5000;
    std::vector<Event> log;
    tables::MemoryEnv memory;
    memory.SetFile("T.DBF", LargeTable(only_last_deleted));
    SlowDisk disk(&memory, &now, &log);
    TimedNotes host(&now, &log);
    tables::TableHandle table;
    ASSERT_EQ(tables::OpenTable("T.DBF", 0, &table, &disk), tables::kOk);
    {
      StepProgress progress(host, [&now] { return now; });
      ASSERT_EQ(tables::PackTable(table, nullptr, &progress), tables::kOk);
      ASSERT_EQ(tables::FlushTable(table), tables::kOk);
    }
    EXPECT_EQ(table->RecordCount(), only_last_deleted ? 99999u : 75000u);
    EXPECT_EQ(tables::CloseTable(&table), tables::kOk);
    ExpectProgressCoversTheWrites(log, 5000);
  }
}

TEST(SlowDiskProgressTest, IndexBuildShowsTheTreesWritingTo100AtTheEnd) {
  std::int64_t now = 5000;
  std::vector<Event> log;
  tables::MemoryEnv memory;
  memory.SetFile("T.DBF", LargeTable());
  SlowDisk disk(&memory, &now, &log);
  TimedNotes host(&now, &log);
  tables::TableHandle table;
  ASSERT_EQ(tables::OpenTable("T.DBF", 0, &table, &disk), tables::kOk);
  SetupContext context;
  {
    StepProgress progress(host, [&now] { return now; });
    tables::IndexBuildOptions options;
    options.progress = &progress;
    ASSERT_EQ(tables::CreateIndex(table, "T.NDX", "NAME", context.WorkArea(),
                                  kExpressionSlots, false, options),
              tables::kOk);
  }
  EXPECT_EQ(tables::CloseTable(&table), tables::kOk);
  // The writes took seconds: the figure was there, and reached the whole
  // only with the index in place.
  EXPECT_GT(now - 5000, 3000);
  ExpectProgressCoversTheWrites(log, 5000);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].what, "100%");
}

// With its keys taken as the pack passed the records, the build reads
// nothing: its figure is the tree's writing alone, so it starts low (a build
// that reads shows 50% and more once it writes), covers the writes and
// reaches the whole only with the index in place.
TEST(SlowDiskProgressTest, IndexBuildFromThePacksKeysShowsOnlyTheWriting) {
  std::int64_t now = 5000;
  std::vector<Event> log;
  tables::MemoryEnv memory;
  memory.SetFile("T.DBF", LargeTable());
  SlowDisk disk(&memory, &now, &log);
  TimedNotes host(&now, &log);
  tables::TableHandle table;
  ASSERT_EQ(tables::OpenTable("T.DBF", 0, &table, &disk), tables::kOk);
  SetupContext context;
  tables::PackedKeys keys;
  ASSERT_EQ(keys.Prepare(table, "NAME", context.WorkArea(), kExpressionSlots),
            tables::kOk);
  ASSERT_EQ(tables::PackTable(table, nullptr, nullptr, &keys), tables::kOk);
  ASSERT_EQ(tables::FlushTable(table), tables::kOk);
  ASSERT_TRUE(keys.CompleteFor(table, "NAME"));
  log.clear();
  const std::int64_t start = now;
  {
    StepProgress progress(host, [&now] { return now; });
    tables::IndexBuildOptions options;
    options.progress = &progress;
    options.keys = &keys;
    ASSERT_EQ(tables::CreateIndex(table, "T.NDX", "NAME", context.WorkArea(),
                                  kExpressionSlots, false, options),
              tables::kOk);
  }
  EXPECT_EQ(tables::CloseTable(&table), tables::kOk);
  EXPECT_GT(now - start, 2000);
  ExpectProgressCoversTheWrites(log, start);
  std::vector<int> figures;
  for (const Event& e : log) {
    if (e.what != "write" && e.what != "-") figures.push_back(std::stoi(e.what));
  }
  ASSERT_FALSE(figures.empty());
  EXPECT_LT(figures.front(), 50);
  EXPECT_EQ(figures.back(), 100);
}

}  // namespace
}  // namespace datafiles
