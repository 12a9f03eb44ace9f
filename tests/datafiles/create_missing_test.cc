/*
 * Runs the two creation phases, tables first and then indexes, against real files in a temporary
 * directory, with a fake host supplying the screen, the date and the monitor kind. Results are
 * checked in the bytes on disk, the text on the fake screen, and the handles and journal held by
 * the shared context. The later tests put Env wrappers between the phases and the host's file Env
 * to count, record or fail particular calls. The index phase works on tables that must already
 * exist, so each test that runs it calls the table phase first with the same context.
 */
#include "datafiles/create_missing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <array>
#include <filesystem>
#include <ostream>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "datafiles/setup_context.h"
#include "datafiles/journal.h"
#include "datafiles/write_noting_env.h"
#include "gtest/gtest.h"
#include "tables/env.h"
#include "tables/file_replace.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"

namespace datafiles {
namespace {

using testing_support::Banner;
using testing_support::FakeHost;
using testing_support::AsText;
using testing_support::Bytes;
using testing_support::MakeRecord;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::ReadIndex;
using testing_support::ReadTable;
using testing_support::WriteTable;

// The tests name files without a path, so they rely on the temporary directory being current. Its
// member is declared first, which makes it the first constructed and the last destroyed, after the
// context and the host.
class CreateMissingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test creates files when
    // the directory could not be made.
    ASSERT_TRUE(dir_.ok());
    context_ = std::make_unique<datafiles::SetupContext>();
    datafiles::InitSetupContext(*context_, host_, host_.FileEnv());
  }

  // The screen below the "Database Files" banner.
  std::vector<std::string> LinesBelowFirstBanner() const {
    std::vector<std::string> lines = host_.ScreenText();
    // The banner takes three lines. The check keeps begin() + 3 within the vector; a shorter
    // screen yields an empty list, which then fails the caller's comparison.
    if (lines.size() < 3) return {};
    return std::vector<std::string>(lines.begin() + 3, lines.end());
  }

  TempDir dir_{TempDir::kEnter};
  FakeHost host_{80, 50};
  std::unique_ptr<datafiles::SetupContext> context_;
};

// Field descriptors as "NAME T length.decimals".
std::vector<std::string> FieldsOf(const std::string& file) {
  // Reads the raw header rather than going through a table reader, so the stored layout itself is
  // tested. In a dBASE header the descriptors start at byte 32, take 32 bytes each and end at a
  // 0x0D byte.
  const std::string bytes = AsText(ReadFileBytes(file));
  std::vector<std::string> fields;
  // The bound is tested before the byte is read, so a file cut off inside a descriptor ends the
  // list instead of being read past its end.
  for (std::size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\x0D';
       at += 32) {
    // The name field is 11 bytes, padded with NULs. Cutting at the first NUL leaves "ACCTNO"; with
    // no NUL, find gives npos and all 11 bytes are kept.
    const std::string name = bytes.substr(at, 11);
    // The length is at offset 16 and the decimals at 17. The casts stop a byte above 127 from
    // becoming negative where char is signed. Type N, length 15 and decimals 2 give "N 15.2".
    fields.push_back(name.substr(0, name.find('\0')) + " " + bytes[at + 11] +
                     " " + std::to_string(static_cast<std::uint8_t>(bytes[at + 16])) +
                     "." + std::to_string(static_cast<std::uint8_t>(bytes[at + 17])));
  }
  return fields;
}

TEST_F(CreateMissingTest, FreshDirectoryGetsEveryTableWithItsFieldList) {
  CreateMissingTables(*context_, host_, host_.FileEnv());
  const std::vector<std::string> months = {"JAN", "FEB", "MAR", "APR",
                                           "MAY", "JUN", "JUL", "AUG",
                                           "SEP", "OCT", "NOV", "DEC"};
  // The two lists differ only in BALFWD: balances ends up with 14 fields, budget with 13.
  std::vector<std::string> balances = {"ACCTNO C 6.0", "BALFWD N 15.2"};
  std::vector<std::string> budget = {"ACCTNO C 6.0"};
  for (const std::string& month : months) {
    balances.push_back(month + " N 15.2");
    budget.push_back(month + " N 15.2");
  }
  // One list serves LEDGER.DBF and POST.DBF, so the test also holds the two tables to the same
  // layout.
  const std::vector<std::string> ledger = {
      "ACCTNO C 6.0", "REFNUM C 6.0", "UNITS C 6.0",    "CDJ C 1.0",
      "DESC C 20.0",  "AMOUNT N 11.2", "BANKCODE C 6.0", "DATE D 8.0"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected =
      {{"QELSETUP.DBF",
        {"NAME C 40.0", "ADDR1 C 40.0", "ADDR2 C 40.0", "CITY C 40.0",
         "PHONE C 12.0", "MONITOR C 1.0", "PRINTCODE C 36.0", "BRANCH C 6.0",
         "PYEAR C 4.0", "PMONTH C 2.0"}},
       {"SUBACCTS.DBF", {"ACCTNO C 3.0", "DESC C 30.0"}},
       {"ACCOUNTS.DBF", {"ACCTNO C 6.0", "DESC C 30.0", "CHECKING C 1.0"}},
       {"BALANCES.DBF", balances},
       {"BUDGET.DBF", budget},
       {"LEDGER.DBF", ledger},
       {"POST.DBF", ledger},
       {"CHECKS.DBF",
        {"ACCTNO C 6.0", "REFNUM C 6.0", "DESC C 20.0", "AMOUNT N 11.2",
         "BANKCODE C 6.0", "DATE D 8.0", "CLEARED C 1.0", "CHKDEP C 1.0"}}};
  for (const auto& [file, fields] : expected) {
    // The comparison covers field order as well as content, since both sides are ordered vectors.
    EXPECT_EQ(FieldsOf(file), fields) << file;
  }
  std::vector<std::string> lines;
  // The helper's lines stop after "Result = ", so the expected code is appended here; 0 is
  // success.
  for (const std::string& line : testing_support::TableCreationLines()) {
    lines.push_back(line + "0");
  }
  EXPECT_EQ(LinesBelowFirstBanner(), lines);
  // Only the new system table is left open.
  EXPECT_NE(context_->HandleOf(datafiles::TableSlot::kSystem), nullptr);
  // Starts at 1 because slot 0 belongs to the system table, which was just checked to be open.
  for (std::size_t i = 1; i < datafiles::kTableSlotCount; ++i) {
    EXPECT_EQ(context_->TableHandles[i], nullptr);
  }
}

TEST_F(CreateMissingTest, OnlyTheChecksTableMissing) {
  // Writes empty versions of the other tables from the same specifications the phase uses, leaving
  // exactly one to create.
  for (const TableSpec& table : kTablesInCreationOrder) {
    if (table.file_name != kChecksFile) {
      WriteTable(std::string(table.file_name), table.fields, {});
    }
  }
  CreateMissingTables(*context_, host_, host_.FileEnv());
  // Comparing the whole list also shows that a table already present gets no line at all.
  EXPECT_EQ(LinesBelowFirstBanner(),
            std::vector<std::string>{
                "Creating OutStanding Check File .... Result = 0"});
  EXPECT_TRUE(std::filesystem::exists("CHECKS.DBF"));
}

// The default record belongs to the creation of the table, not to its being empty. An existing
// table without records must stay byte for byte the same, and it is not left open either.
TEST_F(CreateMissingTest, ExistingEmptySystemTableGetsNoRecord) {
  WriteTable("QELSETUP.DBF", kSystemFields, {});
  const Bytes before = ReadFileBytes("QELSETUP.DBF");
  CreateMissingTables(*context_, host_, host_.FileEnv());
  EXPECT_EQ(ReadFileBytes("QELSETUP.DBF"), before);
  EXPECT_EQ(context_->HandleOf(datafiles::TableSlot::kSystem), nullptr);
  // Eight tables less the existing system table leaves seven creation lines.
  EXPECT_EQ(LinesBelowFirstBanner().size(), 7u);
}

// The last two members are the texts expected in the record. They are spelled out rather than
// computed, so that the year's padding to four characters is really tested: 987 must become "
// 987".
struct DefaultRecordCase {
  char monitor_kind;
  int year;
  std::string monitor;
  std::string pyear;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter in
// its messages.
void PrintTo(const DefaultRecordCase& record_case, std::ostream* out) {
  *out << record_case.monitor_kind << ' ' << record_case.year;
}

class DefaultRecordTest
    : public CreateMissingTest,
      public ::testing::WithParamInterface<DefaultRecordCase> {};

TEST_P(DefaultRecordTest, NewSystemTableHoldsExactlyTheDefaultRecord) {
  host_.set_monitor_kind(GetParam().monitor_kind);
  host_.set_today({GetParam().year, 6, 15});
  // SetUp already initialised the context, but before the monitor kind and date were set, so it is
  // done again with the changed host.
  datafiles::InitSetupContext(*context_, host_, host_.FileEnv());
  CreateMissingTables(*context_, host_, host_.FileEnv());

  const auto table = ReadTable("QELSETUP.DBF");
  ASSERT_TRUE(table.ok);
  ASSERT_EQ(table.records.size(), 1u);
  // The record starts with its deletion flag, a space for a live record. The 160 blanks are the
  // four 40-character fields NAME to CITY, and the next 12 are PHONE. The month is "01" although
  // the host's date is in June, so only the year follows the clock.
  const std::string expected = std::string(1, ' ') + std::string(160, ' ') +
                               std::string(12, ' ') + GetParam().monitor +
                               "027015000000000000027018000000000000" +
                               std::string(6, ' ') + GetParam().pyear + "01";
  // Checks the literals above against the field list: 1 + 160 + 12 + 1 + 36 + 6 + 4 + 2 = 222. A
  // mistyped blank count stops here instead of showing up as a wrong record.
  ASSERT_EQ(expected.size(), 222u);
  EXPECT_EQ(table.records[0], expected);
  // The file ends right after the record with its end bytes.
  const std::string bytes = AsText(ReadFileBytes("QELSETUP.DBF"));
  // Ten descriptors take 320 bytes, the file header with the descriptor terminator 33, the record
  // 222 and the end bytes 5, making 580 in all.
  EXPECT_EQ(bytes.size(), 32u * 10 + 33 + 222 + 5);
  EXPECT_EQ(bytes.substr(bytes.size() - 5), std::string(5, '\x1A'));
  // The record in memory must agree with the one on disk, because the context keeps its own copy.
  EXPECT_EQ(context_->SystemRecord.PYEAR, GetParam().pyear);
  EXPECT_EQ(LinesBelowFirstBanner()[0], "Creating System File .... Result = 0");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DefaultRecordTest,
    ::testing::Values(DefaultRecordCase{'M', 2024, "M", "2024"},
                      DefaultRecordCase{'C', 1999, "C", "1999"},
                      DefaultRecordCase{'C', 987, "C", " 987"}),
    [](const ::testing::TestParamInfo<DefaultRecordCase>& p) {
      // GoogleTest needs suite-wide unique names made of letters, digits and underscores, so the
      // year is joined without a space, as in MonitorCYear987.
      return std::string("Monitor") + p.param.monitor_kind + "Year" +
             std::to_string(p.param.year);
    });

TEST_F(CreateMissingTest, SystemTableThatCannotBeOpenedGetsNothing) {
  // A directory of that name: the creation fails and so does the open.
  std::filesystem::create_directory("QELSETUP.DBF");
  CreateMissingTables(*context_, host_, host_.FileEnv());
  const std::vector<std::string> lines = LinesBelowFirstBanner();
  // A failed first step must not end the phase: all eight tables still get a line, and the next
  // one succeeds.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_NE(lines[0], "Creating System File .... Result = 0");
  EXPECT_EQ(lines[1], "Creating SubAccount File .... Result = 0");
  EXPECT_EQ(context_->HandleOf(datafiles::TableSlot::kSystem), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory("QELSETUP.DBF"));
}

TEST_F(CreateMissingTest, MissingIndexIsBuiltOverEveryRecordIncludingDeleted) {
  // Record numbers count from 1 in file order, deleted records included. The keys are deliberately
  // out of order, so that sorted entries cannot be mistaken for file order.
  WriteTable("LEDGER.DBF", kLedgerFields,
             {MakeRecord(kLedgerFields, ' ', {"300000", "R1"}),
              MakeRecord(kLedgerFields, '*', {"100000", "R2"}),
              MakeRecord(kLedgerFields, ' ', {"200000", "R3"})});
  CreateMissingTables(*context_, host_, host_.FileEnv());
  CreateMissingIndexes(*context_, host_, host_.FileEnv());

  std::vector<std::string> expected =
      Banner(testing_support::kDatabaseFilesTitle);
  for (const std::string& line : testing_support::TableCreationLines()) {
    // The ledger was written beforehand, so its creation line must be absent while the other seven
    // appear.
    if (line != "Creating Ledger File .... Result = ") {
      expected.push_back(line + "0");
    }
  }
  for (const std::string& line : Banner(testing_support::kIndexFilesTitle)) {
    expected.push_back(line);
  }
  for (const std::string& line : testing_support::IndexCreationLines()) {
    expected.push_back(line + "0");
  }
  EXPECT_EQ(host_.ScreenText(), expected);

  const auto index = ReadIndex("LEGBYNUM.NDX");
  ASSERT_TRUE(index.ok);
  EXPECT_EQ(index.key_expression, "ACCTNO");
  EXPECT_EQ(index.key_length, 6u);
  // Each pair is a key and its record number. The deleted record R2 has the lowest key and comes
  // first as {"100000", 2}; leaving it out would give two entries.
  const std::vector<std::pair<std::string, std::uint32_t>> entries = {
      {"100000", 2}, {"200000", 3}, {"300000", 1}};
  EXPECT_EQ(index.entries, entries);
  // The six indexed tables are closed again.
  for (std::size_t i = 1; i < datafiles::kTableSlotCount; ++i) {
    EXPECT_EQ(context_->TableHandles[i], nullptr);
  }
}

TEST_F(CreateMissingTest, IndexesUseTheirOwnKeys) {
  WriteTable("SUBACCTS.DBF", kSubAccountsFields,
             {MakeRecord(kSubAccountsFields, ' ', {"B12"}),
              MakeRecord(kSubAccountsFields, ' ', {"A07"})});
  // ACCTNO and REFNUM would both put record 2 first, so the order alone proves nothing. The key
  // texts tell them apart: an index on ACCTNO would hold "000001" and "100000".
  WriteTable("CHECKS.DBF", kChecksFields,
             {MakeRecord(kChecksFields, ' ', {"100000", "000009"}),
              MakeRecord(kChecksFields, ' ', {"000001", "000005"})});
  CreateMissingTables(*context_, host_, host_.FileEnv());
  CreateMissingIndexes(*context_, host_, host_.FileEnv());
  const auto subaccounts = ReadIndex("SUBACCTS.NDX");
  ASSERT_TRUE(subaccounts.ok);
  EXPECT_EQ(subaccounts.key_length, 3u);
  EXPECT_EQ(subaccounts.entries,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"A07", 2},
                                                                {"B12", 1}}));
  const auto checks = ReadIndex("CHKBYNUM.NDX");
  ASSERT_TRUE(checks.ok);
  EXPECT_EQ(checks.key_expression, "REFNUM");
  EXPECT_EQ(checks.entries,
            (std::vector<std::pair<std::string, std::uint32_t>>{
                {"000005", 2}, {"000009", 1}}));
}

// Removing the table while its index stays gives an index with one entry beside a new, empty
// table. The index phase goes by whether the index file exists, so it must leave those bytes
// alone.
TEST_F(CreateMissingTest, IndexWithoutItsTableIsLeftForTheLastPhase) {
  WriteTable("LEDGER.DBF", kLedgerFields,
             {MakeRecord(kLedgerFields, ' ', {"300000"})});
  CreateMissingTables(*context_, host_, host_.FileEnv());
  CreateMissingIndexes(*context_, host_, host_.FileEnv());
  // Makes sure the old index really holds an entry; otherwise the later byte comparison would say
  // little.
  ASSERT_EQ(ReadIndex("LEGBYNUM.NDX").entries.size(), 1u);
  std::filesystem::remove("LEDGER.DBF");
  const Bytes index_before = ReadFileBytes("LEGBYNUM.NDX");

  // A new host starts with an empty screen, so the expected text covers the second run only. The
  // context is carried over from the first.
  FakeHost host(80, 50);
  CreateMissingTables(*context_, host, host.FileEnv());
  CreateMissingIndexes(*context_, host, host.FileEnv());
  std::vector<std::string> expected =
      Banner(testing_support::kDatabaseFilesTitle);
  expected.push_back("Creating Ledger File .... Result = 0");
  // The index banner is shown even though no index line follows it.
  for (const std::string& line : Banner(testing_support::kIndexFilesTitle)) {
    expected.push_back(line);
  }
  EXPECT_EQ(host.ScreenText(), expected);
  EXPECT_EQ(ReadFileBytes("LEGBYNUM.NDX"), index_before);
  const auto ledger = ReadTable("LEDGER.DBF");
  ASSERT_TRUE(ledger.ok);
  EXPECT_TRUE(ledger.records.empty());
}

TEST_F(CreateMissingTest, TableWithoutTheKeyFieldShowsTheIndexResult) {
  // The table has a field named NUMBER where the index expects its key field, so the index cannot
  // be built although the table opens.
  const std::array<FieldSpec, 2> other_fields = {{{"NUMBER", 'C', 6, 0},
                                                  {"DESC", 'C', 30, 0}}};
  WriteTable("ACCOUNTS.DBF", other_fields,
             {MakeRecord(other_fields, ' ', {"100000", "Cash"})});
  CreateMissingTables(*context_, host_, host_.FileEnv());
  CreateMissingIndexes(*context_, host_, host_.FileEnv());
  const std::vector<std::string> lines = host_.ScreenText();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Creating Account Number Index .... Result = 515"),
            lines.end());
  // The failed build must leave no index file behind, and the table must keep its record.
  EXPECT_FALSE(std::filesystem::exists("ACCBYNUM.NDX"));
  EXPECT_EQ(ReadTable("ACCOUNTS.DBF").records.size(), 1u);
}


// An Env whose free memory is a set figure, counting how often it is asked.
class MemoryFigureEnv final : public tables::EnvWrapper {
 public:
  MemoryFigureEnv(tables::Env* target, std::uint64_t figure)
      : EnvWrapper(target), figure_(figure) {}
  // Answers from the set figure without asking the wrapped Env, so the outcome does not depend on
  // the machine running the test.
  std::uint64_t FreeMemory() override {
    ++asked_;
    return figure_;
  }
  int asked() const { return asked_; }

 private:
  std::uint64_t figure_;
  int asked_ = 0;
};

// The index builds of the phase are sized by one reading of the free
// memory, which still governs every one of them: with room they are all
// built, with too little none is.
TEST_F(CreateMissingTest, TheIndexPhaseReadsTheFreeMemoryOnceForEveryBuild) {
  struct Case {
    std::uint64_t free_memory;
    std::string result;
  };
  // The first figure is 67108864, enough for every build; the second is 4096, too little for even
  // one.
  for (const Case& c : {Case{std::uint64_t{64} << 20, "0"},
                        Case{4096, std::to_string(tables::kOutOfMemory)}}) {
    SCOPED_TRACE(c.free_memory);
    // The first case leaves its indexes on disk. Without this removal the second case would find
    // nothing missing and build nothing.
    for (const IndexSpec& index : kIndexesInCreationOrder) {
      std::filesystem::remove(index.index_file);
    }
    // A fresh context gives each case an empty journal, so steps from the first case are not
    // counted in the second.
    auto context = std::make_unique<SetupContext>();
    FakeHost host(80, 50);
    MemoryFigureEnv env(host.FileEnv(), c.free_memory);
    InitSetupContext(*context, host, &env);
    CreateMissingTables(*context, host, &env);
    // The table phase may have asked too, so only the difference across the index phase is tested.
    const int before = env.asked();
    CreateMissingIndexes(*context, host, &env);
    EXPECT_EQ(env.asked() - before, 1);
    std::size_t lines = 0;
    for (const JournalEntry& step : context->Journal) {
      // The first case also creates the tables, and their steps are in the same journal.
      if (step.kind != StepKind::kCreateIndex) continue;
      ++lines;
      EXPECT_TRUE(step.text.ends_with("Result = " + c.result)) << step.text;
      EXPECT_EQ(std::filesystem::exists(step.catalogue_name), c.result == "0");
    }
    // Without this count the test would pass even if the journal held no index steps.
    EXPECT_EQ(lines, kIndexesInCreationOrder.size());
  }
}

// What the creation phases do to one file, as seen by the Env: the flushes
// of files and the renames, each with the screen's open line (the text
// after the last line end) at that moment.
class EventEnv final : public tables::EnvWrapper {
 public:
  struct Event {
    std::string what;  // "flush NAME" or "rename FROM TO"
    std::string open_line;
  };

  // Keeps a reference to the host, and the wrapped files keep a pointer back to this Env, so both
  // must outlive every file created through it.
  EventEnv(tables::Env* target, const FakeHost& host)
      : EnvWrapper(target), host_(host) {}

  const std::vector<Event>& events() const { return events_; }

  tables::ResultCode CreateNewFile(
      std::string_view name, std::uint32_t mode,
      std::unique_ptr<tables::File>* file) override {
    // The file is wrapped only after a successful creation, as there is nothing to wrap otherwise.
    // Files made through CreateFile are not wrapped, so their flushes go unrecorded.
    const tables::ResultCode rc = EnvWrapper::CreateNewFile(name, mode, file);
    if (rc == tables::kOk) {
      *file = std::make_unique<Flushes>(this, std::string(name),
                                        std::move(*file));
    }
    return rc;
  }
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override {
    // Noted before the call is passed on, so the event shows the screen at the start of the rename
    // and is kept even if the rename fails.
    Note("rename " + std::string(from) + " " + std::string(to));
    return EnvWrapper::RenameFile(from, to);
  }

 private:
  class Flushes final : public tables::FileWrapper {
   public:
    Flushes(EventEnv* env, std::string name, std::unique_ptr<tables::File> f)
        : FileWrapper(std::move(f)), env_(env), name_(std::move(name)) {}
    tables::ResultCode Sync() override {
      env_->Note("flush " + name_);
      return FileWrapper::Sync();
    }

   private:
    EventEnv* env_;
    std::string name_;
  };

  void Note(std::string what) {
    const std::string& text = host_.transcript();
    // A transcript of "one\ntwo" gives "two", one ending in a line end gives an empty string, and
    // one without any line end is taken whole.
    const std::size_t end = text.rfind('\n');
    events_.push_back(
        {std::move(what), end == std::string::npos ? text : text.substr(end + 1)});
  }

  const FakeHost& host_;
  std::vector<Event> events_;
};

// A fresh directory: within each phase every new file is flushed before
// any takes its name, and each takes it while its own step's line is open.
TEST_F(CreateMissingTest, EachNewFileTakesItsNameInItsOwnStepAfterThePhasesFlushes) {
  // Calls pass from the noting Env to the event Env and then to the host's, so both see the same
  // operations.
  EventEnv env(host_.FileEnv(), host_);
  // As the engine does: each step's entry says whether it changed a file.
  WriteNotingEnv noting(&env, &context_->FileChanges);
  CreateMissingTables(*context_, host_, &noting);
  // The number of events so far marks where the table phase ends and the index phase begins.
  const std::size_t tables_done = env.events().size();
  CreateMissingIndexes(*context_, host_, &noting);
  struct PhaseFiles {
    std::size_t first_event, end_event;
    std::vector<std::pair<std::string, std::string>> files;  // name, message
  };
  PhaseFiles phases[2] = {{0, tables_done, {}},
                          {tables_done, env.events().size(), {}}};
  for (const TableSpec& table : kTablesInCreationOrder) {
    phases[0].files.emplace_back(table.file_name, table.creation_message);
  }
  for (const IndexSpec& index : kIndexesInCreationOrder) {
    phases[1].files.emplace_back(index.index_file, index.creation_message);
  }
  for (const PhaseFiles& phase : phases) {
    std::vector<std::string> expected;
    // Two separate loops, because the order under test is all flushes and then all renames. With
    // files A and B that is flush A, flush B, rename A, rename B; a flush and rename per file
    // would fail.
    for (const auto& [name, message] : phase.files) {
      expected.push_back("flush " + tables::TemporaryNameFor(name));
    }
    for (const auto& [name, message] : phase.files) {
      expected.push_back("rename " + tables::TemporaryNameFor(name) + " " +
                         name);
    }
    std::vector<std::string> seen;
    for (std::size_t i = phase.first_event; i < phase.end_event; ++i) {
      const EventEnv::Event& event = env.events()[i];
      seen.push_back(event.what);
      if (event.what.starts_with("flush")) {
        // Before the phase's first step line.
        EXPECT_EQ(event.open_line, "") << event.what;
      }
    }
    EXPECT_EQ(seen, expected);
    for (std::size_t k = 0; k < phase.files.size(); ++k) {
      // The renames follow one flush per file, so file k is renamed at first_event + files + k.
      // With eight tables, the first table's rename is event 8.
      const EventEnv::Event& rename =
          env.events()[phase.first_event + phase.files.size() + k];
      EXPECT_EQ(rename.open_line, phase.files[k].second) << rename.what;
    }
  }
  // Every step changed a file: its own, which it put in place.
  ASSERT_EQ(context_->Journal.size(),
            kTablesInCreationOrder.size() + kIndexesInCreationOrder.size());
  for (const JournalEntry& step : context_->Journal) {
    EXPECT_TRUE(step.changed) << step.text;
    EXPECT_FALSE(step.failed) << step.text;
  }
}

// One part of one file's creation failing whenever it is tried.
enum class Part { kCreate, kWrite, kFlush, kRename };

// Fails `part` for the file `name` and its temporary file, every time, with
// a full disk.
class FailingPartEnv final : public tables::EnvWrapper {
 public:
  FailingPartEnv(tables::Env* target, std::string name, Part part)
      : EnvWrapper(target),
        name_(std::move(name)),
        temporary_(tables::TemporaryNameFor(name_)),
        part_(part) {}

  // Static, so that the nested file class and the tests use the very code the wrapper returns.
  static tables::ResultCode Code() { return tables::ResultFromErrno(ENOSPC); }

  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override {
    if (Hits(name, Part::kCreate)) return Code();
    // The wrapped call is an argument, so it has finished and filled *file before Watched runs and
    // replaces it.
    return Watched(name, EnvWrapper::CreateFile(name, file), file);
  }
  tables::ResultCode CreateNewFile(
      std::string_view name, std::uint32_t mode,
      std::unique_ptr<tables::File>* file) override {
    if (Hits(name, Part::kCreate)) return Code();
    return Watched(name, EnvWrapper::CreateNewFile(name, mode, file), file);
  }
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override {
    // Matches the destination, since that is the name the new file is to take. The source stays
    // where it was, and the creation code has to deal with it.
    if (Hits(to, Part::kRename)) return Code();
    return EnvWrapper::RenameFile(from, to);
  }

 private:
  class FailingFile final : public tables::FileWrapper {
   public:
    FailingFile(Part part, std::unique_ptr<tables::File> f)
        : FileWrapper(std::move(f)), part_(part) {}
    tables::ResultCode WriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> src) override {
      // Fails before passing anything on, so none of the data reaches the file, though the file
      // itself has been created.
      if (part_ == Part::kWrite) return Code();
      return FileWrapper::WriteAt(offset, src);
    }
    tables::ResultCode Sync() override {
      if (part_ == Part::kFlush) return Code();
      return FileWrapper::Sync();
    }

   private:
    Part part_;
  };

  // The temporary name counts as well, because a new file is created, written and flushed under it
  // before it takes its final name.
  bool Hits(std::string_view name, Part part) const {
    return part_ == part && (name == name_ || name == temporary_);
  }
  tables::ResultCode Watched(std::string_view name, tables::ResultCode rc,
                             std::unique_ptr<tables::File>* file) {
    if (rc == tables::kOk && (name == name_ || name == temporary_)) {
      *file = std::make_unique<FailingFile>(part_, std::move(*file));
    }
    return rc;
  }

  // Must stay declared before temporary_, whose initialiser reads it. Members are initialised in
  // declaration order, whatever the order in the constructor's list.
  std::string name_;
  std::string temporary_;
  Part part_;
};

struct FailingPartCase {
  const char* label;
  const char* file;
  Part part;
  // The file's result: the failure, or 0 where the creation got round it
  // (a new file that cannot take the name is written in place).
  bool fails;
};

class FailingPartTest : public CreateMissingTest,
                        public ::testing::WithParamInterface<FailingPartCase> {};

TEST_P(FailingPartTest, IsTheResultOnTheFilesOwnLineAndNowhereElse) {
  const FailingPartCase& c = GetParam();
  FailingPartEnv env(host_.FileEnv(), c.file, c.part);
  CreateMissingTables(*context_, host_, &env);
  CreateMissingIndexes(*context_, host_, &env);
  // Every file keeps its own step even when one creation fails, so a phase that stopped early is
  // caught here.
  ASSERT_EQ(context_->Journal.size(),
            kTablesInCreationOrder.size() + kIndexesInCreationOrder.size());
  const std::string failure = std::to_string(FailingPartEnv::Code());
  for (const JournalEntry& step : context_->Journal) {
    SCOPED_TRACE(step.text);
    // The file's own line must carry the failure code, and the file must exist exactly when the
    // creation got round the failure.
    if (step.catalogue_name == c.file) {
      EXPECT_TRUE(step.text.ends_with("Result = " + (c.fails ? failure : "0")));
      EXPECT_EQ(std::filesystem::exists(c.file), !c.fails);
    } else if (step.kind == StepKind::kCreateTable ||
               std::string(c.file).ends_with(".NDX")) {
      // An index over a table that failed has no table to be built over.
      EXPECT_TRUE(step.text.ends_with("Result = 0"));
      EXPECT_TRUE(std::filesystem::exists(step.catalogue_name));
    }
  }
  if (!c.fails) {
    // The last letter picks the reader: .NDX ends in X, .DBF does not. Reading the file back shows
    // that the in-place route wrote a well-formed file, not merely one that exists.
    EXPECT_TRUE(c.file[std::string(c.file).size() - 1] == 'X'
                    ? ReadIndex(c.file).ok
                    : ReadTable(c.file).ok);
  }
  // No temporary file is left.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    // Looks through the whole directory, so leftovers of the other files are found as well as
    // those of the failing one.
    EXPECT_EQ(entry.path().filename().string().find(".$"), std::string::npos)
        << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingPartTest,
    ::testing::Values(
        FailingPartCase{"SystemTableWrite", "QELSETUP.DBF", Part::kWrite, true},
        FailingPartCase{"TableCreate", "BUDGET.DBF", Part::kCreate, true},
        FailingPartCase{"TableFlush", "ACCOUNTS.DBF", Part::kFlush, true},
        FailingPartCase{"LastTableFlush", "CHECKS.DBF", Part::kFlush, true},
        FailingPartCase{"TableRename", "LEDGER.DBF", Part::kRename, false},
        FailingPartCase{"FirstIndexWrite", "SUBACCTS.NDX", Part::kWrite, true},
        FailingPartCase{"IndexFlush", "BUDGET.NDX", Part::kFlush, true},
        FailingPartCase{"LastIndexFlush", "CHKBYNUM.NDX", Part::kFlush, true},
        FailingPartCase{"IndexRename", "ACCBYNUM.NDX", Part::kRename, false}),
    [](const ::testing::TestParamInfo<FailingPartCase>& case_info) {
      // The label becomes part of the test's name, so it must be unique in the list and contain no
      // spaces or punctuation.
      return std::string(case_info.param.label);
    });

}  // namespace
}  // namespace datafiles
