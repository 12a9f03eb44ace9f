// Creations in two parts (StageTable, StageIndex): nothing takes the name
// before Finish, which gives what the one-call creation gives, with the
// same bytes and the same operations on the files, under any one failing
// operation too; a staged creation given up leaves the directory as it
// was; where no new file can be used, staging writes nothing.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tables/index.h"
#include "tables/pending_creation.h"
#include "tables/table.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace tables {
namespace {

namespace fs = std::filesystem;
using testing_support::AcctnoDescFields;
using testing_support::AcctnoDescRecord;
using testing_support::Bytes;
using testing_support::FaultKind;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TestEnv;

enum class What { kTable, kIndex };

const char* NameOf(What what) { return what == What::kTable ? "N.DBF" : "T.NDX"; }
const char* TemporaryOf(What what) {
  return what == What::kTable ? "N.$DB" : "T.$ND";
}

// Every entry of the directory and its bytes (a directory as "<dir>").
std::map<std::string, Bytes> Files(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : dir.Names()) {
    files[name] = fs::is_directory(dir.Path(name))
                      ? Bytes{'<', 'd', 'i', 'r', '>'}
                      : ReadFileBytes(dir.Path(name));
  }
  return files;
}

// A directory with the table T.DBF of three records, made without the
// TestEnv, over which the index is built.
bool MakeTable(const TempDir& dir) {
  Bytes records;
  for (const char* acctno : {"300", "100", "200"}) {
    const Bytes r = AcctnoDescRecord(' ', acctno, "Row");
    records.insert(records.end(), r.begin(), r.end());
  }
  return CreateTableWithRecords(dir.Path("T.DBF"), 2, AcctnoDescFields(),
                                records) == kOk;
}

// How a creation is made.
enum class Way { kOneCall, kStaged };

// Creates `what` in dir through env; `staged_only` runs between the staging
// and the rest of a staged creation. Gives the creation's result.
ResultCode Create(What what, const TempDir& dir, TestEnv& env, Way way,
                  const std::function<void()>& staged_only = {}) {
  const std::string name = dir.Path(NameOf(what));
  std::unique_ptr<PendingCreation> pending;
  TableHandle table;
  std::array<std::uint8_t, 8 * kExpressionSlotBytes> work_area{};
  if (what == What::kTable) {
    const Bytes record = AcctnoDescRecord(' ', "100", "Cash");
    if (way == Way::kOneCall) {
      return CreateTableWithRecords(name, 2, AcctnoDescFields(), record, &env);
    }
    pending = StageTable(name, 2, AcctnoDescFields(), record, &env);
  } else {
    // A table that does not open leaves its handle null: the build then
    // gives its own code.
    static_cast<void>(OpenTable(dir.Path("T.DBF"), 0, &table, &env));
    if (way == Way::kOneCall) {
      const ResultCode rc =
          CreateIndex(table, name, "ACCTNO", work_area, 8, false);
      CloseTable(&table);
      return rc;
    }
    pending = StageIndex(table, name, "ACCTNO", work_area, 8, false);
  }
  if (staged_only) staged_only();
  pending->StartFlush();
  pending->Flush();
  const ResultCode rc = pending->Finish();
  pending.reset();
  CloseTable(&table);
  return rc;
}

class StagedCreationTest : public ::testing::TestWithParam<What> {};

TEST_P(StagedCreationTest, TakesTheNameOnlyAtFinishWithTheOneCallsBytes) {
  const What what = GetParam();
  TempDir one_call_dir, staged_dir;
  ASSERT_TRUE(one_call_dir.ok() && staged_dir.ok());
  ASSERT_TRUE(MakeTable(one_call_dir) && MakeTable(staged_dir));
  TestEnv one_call_env, staged_env;
  ASSERT_EQ(Create(what, one_call_dir, one_call_env, Way::kOneCall), kOk);
  const auto before = Files(staged_dir);
  ASSERT_EQ(Create(what, staged_dir, staged_env, Way::kStaged,
                   [&] {
                     // Staged: the new file stands beside the name only.
                     auto expected = before;
                     expected[TemporaryOf(what)];
                     const auto now = Files(staged_dir);
                     ASSERT_EQ(now.size(), expected.size());
                     EXPECT_EQ(now.count(NameOf(what)), 0u);
                     EXPECT_EQ(now.count(TemporaryOf(what)), 1u);
                     // Written whole, not yet flushed.
                     EXPECT_EQ(staged_env.changes().file_syncs, 0);
                   }),
            kOk);
  EXPECT_EQ(Files(staged_dir), Files(one_call_dir));
  // The same writes, one flush of the file, one rename, one directory
  // flush: Finish does not flush again what Flush flushed.
  EXPECT_EQ(staged_env.changes(), one_call_env.changes());
  EXPECT_EQ(staged_env.changes().file_syncs, 1);
}

// The operations are counted alike in both ways but for the file size that
// StartFlush asks (a stat), which only a staged creation makes: stats are
// left out of the comparison.
TEST_P(StagedCreationTest, AnyOneFailingOperationEndsAsInTheOneCallCreation) {
  const What what = GetParam();
  std::array<long, testing_support::kFaultKindCount> clean{};
  {
    TempDir dir;
    ASSERT_TRUE(dir.ok() && MakeTable(dir));
    TestEnv env;
    ASSERT_EQ(Create(what, dir, env, Way::kOneCall), kOk);
    for (std::size_t k = 0; k < clean.size(); ++k) {
      clean[k] = env.count(static_cast<FaultKind>(k));
    }
  }
  long runs = 0;
  for (std::size_t k = 0; k < clean.size(); ++k) {
    const FaultKind kind = static_cast<FaultKind>(k);
    if (kind == FaultKind::kStat || kind == FaultKind::kShortWrite) continue;
    for (long nth = 1; nth <= clean[k]; ++nth) {
      SCOPED_TRACE(testing::Message() << testing_support::FaultKindName(kind)
                                      << " " << nth);
      TempDir one_call_dir, staged_dir;
      ASSERT_TRUE(one_call_dir.ok() && staged_dir.ok());
      ASSERT_TRUE(MakeTable(one_call_dir) && MakeTable(staged_dir));
      TestEnv one_call_env, staged_env;
      one_call_env.Arm(kind, nth);
      staged_env.Arm(kind, nth);
      const ResultCode one_call =
          Create(what, one_call_dir, one_call_env, Way::kOneCall);
      const ResultCode staged =
          Create(what, staged_dir, staged_env, Way::kStaged);
      EXPECT_TRUE(staged_env.fired());
      EXPECT_EQ(staged, one_call);
      EXPECT_EQ(Files(staged_dir), Files(one_call_dir));
      ++runs;
    }
  }
  EXPECT_GT(runs, 0);
}

TEST_P(StagedCreationTest, GivenUpBeforeFinishLeavesTheDirectoryAsItWas) {
  const What what = GetParam();
  for (const bool old_file : {false, true}) {
    SCOPED_TRACE(old_file ? "over an old file" : "where none stood");
    TempDir dir;
    ASSERT_TRUE(dir.ok() && MakeTable(dir));
    if (old_file) {
      ASSERT_TRUE(testing_support::WriteFileBytes(dir.Path(NameOf(what)),
                                                  std::string_view("old")));
    }
    const auto before = Files(dir);
    TestEnv env;
    TableHandle table;
    std::array<std::uint8_t, 8 * kExpressionSlotBytes> work_area{};
    std::unique_ptr<PendingCreation> pending;
    if (what == What::kTable) {
      pending = StageTable(dir.Path(NameOf(what)), 2, AcctnoDescFields(), {},
                           &env);
    } else {
      ASSERT_EQ(OpenTable(dir.Path("T.DBF"), 0, &table, &env), kOk);
      pending = StageIndex(table, dir.Path(NameOf(what)), "ACCTNO", work_area,
                           8, false);
    }
    pending->StartFlush();
    pending->Flush();
    EXPECT_EQ(Files(dir).count(TemporaryOf(what)), 1u);
    pending.reset();
    CloseTable(&table);
    EXPECT_EQ(Files(dir), before);
  }
}

// The temporary name taken by a directory: no new file can be made beside
// the name, so the creation is done in place, at Finish.
TEST_P(StagedCreationTest, WhereNoNewFileCanBeUsedStagingWritesNothing) {
  const What what = GetParam();
  TempDir one_call_dir, staged_dir;
  ASSERT_TRUE(one_call_dir.ok() && staged_dir.ok());
  for (const TempDir* dir : {&one_call_dir, &staged_dir}) {
    ASSERT_TRUE(MakeTable(*dir));
    fs::create_directory(dir->Path(TemporaryOf(what)));
  }
  TestEnv one_call_env, staged_env;
  ASSERT_EQ(Create(what, one_call_dir, one_call_env, Way::kOneCall), kOk);
  const auto before = Files(staged_dir);
  long writes_staged = -1;
  ASSERT_EQ(Create(what, staged_dir, staged_env, Way::kStaged,
                   [&] {
                     EXPECT_EQ(Files(staged_dir), before);
                     writes_staged = staged_env.changes().writes;
                   }),
            kOk);
  EXPECT_EQ(writes_staged, 0);
  ASSERT_EQ(Files(staged_dir).count(NameOf(what)), 1u);
  EXPECT_EQ(Files(staged_dir), Files(one_call_dir));
}

INSTANTIATE_TEST_SUITE_P(Creations, StagedCreationTest,
                         ::testing::Values(What::kTable, What::kIndex),
                         [](const ::testing::TestParamInfo<What>& case_info) {
                           return std::string(case_info.param == What::kTable
                                                  ? "Table"
                                                  : "Index");
                         });

}  // namespace
}  // namespace tables
