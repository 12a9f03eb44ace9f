// Directory flushes held back while the missing files are created: what is
// held back, when it is flushed, and that a fresh run flushes its directory
// once per creation phase, with a failed flush told by the phase's last
// result line.

#include "datafiles/deferred_directory_sync.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "datafiles/engine.h"
#include "datafiles/setup_context.h"
#include "gtest/gtest.h"
#include "platform/exit_status.h"
#include "tables/memory_env.h"
#include "testing/fake_host.h"
#include "testing/test_env.h"

namespace datafiles {
namespace {

using testing_support::FaultKind;
using testing_support::TestEnv;

// One row of the table below: the names whose directory flush is asked for, and how many real
// flushes must reach the wrapped Env once the held ones are let go.
struct HoldCase {
  const char* name;
  std::vector<std::string> synced;  // SyncDirectoryOf while deferring
  long flushed;                     // directory flushes FlushHeldBack makes
};

class HoldBackTest : public ::testing::TestWithParam<HoldCase> {};

// The counting Env sits beneath the deferring one, so its directory_syncs counts only what is
// passed down. It must stay 0 while flushes are held, reach the row's number after the first
// FlushHeldBack, and not move on the second.
TEST_P(HoldBackTest, FlushesEachDirectoryOnceWhenAsked) {
  tables::MemoryEnv memory;
  TestEnv counted(&memory);
  DirectorySyncDeferringEnv env(&counted);
  for (const std::string& name : GetParam().synced) {
    EXPECT_EQ(env.SyncDirectoryOf(name), tables::kOk);
  }
  EXPECT_EQ(counted.changes().directory_syncs, 0);
  EXPECT_EQ(env.FlushHeldBack(), tables::kOk);
  EXPECT_EQ(counted.changes().directory_syncs, GetParam().flushed);
  // Nothing is held twice.
  EXPECT_EQ(env.FlushHeldBack(), tables::kOk);
  EXPECT_EQ(counted.changes().directory_syncs, GetParam().flushed);
}

// Names are grouped by their directory part. In TwoDirectories the two bare names share one
// directory and the two under books/ another, so four requests give 2 flushes. In WindowsSeparator
// both kinds of slash lead to the same directory a, and the bare x adds the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldBackTest,
    ::testing::Values(
        HoldCase{"Nothing", {}, 0},
        HoldCase{"OneDirectory", {"LEDGER.DBF", "BUDGET.DBF", "POST.DBF"}, 1},
        HoldCase{"TwoDirectories",
                 {"LEDGER.DBF", "books/LEDGER.DBF", "BUDGET.DBF",
                  "books/POST.DBF"},
                 2},
        HoldCase{"WindowsSeparator", {"a\\LEDGER.DBF", "a/POST.DBF", "x"}, 2}),
    [](const ::testing::TestParamInfo<HoldCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(DeferredDirectorySyncTest, AfterStoppingFlushesGoStraightThroughAndFailuresShow) {
  tables::MemoryEnv memory;
  TestEnv counted(&memory);
  DirectorySyncDeferringEnv env(&counted);
  env.SyncDirectoryOf("LEDGER.DBF");
  // Armed only after the request above was held, so the first sync to reach the counting Env, and
  // fail, is the one StopDeferring lets go.
  counted.Arm(FaultKind::kSync, 1);
  EXPECT_EQ(env.StopDeferring(), tables::ResultFromErrno(ENOSPC));
  EXPECT_EQ(env.SyncDirectoryOf("LEDGER.DBF"), tables::kOk);
  // The failed flush is counted too: one from StopDeferring, one passed straight through.
  EXPECT_EQ(counted.changes().directory_syncs, 2);
}

struct FreshRun {
  int status = -1;
  testing_support::ChangeCounts changes;
  Journal journal;
};

// The counts cover the Env's whole life, so each caller passes a newly made one. Counts and
// journal are copied out because the context ends with this function.
FreshRun RunFresh(TestEnv* env) {
  testing_support::FakeHost host(80, 60);
  auto context = std::make_unique<SetupContext>();
  InitSetupContext(*context, host, env);
  FreshRun run;
  run.status = RunEngine(*context, host, env);
  run.changes = env->changes();
  run.journal = context->Journal;
  return run;
}

TEST(FreshRunTest, FlushesTheDirectoryOncePerCreationPhase) {
  tables::MemoryEnv memory;
  TestEnv env(&memory);
  const FreshRun run = RunFresh(&env);
  ASSERT_EQ(run.status, platform::kExitSuccess);
  const long created = static_cast<long>(kTablesInCreationOrder.size() +
                                         kIndexesInCreationOrder.size());
  EXPECT_EQ(run.changes.creates, created);
  EXPECT_EQ(run.changes.file_syncs, created);
  // One flush after the tables and one after the indexes, however many files each phase creates.
  EXPECT_EQ(run.changes.directory_syncs, 2);
}

TEST(FreshRunTest, AFailedFlushIsTheResultOfThePhasesLastCreation) {
  tables::MemoryEnv memory;
  TestEnv env(&memory);
  // The tables' files are flushed one each, then their directory.
  const long directory_flush =
      static_cast<long>(kTablesInCreationOrder.size()) + 1;
  // File and directory syncs share one sequence: with N tables, syncs 1 to N are their files and N
  // + 1 is the directory.
  env.Arm(FaultKind::kSync, directory_flush);
  const FreshRun run = RunFresh(&env);
  EXPECT_EQ(run.status, platform::kExitStepFailed);
  std::vector<std::string> failed;
  for (const JournalEntry& step : run.journal) {
    if (step.failed) failed.push_back(step.catalogue_name);
    if (step.failed) {
      EXPECT_EQ(step.result, tables::ResultFromErrno(ENOSPC));
      EXPECT_TRUE(step.text.ends_with(
          "Result = " + std::to_string(tables::ResultFromErrno(ENOSPC))))
          << step.text;
    }
  }
  // Exactly one failed entry also shows that the index phase still ran without failures of its
  // own.
  EXPECT_EQ(failed,
            std::vector<std::string>{
                std::string(kTablesInCreationOrder.back().file_name)});
}

}  // namespace
}  // namespace datafiles
