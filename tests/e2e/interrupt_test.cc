// A run stopped at any moment: killed outright, or ended by an interrupt,
// SIGTERM, SIGHUP or another signal that ends a process by default. Every table then holds its live records exactly once
// and in order, no temporary file is left under a real name, and a second
// run leaves every file exactly as an uninterrupted run does.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/catalogue.h"
#include "platform/ending_signals.h"
#include "platform/exit_status.h"
#include "testing/data_directory.h"
#include "testing/dbf_builder.h"
#include "testing/expected_screens.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/run_command.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/tmux_terminal.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the process catches the signal (its handler is installed);
// false when it ends first or after ten seconds.
bool WaitUntilCatching(pid_t pid, int sig) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  while (Clock::now() < end) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if ((caught >> (sig - 1)) & 1) return true;
    }
    if (!in.eof() && !in.good()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.ok());
    pristine_ = work_.path() / "pristine";
    fs::create_directory(pristine_);
    Populate(pristine_, 50000);
    for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
      live_[std::string(row.table_file)] = LiveRecords(pristine_ / row.table_file);
    }
    const fs::path reference = work_.path() / "reference";
    CopyDirectory(pristine_, reference);
    const auto start = Clock::now();
    ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(reference))), 0);
    duration_ = Clock::now() - start;
    expected_ = Take(reference);
  }

  // Every table holds its live records exactly once and in order, and no
  // temporary file stands beside them.
  void ExpectConsistent(const fs::path& dir) {
    for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
      EXPECT_EQ(LiveRecords(dir / row.table_file),
                live_[std::string(row.table_file)])
          << row.table_file;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".$"),
                std::string::npos)
          << entry.path();
    }
  }

  TempDir work_;
  fs::path pristine_;
  std::map<std::string, std::vector<std::string>> live_;
  Clock::duration duration_{};
  Snapshot expected_;
};

TEST_F(InterruptTest, KilledAtRandomMomentsLosesNothingAndASecondRunFinishes) {
  std::mt19937 rng(7);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      duration_);
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    const fs::path dir = work_.path() / "trial";
    CopyDirectory(pristine_, dir);
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, span.count())(rng));
    const pid_t pid = StartRun(dir);
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    WaitFor(pid);
    // A killed run may leave its temporary file; the tables are whole.
    for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
      EXPECT_EQ(LiveRecords(dir / row.table_file),
                live_[std::string(row.table_file)])
          << row.table_file;
    }
    ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(dir))), 0);
    EXPECT_TRUE(Take(dir) == expected_);
  }
}

// Every signal that ends a process by default, at several moments of a
// run allowed to write core files: the run ends with 128 + the signal's
// number and leaves no file a run does not leave (no temporary file, no
// core file), and a second run completes the job.
// The moments are counted from the program's catching the signal (before
// that, the process is not yet the program); moments that find the run
// finished already (a loaded machine may have made the measured run slow)
// give way to earlier ones.
TEST_F(InterruptTest, EndingSignalsRemoveTheTemporaryFileAndGive128PlusTheSignal) {
  constexpr int kMomentsInTenths[] = {3, 6, 1, 0};
  for (int sig : platform::kEndingSignals) {
    int interrupted = 0;
    for (int tenths : kMomentsInTenths) {
      if (interrupted == 2) break;
      SCOPED_TRACE(testing::Message() << strsignal(sig) << " at " << tenths
                                      << "/10 of a run");
      const fs::path dir = work_.path() / "trial";
      CopyDirectory(pristine_, dir);
      const pid_t pid = StartRun(dir, {"prlimit", "--core=unlimited"});
      ASSERT_TRUE(WaitUntilCatching(pid, sig));
      std::this_thread::sleep_for(duration_ * tenths / 10);
      kill(pid, sig);
      const int status = WaitFor(pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) continue;  // it had finished already
      ++interrupted;
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
      ExpectConsistent(dir);
      for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(expected_.count(entry.path().filename().string()), 1u)
            << entry.path().filename();
      }
      ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(dir))), 0);
      EXPECT_TRUE(Take(dir) == expected_);
    }
    EXPECT_GT(interrupted, 0) << strsignal(sig);
  }
}

// A file-size limit below the packed ledger's size (the ledger here holds
// more records than the other tables, whose files all stay below the
// limit): the copy's write is refused, and the host's SIGXFSZ for it does
// not end the program; the ledger's file already passes the limit, so it
// cannot take its journal either. The pack is done in place with its
// journal in a file beside the ledger, and the run gives the lines and the
// files of a run without the limit. Where the directory takes no new file either (a
// directory the runner may not write), the pack gives ERROR and leaves the
// ledger whole, and a later run without the limit packs it.
TEST_F(InterruptTest, FileSizeLimitBelowACopyPacksInPlaceBesideTheTable) {
  const fs::path dir = work_.path() / "trial";
  CopyDirectory(pristine_, dir);
  DbfBuilder ledger(CatalogueFieldsOf("LEDGER.DBF"));
  std::mt19937 rng(3);
  for (int i = 0; i < 400000; ++i) {
    std::string reference = "L";
    reference += std::to_string(i);
    ledger.Add(rng() % 8 == 0 ? '*' : ' ',
               {std::to_string(rng() % 1000000), reference});
  }
  ASSERT_TRUE(ledger.WriteTo((dir / "LEDGER.DBF").string()));
  const Bytes unpacked = ReadFileBytes((dir / "LEDGER.DBF").string());
  const fs::path read_only = work_.path() / "read-only";
  const fs::path read_only_free = work_.path() / "read-only-free";
  CopyDirectory(dir, read_only);
  CopyDirectory(dir, read_only_free);
  const fs::path free = work_.path() / "free";
  CopyDirectory(dir, free);
  const auto run = [&](const fs::path& in, const std::string& prefix,
                       int status = platform::kExitSuccess) {
    const UtilityRun r = RunUtility({.cwd = in,
                                     .args = {"-y"},
                                     .limit = std::chrono::minutes(10),
                                     .output = Output::kPipe,
                                     .wrapper = ShellWrapper(prefix),
                                     .error = ErrorOutput::kWithOutput});
    EXPECT_EQ(r.exit_code, status) << prefix;
    return r.out;
  };
  const std::string expected = run(free, "");
  EXPECT_EQ(expected.find("ERROR"), std::string::npos);
  const std::uintmax_t limit = fs::file_size(free / "LEDGER.DBF") - 1;
  for (const fs::path& d : {dir, free}) {
    for (const auto& entry : fs::directory_iterator(d)) {
      if (entry.path().filename() != "LEDGER.DBF") {
        ASSERT_LT(entry.file_size(), limit) << entry.path();
      }
    }
  }
  const std::string limited = "prlimit --fsize=" + std::to_string(limit) + " ";
  EXPECT_EQ(run(dir, limited), expected);
  EXPECT_TRUE(Take(dir) == Take(free));

  // The directory and its files: the runner (nobody) may write the files
  // but not the directory.
  if (!RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true")
           .ok()) {
    GTEST_SKIP() << "needs root and setpriv";
  }
  for (const fs::path& d : {read_only, read_only_free}) {
    for (const auto& entry : fs::directory_iterator(d)) {
      ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    }
    fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec |
                           fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  }
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string unlimited_lines = run(read_only_free, nobody);
  EXPECT_EQ(unlimited_lines.find("ERROR"), std::string::npos);
  const std::string packing = "Packing Data File (LEDGER.DBF) ... ";
  std::string error_lines = unlimited_lines;
  ASSERT_NE(error_lines.find(packing + "OK"), std::string::npos);
  error_lines.replace(error_lines.find(packing + "OK"), packing.size() + 2,
                      packing + "ERROR");
  // Standard error (merged here) ends with the failed step.
  EXPECT_EQ(run(read_only, limited + nobody, platform::kExitStepFailed),
            error_lines +
                "acctsetup: .: failed: LEDGER.DBF packing (result 5); see "
                "acctsetup --check -C .\n");
  EXPECT_TRUE(ReadFileBytes((read_only / "LEDGER.DBF").string()) == unpacked);
  Snapshot after = Take(read_only), made = Take(read_only_free);
  // The index was rebuilt over the unpacked ledger.
  after.erase("LEDGER.DBF");
  after.erase("LEGBYNUM.NDX");
  made.erase("LEDGER.DBF");
  made.erase("LEGBYNUM.NDX");
  EXPECT_TRUE(after == made);
  EXPECT_EQ(run(read_only, nobody), unlimited_lines);
  EXPECT_TRUE(Take(read_only) == Take(read_only_free));
}

TEST_F(InterruptTest, CtrlCInATerminalShowsTheCursorAndGives130) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const fs::path dir = work_.path() / "trial";
  CopyDirectory(pristine_, dir);
  TmuxTerminal terminal(80, 25, dir);
  ASSERT_TRUE(terminal.WaitForIntroduction());
  terminal.SendKey("x");
  std::this_thread::sleep_for(duration_ / 4);
  terminal.SendKey("C-c");
  ASSERT_TRUE(TmuxTerminal::WaitUntil(
      [&] { return terminal.ExitCode().has_value(); }));
  const int code = *terminal.ExitCode();
  if (code == 0) GTEST_SKIP() << "the run ended before the interrupt";
  EXPECT_EQ(code, 130);
  EXPECT_EQ(terminal.CursorVisible(), true);
  EXPECT_TRUE(terminal.TerminalFlag("icanon"));
  EXPECT_TRUE(terminal.TerminalFlag("echo"));
  ExpectConsistent(dir);
}

}  // namespace
}  // namespace testing_support
