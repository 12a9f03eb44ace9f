// A run stopped at any moment: killed outright, or ended by an interrupt,
// SIGTERM or SIGHUP. Every table then holds its live records exactly once
// and in order, no temporary file is left under a real name, and a second
// run leaves every file exactly as an uninterrupted run does.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/catalogue.h"
#include "e2e/e2e_support.h"
#include "support/dbf_builder.h"
#include "support/files.h"
#include "support/table_files.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

using Snapshot = std::map<std::string, Bytes>;
using Clock = std::chrono::steady_clock;

// Starts the utility in dir with -y, its output thrown away.
pid_t StartRun(const fs::path& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl(ACCTSETUP_BINARY, ACCTSETUP_BINARY, "-y", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A directory as a run leaves it, then the six maintained tables refilled
// with `records` records each, one in eight marked deleted.
void Populate(const fs::path& dir, int records) {
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(dir))), 0);
  std::mt19937 rng(42);
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    for (const datafiles::TableSpec& spec : datafiles::kTablesInCreationOrder) {
      if (spec.file_name != row.table_file) continue;
      DbfBuilder table(DbfFields(spec.fields));
      for (int i = 0; i < records; ++i) {
        const char flag = rng() % 8 == 0 ? '*' : ' ';
        table.Add(flag, {std::to_string(rng() % 1000000), "R" + std::to_string(i)});
      }
      ASSERT_TRUE(table.WriteTo((dir / spec.file_name).string()));
    }
  }
}

Snapshot Take(const fs::path& dir) {
  Snapshot files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        ReadFileBytes(entry.path().string());
  }
  return files;
}

void CopyDirectory(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to);
}

// The live records of a table, in order.
std::vector<std::string> LiveRecords(const fs::path& table) {
  std::vector<std::string> live;
  for (const std::string& record : ReadTable(table.string()).records) {
    if (!record.empty() && record[0] != '*') live.push_back(record);
  }
  return live;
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
      EXPECT_EQ(entry.path().string().find(".acctsetup-new"),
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

TEST_F(InterruptTest, EndingSignalsRemoveTheTemporaryFileAndGive128PlusTheSignal) {
  int interrupted = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int part = 1; part <= 4; ++part) {
      SCOPED_TRACE(testing::Message() << "signal " << sig << " at " << part
                                      << "/5 of a run");
      const fs::path dir = work_.path() / "trial";
      CopyDirectory(pristine_, dir);
      const pid_t pid = StartRun(dir);
      std::this_thread::sleep_for(duration_ * part / 5);
      kill(pid, sig);
      const int status = WaitFor(pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) continue;  // it had finished already
      ++interrupted;
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
      ExpectConsistent(dir);
      ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(dir))), 0);
      EXPECT_TRUE(Take(dir) == expected_);
    }
  }
  EXPECT_GT(interrupted, 0);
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
