/*
 * Checks how an outcome ends its step's line on the screen and what it leaves in the run's state.
 * One list of result codes drives three tests: the text, the failure note, and the journal, where
 * BeginStep opens an entry and the next outcome writer completes it. The banner and the exit on a
 * refused screen write have tests of their own, outside that list.
 */
#include "datafiles/screen_lines.h"

#include <cerrno>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "testing/fake_host.h"

namespace datafiles {
namespace {

using testing_support::FakeHost;

// One code with its two spellings: the number WriteResult prints, and the word from
// WriteOkOrError, which is OK for zero and ERROR for the other listed codes.
struct ResultCase {
  tables::ResultCode code;
  const char* result_form;
  const char* ok_error_form;
};

class OutcomeFormTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(OutcomeFormTest, CompletesTheMessageLine) {
  FakeHost host;
  auto context = std::make_unique<SetupContext>();
  WriteText(host, "Creating Ledger File .... Result = ");
  WriteResult(*context, host, GetParam().code);
  WriteText(host, "Closing File (LEDGER.DBF) ... ");
  WriteOkOrError(*context, host, GetParam().code);
  EXPECT_EQ(host.transcript(),
            std::string("Creating Ledger File .... Result = ") +
                GetParam().result_form + "\nClosing File (LEDGER.DBF) ... " +
                GetParam().ok_error_form + "\n");
  // Each outcome ends its line, so after two lines the cursor stands at the start of the third,
  // counted from 1.
  EXPECT_EQ(host.Cursor(), std::make_pair(1, 3));
}

// Each writer on its own notes a failed outcome in the run's state, and a
// success after a failure does not take the note back.
TEST_P(OutcomeFormTest, NotesAFailedStep) {
  const bool failed = GetParam().code != tables::kOk;
  using Writer = void (*)(SetupContext&, console::Screen&, tables::ResultCode);
  for (const Writer write : {Writer{WriteResult}, Writer{WriteOkOrError}}) {
    FakeHost host;
    // A fresh context for each writer: the note stays once made, so a failure noted by the first
    // would hide a second that notes nothing.
    auto context = std::make_unique<SetupContext>();
    ASSERT_FALSE(context->StepFailed);
    write(*context, host, GetParam().code);
    EXPECT_EQ(context->StepFailed, failed);
    write(*context, host, tables::kOk);
    EXPECT_EQ(context->StepFailed, failed);
  }
}

// A step begun with BeginStep is one journal entry: the phase, the file,
// the kind, the code, and the whole line as the screen shows it.
TEST_P(OutcomeFormTest, KeepsOneJournalEntryPerStep) {
  FakeHost host;
  auto context = std::make_unique<SetupContext>();
  BeginStep(*context, host, host.FileEnv(), Phase::kCreateTables, StepKind::kCreateTable,
            "LEDGER.DBF", "Creating Ledger File .... Result = ");
  WriteResult(*context, host, GetParam().code);
  BeginStep(*context, host, host.FileEnv(), Phase::kMaintenance, StepKind::kClose,
            "LEDGER.DBF", "Closing File (LEDGER.DBF) ... ");
  WriteOkOrError(*context, host, GetParam().code);
  // An outcome without a step begun adds nothing.
  WriteOkOrError(*context, host, tables::kOk);
  // Still two: the second outcome completed its step, so the third found none open. Its OK reaches
  // the screen all the same, as the transcript below shows.
  ASSERT_EQ(context->Journal.size(), 2u);
  const JournalEntry& created = context->Journal[0];
  const JournalEntry& closed = context->Journal[1];
  EXPECT_EQ(created.phase, Phase::kCreateTables);
  EXPECT_EQ(created.kind, StepKind::kCreateTable);
  EXPECT_EQ(created.catalogue_name, "LEDGER.DBF");
  EXPECT_EQ(created.disk_name, "LEDGER.DBF");
  EXPECT_EQ(created.result, GetParam().code);
  EXPECT_EQ(created.failed, GetParam().code != tables::kOk);
  EXPECT_EQ(created.text, std::string("Creating Ledger File .... Result = ") +
                              GetParam().result_form);
  EXPECT_EQ(closed.phase, Phase::kMaintenance);
  EXPECT_EQ(closed.kind, StepKind::kClose);
  EXPECT_EQ(closed.text, std::string("Closing File (LEDGER.DBF) ... ") +
                             GetParam().ok_error_form);
  EXPECT_EQ(host.transcript(), created.text + "\n" + closed.text + "\nOK\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OutcomeFormTest,
    ::testing::Values(ResultCase{0, "0", "OK"}, ResultCase{2, "2", "ERROR"},
                      ResultCase{506, "506", "ERROR"},
                      ResultCase{-1, "-1", "ERROR"},
                      ResultCase{-32768, "-32768", "ERROR"}),
    [](const ::testing::TestParamInfo<ResultCase>& p) {
      // A test name cannot hold a minus sign, so it becomes a word: -32768 gives CodeMinus32768.
      return "Code" + (p.param.code < 0 ? "Minus" + std::to_string(-int{p.param.code}) : std::to_string(p.param.code));
    });

TEST(BannerTest, IsStarLineTitleStarLine) {
  FakeHost host;
  const std::string title =
      "(*            <<<<<     Ledger    >>>>>                      *)";
  WriteBanner(host, title);
  const std::string stars = "(" + std::string(61, '*') + ")";
  EXPECT_EQ(kStarLine, stars);
  EXPECT_EQ(host.ScreenText(),
            (std::vector<std::string>{stars, title, stars}));
}

// Each block runs in a child process. Its exit(0) is reached only if the failed write returns to
// the caller, and that status then fails the check for the error number.
TEST(FailingWriteDeathTest, EndsTheProgramWithTheErrorNumber) {
  EXPECT_EXIT(
      {
        FakeHost host;
        host.FailWritesAfter(0, EIO);
        WriteText(host, "text");
        std::exit(0);
      },
      ::testing::ExitedWithCode(EIO), "");
  // The first write passes and the second fails, so WriteLine must make at least two writes and
  // check the later one too.
  EXPECT_EXIT(
      {
        FakeHost host;
        host.FailWritesAfter(1, ENOSPC);
        WriteLine(host, "text");
        std::exit(0);
      },
      ::testing::ExitedWithCode(ENOSPC), "");
  EXPECT_EXIT(
      {
        FakeHost host;
        host.FailWritesAfter(0, EBADF);
        ClearScreen(host);
        std::exit(0);
      },
      ::testing::ExitedWithCode(EBADF), "");
}

}  // namespace
}  // namespace datafiles
