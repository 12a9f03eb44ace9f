// Files in use are left alone: a table or index that another program holds
// open across a run is neither packed, rebuilt nor written (its lines say
// ERROR, standard error names it), and a program that opens a table while
// the run works on it finds either the untouched old file or the complete
// new one; what it appends afterwards is in the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_status.h"
#include "tables/host_features.h"
#include "testing/data_directory.h"
#include "testing/expected_screens.h"
#include "testing/lines.h"
#include "testing/run_helpers.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

constexpr const char* kNoLeases =
    "this build takes no leases (tables/host_features.h)";

std::string InUseLine(const std::string& file) {
  return "acctsetup: " + file +
         " is in use by another program; close it and run acctsetup again\n";
}

// The line standard error ends with after a run in the current directory
// whose steps failed (its output not a terminal).
std::string FailedLine(const std::string& steps) {
  return "acctsetup: .: failed: " + steps +
         "; see acctsetup --check -C .\n";
}

// The ledger record the other program appends.
std::string AppendedRecord() {
  return DbfBuilder(CatalogueFieldsOf("LEDGER.DBF"))
      .Record(' ', {"999999", "777777", "4", "C", "APPENDED LATER"});
}

// Appends `record` to the table open on fd as a dBASE program does: the
// record over the end byte at the slot after the last, an end byte after
// it, then the raised count in the header. True when every write went in.
bool AppendThrough(int fd, const std::string& record) {
  std::string header(12, '\0');
  if (pread(fd, header.data(), header.size(), 0) !=
      static_cast<ssize_t>(header.size())) {
    return false;
  }
  const std::uint32_t count = GetLe32(header, 4);
  const std::uint32_t header_length = GetLe16(header, 8);
  const std::uint32_t record_length = GetLe16(header, 10);
  if (record.size() != record_length) return false;
  const off_t at = static_cast<off_t>(header_length) +
                   static_cast<off_t>(count) * record_length;
  const std::string tail = record + '\x1A';
  const std::uint32_t raised = count + 1;
  const std::uint8_t count_bytes[4] = {
      static_cast<std::uint8_t>(raised), static_cast<std::uint8_t>(raised >> 8),
      static_cast<std::uint8_t>(raised >> 16),
      static_cast<std::uint8_t>(raised >> 24)};
  return pwrite(fd, tail.data(), tail.size(), at) ==
             static_cast<ssize_t>(tail.size()) &&
         pwrite(fd, count_bytes, 4, 4) == 4;
}

// Another program: a child process that opens `path` with `flags` when told
// to (the open may wait while the run holds the file), reports what it then
// sees through its descriptor, and appends a record when told to.
class OtherProgram {
 public:
  OtherProgram(const fs::path& path, int flags) {
    if (pipe(commands_) != 0 || pipe(reports_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(commands_[1]);
      close(reports_[0]);
      char command = 0;
      if (read(commands_[0], &command, 1) != 1) _exit(1);
      const int fd = open(path.c_str(), flags | O_CLOEXEC);
      std::string seen;
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0) {
        seen.resize(static_cast<std::size_t>(st.st_size));
        if (pread(fd, seen.data(), seen.size(), 0) !=
            static_cast<ssize_t>(seen.size())) {
          seen = "unreadable";
        }
      }
      Report(fd >= 0 ? 'o' : 'f', std::hash<std::string>{}(seen));
      if (read(commands_[0], &command, 1) != 1) _exit(1);
      const bool appended = command == 'a' && AppendThrough(fd, AppendedRecord());
      Report(appended ? 'a' : 'n', 0);
      // Held open until told to go.
      if (read(commands_[0], &command, 1) < 0) _exit(1);
      _exit(0);
    }
    close(commands_[0]);
    close(reports_[1]);
  }
  ~OtherProgram() {
    if (pid_ > 0) {
      close(commands_[1]);
      WaitFor(pid_);
    }
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Opens the file and waits until the open returned; true when it did.
  // *seen receives a hash of the file's bytes as the program saw them.
  bool Open(std::size_t* seen) {
    return Tell('o') && Heard('o', seen);
  }
  // Appends the ledger record; true when it went in.
  bool Append() {
    std::size_t ignored = 0;
    return Tell('a') && Heard('a', &ignored);
  }

 private:
  void Report(char what, std::size_t value) {
    char message[1 + sizeof value];
    message[0] = what;
    std::memcpy(message + 1, &value, sizeof value);
    (void)!write(reports_[1], message, sizeof message);
  }
  bool Tell(char command) { return write(commands_[1], &command, 1) == 1; }
  bool Heard(char expected, std::size_t* value) {
    char message[1 + sizeof(std::size_t)];
    std::size_t got = 0;
    while (got < sizeof message) {
      const ssize_t n = read(reports_[0], message + got, sizeof message - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    std::memcpy(value, message + 1, sizeof *value);
    return message[0] == expected;
  }

  pid_t pid_ = -1;
  int commands_[2] = {-1, -1};
  int reports_[2] = {-1, -1};
};

// The whole file in large reads (a large table byte by byte would take
// minutes in a sanitizer build).
std::string ReadWhole(const fs::path& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  if (pread(fd, bytes.data(), bytes.size(), 0) !=
      static_cast<ssize_t>(bytes.size())) {
    bytes.clear();
  }
  close(fd);
  return bytes;
}

std::size_t HashOf(const fs::path& path) {
  return std::hash<std::string>{}(ReadWhole(path));
}

struct HeldCase {
  std::string name;
  std::string file;  // the file the other program holds
  int flags;
  Lines ledger_outcomes;
  std::string failed;  // the failed steps, as standard error names them
};

class HeldAcrossARunTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldAcrossARunTest, IsLeftAloneAndNothingItAppendsIsLost) {
  if (!ACCTSETUP_HAVE_LEASES) GTEST_SKIP() << kNoLeases;
  const HeldCase& c = GetParam();
  TempDir work;
  Populate(work.path(), 300);
  const fs::path held = work.path() / c.file;
  const Bytes held_before = ReadFileBytes(held.string());
  const std::vector<std::string> ledger_live =
      LiveRecords(work.path() / "LEDGER.DBF");

  OtherProgram other(held, c.flags);
  std::size_t seen = 0;
  ASSERT_TRUE(other.Open(&seen));
  const UtilityRun run =
      RunUtility({.cwd = work.path(), .args = {"-y"}, .limit = std::chrono::seconds(60)});
  // Each case leaves the held file alone with an ERROR.
  EXPECT_EQ(run.exit_code, platform::kExitStepFailed);
  EXPECT_EQ(run.out,
            JoinLines(Concat({Introduction(), CreationOfNothing(),
                              MaintenanceScreen("LEDGER.DBF",
                                                c.ledger_outcomes)})));
  EXPECT_EQ(run.err, InUseLine(c.file) + FailedLine(c.failed));
  // Not a byte of the held file changed, and it is still the file of that
  // name.
  EXPECT_EQ(ReadFileBytes(held.string()), held_before);
  // Every other table was packed: no record marked deleted is left.
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    if (row.table_file == c.file) continue;
    for (const std::string& record :
         ReadTable((work.path() / row.table_file).string()).records) {
      EXPECT_NE(record.front(), '*') << row.table_file;
    }
  }
  // The ledger's live records are all there, whether or not it was packed.
  EXPECT_EQ(LiveRecords(work.path() / "LEDGER.DBF"), ledger_live);

  if (c.file == "LEDGER.DBF" && (c.flags & O_ACCMODE) == O_RDWR) {
    // The program appends after the run: the record is in the file.
    ASSERT_TRUE(other.Append());
    std::vector<std::string> expected = ledger_live;
    expected.push_back(AppendedRecord());
    EXPECT_EQ(LiveRecords(work.path() / "LEDGER.DBF"), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeldAcrossARunTest,
    ::testing::Values(
        HeldCase{"LedgerForWriting", "LEDGER.DBF", O_RDWR,
                 {"OK", "ERROR", "ERROR", "OK"},
                 "LEDGER.DBF packing (result 11), LEGBYNUM.NDX indexing "
                 "(result 11)"},
        HeldCase{"LedgerForReading", "LEDGER.DBF", O_RDONLY,
                 {"OK", "ERROR", "ERROR", "OK"},
                 "LEDGER.DBF packing (result 11), LEGBYNUM.NDX indexing "
                 "(result 11)"},
        HeldCase{"LedgerIndex", "LEGBYNUM.NDX", O_RDWR,
                 {"OK", "OK", "ERROR", "OK"},
                 "LEGBYNUM.NDX indexing (result 11)"}),
    [](const ::testing::TestParamInfo<HeldCase>& held) {
      return held.param.name;
    });

// A run in the background with its screen in a file.
class BackgroundRun {
 public:
  explicit BackgroundRun(const fs::path& dir)
      : null_fd_(open("/dev/null", O_RDONLY)),
        run_({.cwd = dir,
              .args = {"-y"},
              .stdin_fd = null_fd_,
              .limit = std::chrono::minutes(10)}) {}
  ~BackgroundRun() {
    if (null_fd_ >= 0) close(null_fd_);
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // True once the screen shows `text`.
  bool WaitForText(const std::string& text) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (Out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Waits for the end; the exit status, -1 when it did not exit.
  int Wait() { return run_.Wait().exit_code; }
  std::string Out() const { return run_.OutSoFar(); }
  std::string Err() const { return run_.ErrSoFar(); }

 private:
  int null_fd_;
  StartedUtility run_;
};

// Writes a ledger of `records` records, one in eight marked deleted.
bool WriteLargeLedger(const fs::path& path, std::uint32_t records) {
  const DbfBuilder table(CatalogueFieldsOf("LEDGER.DBF"));
  Bytes bytes = table.HeaderBytes(records);
  bytes.reserve(bytes.size() + std::size_t{records} * table.record_length() + 1);
  // One record, its two six-digit numbers and its flag changed per record.
  const std::string model =
      table.Record(' ', {"100000", "100000", "1", "C", "LARGE"});
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), model.begin(), model.end());
    bytes[at] = i % 8 == 3 ? '*' : ' ';
    std::uint32_t number = 100000 + (i * 7919u) % 900000;
    for (std::size_t digit = 6; digit > 0; --digit, number /= 10) {
      const auto c = static_cast<std::uint8_t>('0' + number % 10);
      bytes[at + digit] = c;
      bytes[at + 6 + digit] = c;
    }
  }
  bytes.push_back(0x1A);
  return WriteFileBytes(path.string(), bytes);
}

// The records of a table not marked deleted, in order, end to end; and the
// count its header states.
struct LiveView {
  std::string records;
  std::uint32_t count = 0;
};

LiveView ViewOf(const fs::path& table) {
  LiveView view;
  const std::string bytes = ReadWhole(table);
  if (bytes.size() < 12) return view;
  view.count = GetLe32(bytes, 4);
  const std::size_t header_length = GetLe16(bytes, 8);
  const std::size_t record_length = GetLe16(bytes, 10);
  for (std::size_t i = 0; i < view.count; ++i) {
    const std::size_t at = header_length + i * record_length;
    if (at + record_length > bytes.size()) break;
    if (bytes[at] != '*') view.records.append(bytes, at, record_length);
  }
  return view;
}

TEST(OpenedDuringARunTest, FindsTheOldOrTheWholeNewLedgerAndKeepsItsAppend) {
  if (!ACCTSETUP_HAVE_LEASES) GTEST_SKIP() << kNoLeases;
  TempDir work;
  const fs::path dir = work.path() / "data";
  const fs::path reference = work.path() / "reference";
  fs::create_directory(dir);
  Populate(dir, 50);
  constexpr std::uint32_t kRecords = 3000000;
  ASSERT_TRUE(WriteLargeLedger(dir / "LEDGER.DBF", kRecords));
  // What a run that no one disturbs makes of it.
  CopyDirectory(dir, reference);
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(reference))), 0);
  const std::size_t old_file = HashOf(dir / "LEDGER.DBF");
  const std::size_t packed_file = HashOf(reference / "LEDGER.DBF");
  ASSERT_NE(old_file, packed_file);

  OtherProgram other(dir / "LEDGER.DBF", O_RDWR);
  BackgroundRun run(dir);
  ASSERT_TRUE(run.WaitForText("Packing Data File (LEDGER.DBF) ... "));
  // The pack has begun; the other program opens the ledger now, and its
  // open waits for the run to let go of it.
  std::size_t seen = 0;
  ASSERT_TRUE(other.Open(&seen));
  ASSERT_TRUE(other.Append());
  const int status = run.Wait();

  const std::string out = run.Out();
  // The status says whether the screen shows a failed step.
  EXPECT_EQ(status, StatusForScreen(out)) << out;
  const LiveView after = ViewOf(dir / "LEDGER.DBF");
  if (seen == old_file) {
    // The run left the ledger to the other program: its records marked
    // deleted are still there, and one more.
    EXPECT_NE(out.find("Packing Data File (LEDGER.DBF) ... ERROR"),
              std::string::npos);
    EXPECT_EQ(status, platform::kExitStepFailed);
    EXPECT_EQ(run.Err(),
              InUseLine("LEDGER.DBF") +
                  FailedLine("LEDGER.DBF packing (result 11), LEGBYNUM.NDX "
                             "indexing (result 11)"));
    EXPECT_EQ(after.count, kRecords + 1);
  } else {
    // The run finished the pack before the open returned: the other
    // program opened the whole packed file.
    ASSERT_EQ(seen, packed_file) << "the other program saw a half-done file";
    EXPECT_NE(out.find("Packing Data File (LEDGER.DBF) ... OK"),
              std::string::npos);
    EXPECT_EQ(after.count, ViewOf(reference / "LEDGER.DBF").count + 1);
  }
  // Every live record, in order, and the appended one after them.
  const std::string expected =
      ViewOf(reference / "LEDGER.DBF").records + AppendedRecord();
  EXPECT_TRUE(after.records == expected);
  std::printf("the run %s\n", seen == old_file ? "left the ledger alone"
                                                : "packed it first");
}

}  // namespace
}  // namespace testing_support
