// The check mode over real directories: what it reports for each file,
// its exit status, that its verdict is what a run then does, and that it
// opens nothing but for reading.

#include "datafiles/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/host_files.h"
#include "datafiles/check_lines.h"
#include "datafiles/overlay_env.h"
#include "platform/exit_status.h"
#include "datafiles/catalogue.h"
#include "gtest/gtest.h"
#include "tables/file_replace.h"
#include "tables/host_features.h"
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

using testing_support::Bytes;
using testing_support::MakeRecord;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using testing_support::WriteTable;

// The directory's own Env, names as spelt: the check matches them
// without regard to case itself.
CheckReport Check(tables::Env* env = tables::DefaultEnv()) {
  return CheckDataFiles(env);
}

const FileCheck& Find(const CheckReport& report, std::string_view name) {
  for (const FileCheck& c : report.files) {
    if (c.name == name) return c;
  }
  static const FileCheck none;
  ADD_FAILURE() << "no line for " << name;
  return none;
}

// Every file of the directory with its bytes.
std::map<std::string, Bytes> Snapshot() {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    files[name] = e.is_regular_file() ? ReadFileBytes(name) : Bytes{};
  }
  return files;
}

// A ledger of five records, the second and third marked deleted.
void WriteLedgerWithTwoDeleted() {
  std::vector<std::string> records;
  const char* flags = " **  ";
  for (int i = 0; i < 5; ++i) {
    records.push_back(MakeRecord(kLedgerFields, flags[i],
                                 {std::to_string(900 - i),
                                  std::string("R").append(std::to_string(i))}));
  }
  WriteTable("LEDGER.DBF", kLedgerFields, records);
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // Every file, as a run leaves it in a fresh directory.
  static void RunOnce() {
    testing_support::FakeHost host;
    testing_support::RunSetup(host, testing_support::kLetterAKey);
  }
  TempDir dir_{TempDir::kEnter};
};

TEST_F(CheckTest, EmptyDirectoryHasEveryFileMissing) {
  const CheckReport report = Check();
  ASSERT_EQ(report.files.size(), FileNameTable.size());
  for (std::size_t i = 0; i < FileNameTable.size(); ++i) {
    EXPECT_EQ(report.files[i].name, FileNameTable[i]);
    EXPECT_EQ(report.files[i].state, FileState::kMissing) << FileNameTable[i];
  }
  EXPECT_EQ(report.exit_status, platform::kExitWouldChange);
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST_F(CheckTest, AfterARunNothingWouldChange) {
  RunOnce();
  const CheckReport report = Check();
  for (const FileCheck& c : report.files) {
    EXPECT_EQ(c.state, FileState::kUnchanged) << c.name << ": " << c.detail;
  }
  EXPECT_EQ(report.exit_status, platform::kExitSuccess);
  EXPECT_EQ(Find(report, kSystemFile).records, 1);
  EXPECT_EQ(Find(report, kSystemFile).records_after, 1);
  EXPECT_EQ(Find(report, kPostingFile).records, 0);
  EXPECT_EQ(Find(report, kLedgerFile).records, 0);
  EXPECT_EQ(Find(report, kLedgerFile).records_after, 0);
}

// Deleted records: the check counts what a pack removes and says the table
// and its index change; a run then does exactly that, and a second check
// finds nothing left to do.
TEST_F(CheckTest, DeletedRecordsAreCountedAndARunRemovesThem) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  const CheckReport before = Check();
  const FileCheck& ledger = Find(before, kLedgerFile);
  EXPECT_EQ(ledger.state, FileState::kWouldChange);
  EXPECT_EQ(ledger.records, 5);
  EXPECT_EQ(ledger.records_after, 3);
  EXPECT_EQ(Find(before, kLedgerIndex).state, FileState::kWouldChange);
  EXPECT_EQ(Find(before, kAccountsFile).state, FileState::kUnchanged);
  EXPECT_EQ(before.exit_status, platform::kExitWouldChange);

  RunOnce();
  const CheckReport after = Check();
  EXPECT_EQ(after.exit_status, platform::kExitSuccess);
  EXPECT_EQ(Find(after, kLedgerFile).records, 3);
  EXPECT_EQ(Find(after, kLedgerFile).records_after, 3);
}

// A table or index another program holds open: the run's steps on it fail
// with kFileInUse and leave it alone, and so do the check's. A table in use
// is not re-indexed either.
TEST_F(CheckTest, AFileInUseIsReported) {
  if (!ACCTSETUP_HAVE_LEASES) {
    GTEST_SKIP() << "this build takes no leases (tables/host_features.h)";
  }
  RunOnce();
  WriteLedgerWithTwoDeleted();
  for (const std::string_view held : {kLedgerFile, kLedgerIndex}) {
    const Bytes before = ReadFileBytes(std::string(held));
    const int fd = open(std::string(held).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const CheckReport report = Check();
    close(fd);
    const FileCheck& c = Find(report, held);
    EXPECT_EQ(c.state, FileState::kDamaged) << held;
    EXPECT_EQ(c.result, tables::kFileInUse) << held;
    EXPECT_NE(c.detail.find("result " + std::to_string(tables::kFileInUse)),
              std::string::npos)
        << c.detail;
    if (held == kLedgerFile) {
      EXPECT_EQ(Find(report, kLedgerIndex).state, FileState::kDamaged);
      EXPECT_EQ(Find(report, kLedgerIndex).result, tables::kFileInUse);
    } else {
      EXPECT_EQ(Find(report, kLedgerFile).state, FileState::kWouldChange);
    }
    EXPECT_EQ(Find(report, kAccountsFile).state, FileState::kUnchanged);
    EXPECT_EQ(report.exit_status, platform::kExitStepFailed);
    EXPECT_EQ(ReadFileBytes(std::string(held)), before);
  }
  // Closed again, the ledger is one a run packs.
  EXPECT_EQ(Find(Check(), kLedgerFile).state, FileState::kWouldChange);
}

// The files the check says a run creates or changes are exactly the files
// a run then creates or changes, byte for byte.
TEST_F(CheckTest, VerdictIsWhatARunDoes) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  WriteTable("CHECKS.DBF", kChecksFields,
             {MakeRecord(kChecksFields, ' ', {"100000", "000007"})});
  WriteTable("BUDGET.DBF", kBudgetFields,
             {MakeRecord(kBudgetFields, '*', {"100000"})});
  std::filesystem::remove("SUBACCTS.NDX");
  std::filesystem::remove("POST.DBF");
  const CheckReport report = Check();
  const auto before = Snapshot();
  RunOnce();
  const auto after = Snapshot();
  for (const FileCheck& c : report.files) {
    const std::string name(c.name);
    const bool changed =
        before.count(name) == 0 || before.at(name) != after.at(name);
    const bool predicted = c.state == FileState::kWouldChange ||
                           c.state == FileState::kMissing;
    EXPECT_EQ(changed, predicted) << name << ": " << c.detail;
  }
  EXPECT_EQ(Find(report, kBudgetFile).records, 1);
  EXPECT_EQ(Find(report, kBudgetFile).records_after, 0);
  EXPECT_EQ(Check().exit_status, platform::kExitSuccess);
}

// Live records only, but an index built before they were added: the table
// stays, the index does not.
TEST_F(CheckTest, StaleIndexOfAnUntouchedTable) {
  RunOnce();
  WriteTable("CHECKS.DBF", kChecksFields,
             {MakeRecord(kChecksFields, ' ', {"100000", "000007"}),
              MakeRecord(kChecksFields, ' ', {"100000", "000003"})});
  const CheckReport report = Check();
  EXPECT_EQ(Find(report, kChecksFile).state, FileState::kUnchanged);
  EXPECT_EQ(Find(report, kChecksFile).records, 2);
  EXPECT_EQ(Find(report, kChecksFile).records_after, 2);
  EXPECT_EQ(Find(report, kChecksIndex).state, FileState::kWouldChange);
  EXPECT_EQ(report.exit_status, platform::kExitWouldChange);
}

// A damaged or unusable file: what the run's steps make of it. A step that
// fails gives the failure status; an index whose header a run cannot use
// is built anew without an error; a table the run never opens stays as it
// is, whatever its bytes.
struct DamageCase {
  const char* name;
  void (*damage)();
  std::string_view file;
  FileState state;
  tables::ResultCode result;
  int exit_status;
};

void BadVersionByte() {
  Bytes b = ReadFileBytes("ACCOUNTS.DBF");
  b[0] = 0x05;
  WriteFileBytes("ACCOUNTS.DBF", b);
}
void CountBeyondTheFile() {
  Bytes b = ReadFileBytes("LEDGER.DBF");
  b[4] = 10;  // ten records promised, none there
  WriteFileBytes("LEDGER.DBF", b);
}
void IndexUnderItsHeader() { WriteFileBytes("LEGBYNUM.NDX", std::string(100, '\0')); }
void IndexNamesAnUnknownField() {
  Bytes b = ReadFileBytes("CHKBYNUM.NDX");
  const std::string key = "NOSUCH";
  std::copy(key.begin(), key.end(), b.begin() + 24);
  WriteFileBytes("CHKBYNUM.NDX", b);
}
void IndexExpressionGarbled() {
  Bytes b = ReadFileBytes("BUDGET.NDX");
  b[24] = '+';
  WriteFileBytes("BUDGET.NDX", b);
}
void DirectoryInPlaceOfATable() {
  std::filesystem::remove("BALANCES.DBF");
  std::filesystem::create_directory("BALANCES.DBF");
}
void UnpackedTableCutShort() { WriteFileBytes("POST.DBF", std::string(10, '\x03')); }

class DamagedDirectoryTest : public CheckTest,
                             public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedDirectoryTest, ReportsTheDamageAndTheFailureStatus) {
  RunOnce();
  GetParam().damage();
  const auto before = Snapshot();
  const CheckReport report = Check();
  const FileCheck& c = Find(report, GetParam().file);
  EXPECT_EQ(c.state, GetParam().state) << c.detail;
  if (GetParam().result != tables::kOk) {
    EXPECT_EQ(c.result, GetParam().result) << c.detail;
  }
  EXPECT_EQ(report.exit_status, GetParam().exit_status);
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedDirectoryTest,
    ::testing::Values(
        DamageCase{"BadVersionByte", BadVersionByte, kAccountsFile,
                   FileState::kDamaged, tables::kNotDbaseFile,
                   platform::kExitStepFailed},
        // The ledger opens, packs and closes; its index step fails.
        DamageCase{"CountBeyondTheFile", CountBeyondTheFile, kLedgerIndex,
                   FileState::kDamaged, tables::kShortRead,
                   platform::kExitStepFailed},
        DamageCase{"IndexUnderItsHeader", IndexUnderItsHeader, kLedgerIndex,
                   FileState::kWouldChange, tables::kOk,
                   platform::kExitWouldChange},
        DamageCase{"IndexNamesAnUnknownField", IndexNamesAnUnknownField,
                   kChecksIndex, FileState::kWouldChange, tables::kOk,
                   platform::kExitWouldChange},
        DamageCase{"IndexExpressionGarbled", IndexExpressionGarbled,
                   kBudgetIndex, FileState::kWouldChange, tables::kOk,
                   platform::kExitWouldChange},
        DamageCase{"DirectoryInPlaceOfATable", DirectoryInPlaceOfATable,
                   kBalancesFile, FileState::kDamaged, tables::kOk,
                   platform::kExitStepFailed},
        DamageCase{"UnpackedTableCutShort", UnpackedTableCutShort,
                   kPostingFile, FileState::kUnchanged, tables::kOk,
                   platform::kExitSuccess}),
    [](const ::testing::TestParamInfo<DamageCase>& p) {
      return std::string(p.param.name);
    });

// A temporary file an interrupted run left: a run removes it, so the check
// names it and says something would change.
TEST_F(CheckTest, LeftoverOfAnInterruptedRunWouldBeRemoved) {
  RunOnce();
  const std::string leftover = "LEDGER.$DB";
  WriteFileBytes(leftover, std::string("half a table"));
  const CheckReport report = Check();
  ASSERT_EQ(report.files.size(), FileNameTable.size() + 1);
  EXPECT_EQ(report.files.back().name, leftover);
  EXPECT_EQ(report.files.back().state, FileState::kWouldChange);
  EXPECT_EQ(report.exit_status, platform::kExitWouldChange);
  EXPECT_TRUE(testing_support::FileExists(leftover));
  RunOnce();
  EXPECT_EQ(Check().exit_status, platform::kExitSuccess);
}

// A pack in place stopped by a failed flush leaves its journal in the
// ledger: the check says a run completes it and changes nothing; the run
// does, and the check after it finds nothing left to do.
TEST_F(CheckTest, AnInterruptedPackIsReportedAndARunCompletesIt) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  std::filesystem::create_hard_link("LEDGER.DBF", "LEDGER.BAK");  // in place
  testing_support::TestEnv failing(console::HostEnv());
  failing.FollowBaseDate();
  failing.Arm(testing_support::FaultKind::kSync, 3);  // the first batch's
  tables::TableHandle handle;
  ASSERT_EQ(tables::OpenTable("LEDGER.DBF", 0, &handle, &failing), tables::kOk);
  EXPECT_NE(tables::PackTable(handle), tables::kOk);
  tables::CloseTable(&handle);
  std::filesystem::remove("LEDGER.BAK");
  bool interrupted = false;
  ASSERT_EQ(tables::FindInterruptedPack("LEDGER.DBF", &interrupted,
                                        console::HostEnv()),
            tables::kOk);
  ASSERT_TRUE(interrupted);

  const auto files = Snapshot();
  const CheckReport report = Check();
  const FileCheck& ledger = Find(report, kLedgerFile);
  EXPECT_EQ(ledger.state, FileState::kWouldChange);
  EXPECT_NE(ledger.detail.find("interrupted pack"), std::string::npos)
      << ledger.detail;
  // The header still counts the five; the run leaves three.
  EXPECT_EQ(ledger.records, 5);
  EXPECT_EQ(ledger.records_after, 3);
  EXPECT_EQ(report.exit_status, platform::kExitWouldChange);
  EXPECT_EQ(Snapshot(), files);

  RunOnce();
  const CheckReport after = Check();
  EXPECT_EQ(after.exit_status, platform::kExitSuccess);
  EXPECT_EQ(Find(after, kLedgerFile).records, 3);
  EXPECT_EQ(testing_support::ReadTable("LEDGER.DBF").records.size(), 3u);
}

// Under a file-size limit the journal of a stopped pack stands beside the
// ledger: the check says a run completes it, and the run does and removes
// it. That journal put back after the run no longer fits the ledger: the
// check says so, and neither the check nor a run applies or removes it.
TEST_F(CheckTest, AJournalBesideTheTableIsCompletedOrLeftAlone) {
  class LimitedEnv final : public testing_support::TestEnv {
   public:
    using TestEnv::TestEnv;
    std::uint64_t FileSizeLimit() override { return 1; }
  };
  RunOnce();
  const std::string journal = "LEDGER.$JD";
  bool interrupted = false;
  for (long nth = 1; !interrupted && nth < 20; ++nth) {
    WriteLedgerWithTwoDeleted();
    std::filesystem::permissions("LEDGER.DBF", std::filesystem::perms(0660));
    std::filesystem::create_hard_link("LEDGER.DBF", "LEDGER.BAK");  // in place
    LimitedEnv failing(console::HostEnv());
    failing.FollowBaseDate();
    failing.Arm(testing_support::FaultKind::kSync, nth);
    tables::TableHandle handle;
    ASSERT_EQ(tables::OpenTable("LEDGER.DBF", 0, &handle, &failing),
              tables::kOk);
    const tables::ResultCode packed = tables::PackTable(handle);
    tables::CloseTable(&handle);
    std::filesystem::remove("LEDGER.BAK");
    ASSERT_EQ(tables::FindInterruptedPack("LEDGER.DBF", &interrupted,
                                          console::HostEnv()),
              tables::kOk);
    // A pack that fails before its journal stands leaves the ledger whole
    // and no journal; one that fails after it leaves both.
    ASSERT_EQ(interrupted, testing_support::FileExists(journal)) << nth;
    if (interrupted) {
      EXPECT_NE(packed, tables::kOk) << nth;
    }
  }
  ASSERT_TRUE(interrupted);
  // Whoever may write the ledger may finish its pack.
  EXPECT_EQ(std::filesystem::status(journal).permissions(),
            std::filesystem::status("LEDGER.DBF").permissions());
  const Bytes stale = testing_support::ReadFileBytes(journal);
  auto files = Snapshot();
  CheckReport report = Check();
  EXPECT_NE(Find(report, kLedgerFile).detail.find("interrupted pack"),
            std::string::npos)
      << Find(report, kLedgerFile).detail;
  EXPECT_EQ(Find(report, kLedgerFile).records_after, 3);
  EXPECT_EQ(Snapshot(), files);
  RunOnce();
  EXPECT_FALSE(testing_support::FileExists(journal));
  EXPECT_EQ(testing_support::ReadTable("LEDGER.DBF").records.size(), 3u);
  EXPECT_EQ(Check().exit_status, platform::kExitSuccess);

  // The journal of the pack the run completed no longer fits the ledger.
  WriteFileBytes(journal, stale);
  files = Snapshot();
  report = Check();
  EXPECT_NE(Find(report, kLedgerFile).detail.find("not this table's"),
            std::string::npos)
      << Find(report, kLedgerFile).detail;
  EXPECT_EQ(Snapshot(), files);
  RunOnce();
  EXPECT_EQ(testing_support::ReadFileBytes(journal), stale);
}

// The index of a table that does not open: the run's index step fails,
// and the index stays as it is.
TEST_F(CheckTest, IndexOfATableThatDoesNotOpenFailsToo) {
  RunOnce();
  BadVersionByte();
  const CheckReport report = Check();
  EXPECT_EQ(Find(report, kAccountsIndex).state, FileState::kDamaged);
  EXPECT_NE(Find(report, kAccountsIndex).detail.find("it stays as it is"),
            std::string::npos)
      << Find(report, kAccountsIndex).detail;
}

// An Env that lets only read-only opens and look-ups through and counts
// every other file operation; one name can be made unreadable.
class ReadOnlyWatch final : public tables::Env {
 public:
  explicit ReadOnlyWatch(tables::Env* inner) : inner_(inner) {}
  tables::ResultCode CreateFile(std::string_view,
                                std::unique_ptr<tables::File>*) override {
    ++other_operations;
    return tables::kAccessDenied;
  }
  tables::ResultCode OpenFile(std::string_view,
                              std::unique_ptr<tables::File>*) override {
    ++other_operations;
    return tables::kAccessDenied;
  }
  tables::ResultCode OpenFileForReading(
      std::string_view name, std::unique_ptr<tables::File>* file) override {
    ++reads;
    if (name == unreadable) {
      file->reset();
      return tables::kAccessDenied;
    }
    return inner_->OpenFileForReading(name, file);
  }
  tables::ResultCode RemoveFile(std::string_view) override {
    ++other_operations;
    return tables::kAccessDenied;
  }
  tables::ResultCode CreateNewFile(std::string_view, std::uint32_t,
                                   std::unique_ptr<tables::File>*) override {
    ++other_operations;
    return tables::kAccessDenied;
  }
  tables::ResultCode RenameFile(std::string_view, std::string_view) override {
    ++other_operations;
    return tables::kAccessDenied;
  }
  tables::ResultCode SyncDirectoryOf(std::string_view) override {
    ++other_operations;
    return tables::kAccessDenied;
  }
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>*) override {
    ++other_operations;
    return tables::kAccessDenied;
  }
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override {
    return inner_->StatFile(name, status);
  }
  tables::ResultCode ListNames(std::vector<std::string>* names) override {
    return inner_->ListNames(names);
  }
  tables::CalendarDate Today() override { return inner_->Today(); }

  int reads = 0;
  int other_operations = 0;
  std::string unreadable;

 private:
  tables::Env* inner_;
};

TEST_F(CheckTest, OpensFilesForReadingOnly) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  IndexNamesAnUnknownField();
  std::filesystem::remove("BUDGET.NDX");
  ReadOnlyWatch watch(tables::DefaultEnv());
  const CheckReport report = Check(&watch);
  EXPECT_EQ(watch.other_operations, 0);
  EXPECT_GT(watch.reads, 14);
  // The same verdicts as through the directory's own Env.
  const CheckReport direct = Check();
  ASSERT_EQ(report.files.size(), direct.files.size());
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    EXPECT_EQ(report.files[i].state, direct.files[i].state)
        << report.files[i].name;
    EXPECT_EQ(report.files[i].detail, direct.files[i].detail);
  }
}

// A file this user may not read: its line says so, not that it is
// damaged, and the status is still that of a failed step. Its index,
// which a run cannot build without its table, says why it fails.
TEST_F(CheckTest, UnreadableFileIsTheFailureStatus) {
  RunOnce();
  ReadOnlyWatch watch(tables::DefaultEnv());
  watch.unreadable = "BALANCES.DBF";
  const CheckReport report = Check(&watch);
  const FileCheck& balances = Find(report, kBalancesFile);
  EXPECT_EQ(balances.state, FileState::kNoAccess);
  EXPECT_EQ(balances.result, tables::kAccessDenied);
  EXPECT_EQ(balances.detail.rfind("may not read: permission denied; a run "
                                  "reports an error: opening (result 5)",
                                  0),
            0u)
      << balances.detail;
  const FileCheck& index = Find(report, kBalancesIndex);
  EXPECT_EQ(index.state, FileState::kDamaged);
  EXPECT_NE(index.detail.find("(result 506), as BALANCES.DBF does not open"),
            std::string::npos)
      << index.detail;
  EXPECT_EQ(report.exit_status, platform::kExitStepFailed);
}

// Scratch files that cannot be made: the check says it could not finish,
// with the unusable status, and nothing of the files.
TEST_F(CheckTest, AShortageOfScratchRoomIsNotReportedAsDamage) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  testing_support::TestEnv no_room(tables::DefaultEnv());
  no_room.Arm(testing_support::FaultKind::kCreate, 1);
  const CheckReport report = CheckDataFiles(tables::DefaultEnv(), &no_room);
  EXPECT_TRUE(no_room.fired());
  EXPECT_TRUE(report.incomplete);
  EXPECT_EQ(report.exit_status, platform::kExitUnusable);
  EXPECT_TRUE(report.files.empty());
}

class Lines final : public CheckOutput {
 public:
  void Line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

TEST_F(CheckTest, OneLinePerFileThenTheSummary) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  Lines out;
  EXPECT_EQ(RunCheck(tables::DefaultEnv(), out),
            platform::kExitWouldChange);
  ASSERT_EQ(out.lines.size(), FileNameTable.size() + 2);
  for (std::size_t i = 0; i < FileNameTable.size(); ++i) {
    EXPECT_EQ(out.lines[i].rfind(std::string(FileNameTable[i]) + " ", 0), 0u)
        << out.lines[i];
  }
  EXPECT_EQ(out.lines[9],
            "LEDGER.DBF    opens, 5 records, 2 records marked deleted: a pack "
            "removes them");
  EXPECT_EQ(out.lines[10],
            "LEGBYNUM.NDX  differs from what a rebuild writes: a run rewrites "
            "it");
  EXPECT_EQ(out.lines[14],
            "Summary: 12 unchanged, 2 to change, 0 missing, 0 with errors, "
            "0 not permitted");
  EXPECT_EQ(out.lines.back(), "A run would change the directory.");
  for (const std::string& line : out.lines) {
    EXPECT_LE(line.size(), 80u) << line;
    for (char ch : line) EXPECT_GE(ch, ' ') << line;
  }
}

// Verbose: first the step lines the run shows, exactly as a run over the
// same directory then shows them, then the report.
// The whole report, step lines first, with its status.
std::vector<std::string> ReportText(const CheckReport& report) {
  Lines out;
  PrintCheckReport(report, out, /*verbose=*/true);
  out.lines.push_back("status " + std::to_string(report.exit_status) +
                      (report.incomplete ? ", incomplete" : ""));
  return out.lines;
}

// Bytes written to the scratch files.
std::uint64_t StoredBytes(const testing_support::TestEnv& scratch) {
  std::uint64_t bytes = 0;
  for (const testing_support::WriteEvent& w : scratch.write_log()) {
    bytes += w.bytes.size();
  }
  return bytes;
}

// However few bytes of the files it makes the check keeps, its report is
// the one it gives keeping them all: where the engine or the comparison
// reads past what was kept (the creation phase's new tables read back for
// their indexes, a rebuilt index of the same length as the old one), it
// runs again. Where nothing reads them (a pack and a rebuild that shorten
// their files), it forgets them and stores far less.
TEST_F(CheckTest, TheReportIsTheSameHoweverFewBytesTheCheckKeeps) {
  struct Directory {
    const char* name;
    void (*make)();
  };
  const Directory directories[] = {
      {"empty", [] {}},
      {"as a run leaves it", [] { RunOnce(); }},
      {"deleted records",
       [] {
         RunOnce();
         ASSERT_TRUE(testing_support::FillMaintainedTables(".", 300, 5, 3));
       }},
      {"damaged",
       [] {
         RunOnce();
         ASSERT_TRUE(testing_support::FillMaintainedTables(".", 120, 4, 9));
         CountBeyondTheFile();
         IndexUnderItsHeader();
         IndexNamesAnUnknownField();
         IndexExpressionGarbled();
         DirectoryInPlaceOfATable();
         UnpackedTableCutShort();
       }},
      {"missing indexes",
       [] {
         RunOnce();
         ASSERT_TRUE(testing_support::FillMaintainedTables(".", 200, 1000, 5));
         std::filesystem::remove("LEGBYNUM.NDX");
         std::filesystem::remove("BUDGET.NDX");
       }},
  };
  const std::uint64_t kept_bytes[] = {0, 1, 600, 4096, kCheckKeptBytes};
  for (const Directory& d : directories) {
    SCOPED_TRACE(d.name);
    TempDir dir(TempDir::kEnter);
    ASSERT_TRUE(dir.ok());
    d.make();
    testing_support::TestEnv all_scratch;
    const std::vector<std::string> expected = ReportText(
        CheckDataFiles(tables::DefaultEnv(), &all_scratch,
                       datafiles::OverlayEnv::kKeepEveryByte));
    for (const std::uint64_t kept : kept_bytes) {
      SCOPED_TRACE("keeping " + std::to_string(kept));
      testing_support::TestEnv scratch;
      EXPECT_EQ(ReportText(CheckDataFiles(tables::DefaultEnv(), &scratch, kept)),
                expected);
      if (std::string_view(d.name) == "deleted records" && kept == 600) {
        EXPECT_LT(2 * StoredBytes(scratch), StoredBytes(all_scratch));
      }
    }
  }
}

TEST_F(CheckTest, VerboseFirstGivesTheRunsStepLines) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  IndexNamesAnUnknownField();
  std::filesystem::remove("BUDGET.NDX");
  Lines out;
  const int status = RunCheck(tables::DefaultEnv(), out, /*verbose=*/true);
  testing_support::FakeHost host;
  const testing_support::RunOutcome run =
      testing_support::RunSetup(host, testing_support::kLetterAKey);
  std::vector<std::string> shown;
  for (const JournalEntry& entry : run.context->Journal) {
    shown.push_back(entry.text);
  }
  ASSERT_GE(out.lines.size(), shown.size() + FileNameTable.size() + 1);
  EXPECT_EQ(std::vector<std::string>(out.lines.begin(),
                                     out.lines.begin() +
                                         static_cast<long>(shown.size())),
            shown);
  EXPECT_EQ(out.lines[shown.size()].rfind("QELSETUP.DBF ", 0), 0u);
  // Every step line of the run's screen is in its journal.
  const std::string transcript = host.transcript();
  for (const std::string& line : shown) {
    EXPECT_NE(transcript.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(status, platform::kExitWouldChange);
  EXPECT_EQ(run.exit_code, platform::kExitSuccess);
}

// How the check names a file: as the directory spells it, the catalogue's
// name when it is missing, and every other spelling of it on a line of its
// own that says which one a run uses. A run then changes the file the
// check named, as the check said, and leaves every twin as it was.
struct NameCase {
  const char* name;
  void (*arrange)();
  std::string_view file;
  std::string used;
  std::vector<std::string> twins;
  FileState state;
};

void LedgerMissing() { std::filesystem::remove("LEDGER.DBF"); }
void LedgerAsItIs() {}
void LedgerLower() { std::filesystem::rename("LEDGER.DBF", "ledger.dbf"); }
void LedgerMixedToPack() {
  WriteLedgerWithTwoDeleted();
  std::filesystem::rename("LEDGER.DBF", "Ledger.Dbf");
}
void LedgerTwinOfOneToPack() {
  std::filesystem::copy_file("LEDGER.DBF", "ledger.dbf");
  WriteLedgerWithTwoDeleted();
}
void LedgerTwinsWithoutExact() {
  std::filesystem::rename("LEDGER.DBF", "ledger.dbf");
  WriteLedgerWithTwoDeleted();
  std::filesystem::rename("LEDGER.DBF", "Ledger.dbf");
}
void IndexTwin() {
  std::filesystem::copy_file("LEGBYNUM.NDX", "legbynum.ndx");
  std::filesystem::copy_file("LEGBYNUM.NDX", "LegByNum.ndx");
}

class NamedAsOnDiskTest : public CheckTest,
                          public ::testing::WithParamInterface<NameCase> {};

TEST_P(NamedAsOnDiskTest, NamesTheEntryARunUsesAndItsTwins) {
  const NameCase& want = GetParam();
  RunOnce();
  want.arrange();
  const CheckReport report = Check();
  std::size_t at = 0;
  while (at < report.files.size() && report.files[at].name != want.file) ++at;
  ASSERT_LT(at, report.files.size());
  const FileCheck& c = report.files[at];
  EXPECT_EQ(c.path, want.used);
  EXPECT_FALSE(c.twin);
  EXPECT_EQ(c.state, want.state) << c.detail;
  std::vector<std::string> twins;
  for (std::size_t i = at + 1;
       i < report.files.size() && report.files[i].twin; ++i) {
    const FileCheck& t = report.files[i];
    twins.push_back(t.path);
    EXPECT_EQ(t.name, want.file);
    EXPECT_EQ(t.state, FileState::kUnchanged) << t.detail;
    EXPECT_NE(t.detail.find("a run uses " + want.used +
                            " and leaves this one alone"),
              std::string::npos)
        << t.detail;
  }
  EXPECT_EQ(twins, want.twins);

  // The lines begin with those names.
  Lines out;
  RunCheck(tables::DefaultEnv(), out);
  const testing_support::Lines lines = testing_support::UnwrapLines(out.lines);
  auto line_of = [&](const std::string& path) {
    std::string lead = path;
    lead.resize(kCheckNameColumns, ' ');
    for (const std::string& line : lines) {
      if (line.rfind(lead, 0) == 0) return line;
    }
    return std::string();
  };
  EXPECT_NE(line_of(want.used), "") << testing_support::JoinLines(out.lines);
  for (const std::string& twin : want.twins) {
    EXPECT_NE(line_of(twin).find("the same name as " + want.used),
              std::string::npos)
        << testing_support::JoinLines(out.lines);
  }

  // What a run then does.
  const auto before = Snapshot();
  RunOnce();
  const auto after = Snapshot();
  for (const std::string& twin : want.twins) {
    EXPECT_EQ(after.at(twin), before.at(twin)) << twin;
  }
  const bool changed = before.count(want.used) == 0 ||
                       before.at(want.used) != after.at(want.used);
  EXPECT_EQ(changed, want.state != FileState::kUnchanged) << want.used;
  EXPECT_EQ(after.count(want.used), 1u);
  EXPECT_EQ(Check().exit_status, platform::kExitSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamedAsOnDiskTest,
    ::testing::Values(
        NameCase{"Missing", LedgerMissing, kLedgerFile, "LEDGER.DBF", {},
                 FileState::kMissing},
        NameCase{"Upper", LedgerAsItIs, kLedgerFile, "LEDGER.DBF", {},
                 FileState::kUnchanged},
        NameCase{"Lower", LedgerLower, kLedgerFile, "ledger.dbf", {},
                 FileState::kUnchanged},
        NameCase{"Mixed", LedgerMixedToPack, kLedgerFile, "Ledger.Dbf", {},
                 FileState::kWouldChange},
        NameCase{"TwinOfTheExactName", LedgerTwinOfOneToPack, kLedgerFile,
                 "LEDGER.DBF", {"ledger.dbf"}, FileState::kWouldChange},
        // Without the catalogue's spelling, the first in byte order.
        NameCase{"TwinsWithoutTheExactName", LedgerTwinsWithoutExact,
                 kLedgerFile, "Ledger.dbf", {"ledger.dbf"},
                 FileState::kWouldChange},
        NameCase{"IndexWithTwoTwins", IndexTwin, kLedgerIndex, "LEGBYNUM.NDX",
                 {"LegByNum.ndx", "legbynum.ndx"}, FileState::kUnchanged}),
    [](const ::testing::TestParamInfo<NameCase>& p) {
      return std::string(p.param.name);
    });

// A directory damaged in every way at once, with twins, a leftover and a
// file that may not be read: no line of the report is wider than 80
// columns, the run's step lines included, and every file's text is there
// whole once the lines wrapped under its name are joined again.
TEST_F(CheckTest, EveryLineFitsEightyColumnsAndNothingIsLost) {
  RunOnce();
  WriteLedgerWithTwoDeleted();
  std::filesystem::copy_file("ACCOUNTS.DBF", "accounts.dbf");
  BadVersionByte();
  IndexNamesAnUnknownField();
  IndexExpressionGarbled();
  DirectoryInPlaceOfATable();
  UnpackedTableCutShort();
  std::filesystem::remove("SUBACCTS.NDX");
  WriteFileBytes("LEDGER.$DB", std::string("half a table"));
  WriteFileBytes("ledger.$db", std::string("and its twin"));
  ReadOnlyWatch watch(tables::DefaultEnv());
  watch.unreadable = "CHECKS.DBF";
  const CheckReport report = Check(&watch);
  Lines out;
  EXPECT_EQ(RunCheck(&watch, out, /*verbose=*/true),
            platform::kExitStepFailed);
  for (const std::string& line : out.lines) {
    EXPECT_LE(line.size(), kCheckColumns) << line;
  }
  const testing_support::Lines joined = testing_support::UnwrapLines(out.lines);
  ASSERT_EQ(joined.size(), report.journal.size() + report.files.size() + 2);
  std::size_t i = report.journal.size();
  for (const FileCheck& c : report.files) {
    std::string lead = c.path;
    lead.resize(std::max(c.path.size() + 1, kCheckNameColumns), ' ');
    EXPECT_EQ(joined[i++], lead + c.detail);
  }
  EXPECT_EQ(joined[i].rfind("Summary: ", 0), 0u);
  EXPECT_EQ(joined.back(), "A run would report errors.");
  EXPECT_EQ(Find(report, kChecksFile).state, FileState::kNoAccess);
  bool long_line = false;
  for (const FileCheck& c : report.files) {
    long_line = long_line || kCheckNameColumns + c.detail.size() > kCheckColumns;
  }
  EXPECT_TRUE(long_line) << "nothing here needed wrapping";
}

}  // namespace
}  // namespace datafiles
