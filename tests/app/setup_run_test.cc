#include "app/setup_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "gtest/gtest.h"
#include "platform/exit_status.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/populated_directory.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace app {
namespace {

using testing_support::AllFileNames;
using testing_support::Introduction;
using testing_support::FakeHost;
using testing_support::Key;
using testing_support::RunSetup;
using testing_support::TempDir;

std::vector<std::string> DirectoryEntries() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SetupRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_{TempDir::kEnter};
};

TEST_F(SetupRunTest, IntroductionWaitsWithTheCursorAtTheFifthRow) {
  FakeHost host;
  host.Write("left over from before");
  RunSetup(host, testing_support::kEscKey);
  ASSERT_EQ(host.key_waits(), 1);
  // The screen was cleared first.
  ASSERT_FALSE(host.screens_before_clear().empty());
  EXPECT_EQ(host.screens_before_clear()[0],
            std::vector<std::string>{"left over from before"});
  std::vector<std::string> shown = host.screen_at_key_wait();
  shown.resize(Introduction().size() + 1);
  std::vector<std::string> expected = Introduction();
  expected.push_back("");
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(host.cursor_at_key_wait(), std::make_pair(1, 5));
}

// Esc, and the end of the keyboard's input before any key, leave the same
// blank screen and every file as it was; only the end of input says so on
// standard error, and its status tells a script that nothing was done.
struct StopCase {
  const char* name;
  bool input_ends;
  int exit_code;
  std::vector<std::string> notes;
};

class StopAtTheKeyTest : public SetupRunTest,
                         public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAtTheKeyTest, BlanksTheScreenAndTouchesNothing) {
  // A table with a deleted record, which a run would pack.
  testing_support::WriteTable(
      "SUBACCTS.DBF", datafiles::kSubAccountsFields,
      {testing_support::MakeRecord(datafiles::kSubAccountsFields, '*',
                                   {"100", "gone"})});
  const testing_support::Bytes before = testing_support::ReadFileBytes("SUBACCTS.DBF");

  FakeHost host;
  auto context = std::make_unique<datafiles::SetupContext>();
  datafiles::InitSetupContext(*context, host, host.FileEnv());
  if (GetParam().input_ends) {
    host.EndInput();
  } else {
    host.AddKey(testing_support::kEscKey);
  }
  EXPECT_EQ(SetupRun(*context, host), GetParam().exit_code);
  EXPECT_EQ(host.key_waits(), 1);
  EXPECT_EQ(host.notes(), GetParam().notes);
  EXPECT_EQ(host.reset_screen_calls(), 1);
  EXPECT_TRUE(host.ScreenText().empty());
  EXPECT_EQ(host.Cursor(), std::make_pair(1, 1));
  // Only the introduction was written.
  EXPECT_EQ(host.transcript(),
            Introduction()[0] + "\n" + Introduction()[1] + "\n\n" +
                Introduction()[3] + "\n");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"SUBACCTS.DBF"});
  EXPECT_EQ(testing_support::ReadFileBytes("SUBACCTS.DBF"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StopAtTheKeyTest,
    ::testing::Values(StopCase{"Esc", false, platform::kExitSuccess, {}},
                      StopCase{"EndOfInput", true, platform::kExitNoKey,
                               {std::string(kNoKeyLine)}}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return p.param.name; });

// A run in which any one step shows a failure ends with kExitStepFailed,
// whichever phase it is in; the fixture's screen shows the failure in that
// phase alone.
struct FailingStepCase {
  const char* name;
  // Prepares the directory, which a clean run has filled already.
  void (*prepare)();
  bool creation_fails;
  bool maintenance_fails;
  // The failed steps as the standard error line names them.
  std::string failed;
};

class FailingStepTest : public SetupRunTest,
                        public ::testing::WithParamInterface<FailingStepCase> {};

TEST_P(FailingStepTest, EndsTheRunWithTheFailureStatus) {
  {
    FakeHost first(80, 60);
    ASSERT_EQ(RunSetup(first, testing_support::kLetterAKey).exit_code,
              platform::kExitSuccess)
        << first.transcript();
  }
  GetParam().prepare();
  FakeHost host(80, 60);
  const auto outcome = RunSetup(host, testing_support::kLetterAKey);
  const std::string text = host.transcript();
  // The maintenance phase starts with its first table's banner.
  const std::size_t maintenance =
      text.find(datafiles::MaintenanceList[0].title_line);
  ASSERT_NE(maintenance, std::string::npos) << text;
  EXPECT_EQ(testing_support::ShowsAFailedStep(text.substr(0, maintenance)),
            GetParam().creation_fails)
      << text;
  EXPECT_EQ(testing_support::ShowsAFailedStep(text.substr(maintenance)),
            GetParam().maintenance_fails)
      << text;
  EXPECT_EQ(outcome.exit_code, platform::kExitStepFailed);
  EXPECT_TRUE(outcome.context->StepFailed);
  EXPECT_EQ(FailedStepsLine("books", outcome.context->Journal),
            "acctsetup: books: failed: " + GetParam().failed +
                "; see acctsetup --check -C books");
}

INSTANTIATE_TEST_SUITE_P(
    Phases, FailingStepTest,
    ::testing::Values(
        // The system table is created, never maintained: a directory under
        // its name fails its creation line alone.
        FailingStepCase{"CreationResult",
                        [] {
                          std::filesystem::remove("QELSETUP.DBF");
                          std::filesystem::create_directory("QELSETUP.DBF");
                        },
                        true, false, "QELSETUP.DBF creating (result 5)"},
        // A present table that does not open fails its maintenance lines
        // alone.
        FailingStepCase{"MaintenanceError",
                        [] {
                          testing_support::WriteFileBytes(
                              "BUDGET.DBF", std::string(200, '\x7F'));
                        },
                        false, true,
                        "BUDGET.DBF opening (result 501), BUDGET.DBF "
                        "packing (result 506), BUDGET.NDX indexing (result "
                        "506), BUDGET.DBF closing (result 506)"}),
    [](const ::testing::TestParamInfo<FailingStepCase>& p) {
      return p.param.name;
    });

// The standard error line names each failed step with its file and result,
// and where to look further.
TEST(FailedStepsLineTest, NamesEachStepAndPointsToTheCheck) {
  using datafiles::StepKind;
  const auto step = [](const char* file, StepKind kind,
                       tables::ResultCode code) {
    datafiles::JournalEntry entry;
    entry.catalogue_name = file;
    entry.disk_name = file;
    entry.kind = kind;
    entry.result = code;
    entry.failed = code != 0;
    return entry;
  };
  // Steps that went well are left out.
  EXPECT_EQ(FailedStepsLine("books", {step("LEDGER.DBF", StepKind::kOpen, 0),
                                      step("LEDGER.DBF", StepKind::kPack, 13),
                                      step("LEGBYNUM.NDX", StepKind::kIndex,
                                           13),
                                      step("LEDGER.DBF", StepKind::kClose,
                                           0)}),
            "acctsetup: books: failed: LEDGER.DBF packing (result 13), "
            "LEGBYNUM.NDX indexing (result 13); see acctsetup --check -C "
            "books");
  EXPECT_EQ(FailedStepsLine("/srv/a b",
                            {step("POST.DBF", StepKind::kCreateTable, -1)}),
            "acctsetup: /srv/a b: failed: POST.DBF creating (result -1); see "
            "acctsetup --check -C /srv/a b");
}

class AnyOtherKeyTest : public SetupRunTest,
                        public ::testing::WithParamInterface<Key> {};

TEST_P(AnyOtherKeyTest, RunsTheThreePhases) {
  FakeHost host;
  const auto outcome = RunSetup(host, GetParam());
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(host.reset_screen_calls(), 0);
  EXPECT_EQ(DirectoryEntries(), AllFileNames());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AnyOtherKeyTest,
    ::testing::Values(testing_support::kLetterAKey, testing_support::kEnterKey,
                      testing_support::kF1Key,
                      // The escape character under another scan code.
                      Key{0x1A, 27}),
    [](const ::testing::TestParamInfo<Key>& p) {
      return "Scan" + std::to_string(int{p.param.scan_code}) + "Char" +
             std::to_string(int{p.param.character});
    });

TEST_F(SetupRunTest, FreshDirectoryShowsFourteenResultsThenTheMaintenance) {
  FakeHost host(80, 50);
  const auto outcome = RunSetup(host, testing_support::kLetterAKey);
  EXPECT_EQ(outcome.exit_code, 0);
  // Cleared at the start, before the creation phase, before the last phase.
  ASSERT_EQ(host.screens_before_clear().size(), 3u);
  EXPECT_EQ(host.screens_before_clear()[1], Introduction());
  EXPECT_EQ(host.screens_before_clear()[2],
            testing_support::CreationOfEverything());
  // The first line of the last phase is empty, so compare whole rows.
  std::vector<std::string> shown = host.Screen();
  const std::vector<std::string> expected =
      testing_support::MaintenanceScreen();
  shown.resize(expected.size() + 1);
  std::vector<std::string> expected_rows = expected;
  expected_rows.push_back("");
  EXPECT_EQ(shown, expected_rows);
  EXPECT_EQ(host.Cursor(),
            std::make_pair(1, static_cast<int>(expected.size()) + 1));
}

TEST_F(SetupRunTest, AllFilesPresentShowsTheTwoBannersAlone) {
  {
    FakeHost first;
    RunSetup(first, testing_support::kLetterAKey);
  }
  FakeHost host(80, 50);
  const auto outcome = RunSetup(host, testing_support::kEnterKey);
  EXPECT_EQ(outcome.exit_code, 0);
  ASSERT_EQ(host.screens_before_clear().size(), 3u);
  EXPECT_EQ(host.screens_before_clear()[2],
            testing_support::CreationOfNothing());
  std::vector<std::string> shown = host.ScreenText();
  EXPECT_EQ(shown, testing_support::MaintenanceScreen());
}

TEST_F(SetupRunTest, FreshRunFlushesEachFileItCreatesOnce) {
  FakeHost host(80, 60);
  ASSERT_EQ(RunSetup(host, testing_support::kLetterAKey).exit_code,
            platform::kExitSuccess)
      << host.transcript();
  ASSERT_EQ(DirectoryEntries(), AllFileNames());
  const long created = static_cast<long>(AllFileNames().size());
  const testing_support::ChangeCounts changes = host.env().changes();
  EXPECT_EQ(changes.creates, created);
  EXPECT_EQ(changes.file_syncs, created);
  EXPECT_LE(changes.directory_syncs, created);
  EXPECT_EQ(changes.renames, created);
  EXPECT_EQ(changes.removes, 0);
}

struct FileIdentity {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Every entry of the current directory, and the directory itself as ".".
std::map<std::string, FileIdentity> Identities() {
  std::map<std::string, FileIdentity> found;
  std::vector<std::string> names = DirectoryEntries();
  names.push_back(".");
  for (const std::string& name : names) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) continue;
    found[name] = {st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1000000000 +
                                  st.st_mtim.tv_nsec};
  }
  return found;
}

// A second run over a directory the first left clean writes nothing, also
// on another day: no write, flush, new name, rename or removal, every
// file's inode and modification time (the directory's too) as they were,
// and every step OK.
class SecondRunTest : public SetupRunTest,
                      public ::testing::WithParamInterface<bool> {};

TEST_P(SecondRunTest, ChangesNothing) {
  {
    FakeHost first(80, 60);
    ASSERT_EQ(RunSetup(first, testing_support::kLetterAKey).exit_code,
              platform::kExitSuccess);
  }
  if (GetParam()) {
    // Records, some marked deleted, that the next run packs and indexes.
    ASSERT_TRUE(testing_support::FillMaintainedTables(".", 300, 4));
    FakeHost cleaning(80, 60);
    ASSERT_EQ(RunSetup(cleaning, testing_support::kLetterAKey).exit_code,
              platform::kExitSuccess)
        << cleaning.transcript();
  }
  const auto before = Identities();
  const auto bytes = testing_support::Take(".");
  FakeHost host(80, 60);
  host.set_today({2031, 2, 3});
  ASSERT_EQ(RunSetup(host, testing_support::kLetterAKey).exit_code,
            platform::kExitSuccess)
      << host.transcript();
  EXPECT_FALSE(testing_support::ShowsAFailedStep(host.transcript()));
  EXPECT_EQ(host.env().changes(), testing_support::ChangeCounts{});
  EXPECT_EQ(Identities(), before);
  EXPECT_EQ(testing_support::Take("."), bytes);
}

INSTANTIATE_TEST_SUITE_P(Directories, SecondRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Populated" : "Fresh";
                         });

TEST_F(SetupRunTest, LongOutputScrollsOnA25RowScreen) {
  FakeHost host(80, 25);
  RunSetup(host, testing_support::kLetterAKey);
  // The last phase writes 48 lines; the cursor stands on the bottom row
  // below the last of them.
  const std::vector<std::string> all = testing_support::MaintenanceScreen();
  ASSERT_EQ(all.size(), 48u);
  std::vector<std::string> expected(all.end() - 24, all.end());
  expected.push_back("");
  EXPECT_EQ(host.Screen(), expected);
  EXPECT_EQ(host.Cursor(), std::make_pair(1, 25));
}

TEST_F(SetupRunTest, EveryStepFailingEndsWithTheFailureStatus) {
  // Every name is taken by a directory: no table can be created or opened.
  for (const std::string& name : AllFileNames()) {
    std::filesystem::create_directory(name);
  }
  FakeHost host(80, 50);
  const auto outcome = RunSetup(host, testing_support::kLetterAKey);
  EXPECT_EQ(outcome.exit_code, platform::kExitStepFailed);
  ASSERT_EQ(host.screens_before_clear().size(), 3u);
  const std::vector<std::string>& creation = host.screens_before_clear()[2];
  ASSERT_EQ(creation.size(), 3u + 8 + 3 + 6);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string& prefix = testing_support::TableCreationLines()[i];
    ASSERT_EQ(creation[3 + i].substr(0, prefix.size()), prefix);
    EXPECT_NE(creation[3 + i].substr(prefix.size()), "0") << creation[3 + i];
  }
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string& prefix = testing_support::IndexCreationLines()[i];
    ASSERT_EQ(creation[14 + i].substr(0, prefix.size()), prefix);
    EXPECT_EQ(creation[14 + i].substr(prefix.size()), "506") << creation[14 + i];
  }
  std::map<std::string, std::vector<std::string>> every_table_fails;
  for (const auto& table : testing_support::MaintainedTables()) {
    every_table_fails[table.table] = testing_support::kAllErrors;
  }
  EXPECT_EQ(host.ScreenText(),
            testing_support::MaintenanceScreen(every_table_fails));
}

TEST_F(SetupRunTest, TodayYearIsTheYearReadAtStart) {
  FakeHost host;
  host.set_today({2030, 12, 31});
  auto context = std::make_unique<datafiles::SetupContext>();
  datafiles::InitSetupContext(*context, host, host.FileEnv());
  host.set_today({2031, 1, 1});
  host.AddKey(testing_support::kLetterAKey);
  SetupRun(*context, host);
  EXPECT_EQ(context->TodayYear, 2030);
  const auto system = testing_support::ReadTable("QELSETUP.DBF");
  ASSERT_TRUE(system.ok);
  ASSERT_EQ(system.records.size(), 1u);
  EXPECT_EQ(system.records[0].substr(216, 6), "203001");
}

using SetupRunDeathTest = SetupRunTest;

TEST_F(SetupRunDeathTest, FailingWriteAtTheIntroductionEndsAtOnce) {
  EXPECT_EXIT(
      {
        FakeHost host;
        host.FailWritesAfter(2, EIO);
        RunSetup(host, testing_support::kLetterAKey);
        std::exit(0);
      },
      ::testing::ExitedWithCode(EIO), "");
  EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(SetupRunDeathTest, FailingWriteInTheCreationPhaseEndsAtOnce) {
  // The introduction takes 8 writes (the clear, three texts, four line
  // ends); then come the clear of the creation phase, its banner's six
  // writes, the system table's message and its result "0"; the line end
  // after it fails.
  EXPECT_EXIT(
      {
        FakeHost host;
        host.FailWritesAfter(8 + 1 + 6 + 1 + 1, ENOSPC);
        RunSetup(host, testing_support::kLetterAKey);
        std::exit(0);
      },
      ::testing::ExitedWithCode(ENOSPC), "");
  // It ended with the system table's result line, before the next table;
  // the system table took its name with its company record in it.
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"QELSETUP.DBF"});
  const auto system = testing_support::ReadTable("QELSETUP.DBF");
  EXPECT_TRUE(system.ok);
  EXPECT_EQ(system.records.size(), 1u);
}

}  // namespace
}  // namespace app
