// The command line of the real program: help, version, the data directory,
// the run without the key wait, and arguments it refuses.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_screens.h"
#include "testing/lines.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// Help and version: on standard output, exit 0, no wait (standard input
// stays open and silent), nothing created.
struct InfoCase {
  const char* name;
  std::vector<std::string> args;
  std::string starts_with;
};

class InfoOptionTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoOptionTest, PrintsAndEndsWithNothingTouched) {
  TempDir work;
  const UtilityRun run =
      RunUtility({.cwd = work.path(), .args = GetParam().args, .limit = 10s});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind(GetParam().starts_with, 0), 0u) << run.out;
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(work.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, InfoOptionTest,
    ::testing::Values(InfoCase{"ShortHelp", {"-h"}, "Usage: acctsetup"},
                      InfoCase{"LongHelp", {"--help"}, "Usage: acctsetup"},
                      InfoCase{"HelpWithDirectory",
                               {"--help", "-C", "/nonexistent"},
                               "Usage: acctsetup"},
                      InfoCase{"ShortVersion", {"-V"}, "acctsetup 1."},
                      InfoCase{"LongVersion", {"--version"}, "acctsetup 1."}),
    [](const ::testing::TestParamInfo<InfoCase>& p) {
      return std::string(p.param.name);
    });

// GNU form: the name and version alone on the first line, then the
// copyright, the licence and no warranty.
TEST(InfoOptionTest, VersionFirstLineIsNameAndVersion) {
  TempDir work;
  const UtilityRun run = RunUtility({.cwd = work.path(), .args = {"-V"}});
  const std::string first = run.out.substr(0, run.out.find('\n'));
  EXPECT_EQ(first.rfind("acctsetup 1.", 0), 0u) << run.out;
  EXPECT_EQ(first.find(' ', 10), std::string::npos) << first;
  EXPECT_NE(run.out.find("\nCopyright (c) "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("NO WARRANTY"), std::string::npos) << run.out;
}

// Anything else: a short usage on standard error, exit 2, no wait, nothing
// written to standard output or the directory.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  std::string said;
};

class RefusedArgumentTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedArgumentTest, ShortUsageOnStandardErrorAndExit2) {
  TempDir work;
  const UtilityRun run =
      RunUtility({.cwd = work.path(), .args = GetParam().args, .limit = 10s});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("acctsetup: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Usage: acctsetup"), std::string::npos) << run.err;
  EXPECT_TRUE(work.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArgumentTest,
    ::testing::Values(
        RefusedCase{"UnknownShort", {"-x"}, "'-x'"},
        RefusedCase{"UnknownLong", {"--frobnicate"}, "'--frobnicate'"},
        RefusedCase{"BadWait", {"--wait=soon"}, "'soon'"},
        RefusedCase{"MissingDirectory", {"-C"}, "'-C' needs an argument"},
        RefusedCase{"EmptyOperand", {"-y", ""}, "empty"},
        RefusedCase{"HelpWithUnknown", {"--help", "-x"}, "'-x'"}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) {
      return std::string(p.param.name);
    });

// -C: the run works in the given directory and leaves the current one
// alone; its screen is the usual one.
TEST(DirectoryOptionTest, RunWorksInTheGivenDirectory) {
  TempDir here, data;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", data.path().string()},
        std::vector<std::string>{"--directory=" + data.path().string()}}) {
    const UtilityRun run =
        RunUtility({.cwd = here.path(), .args = args, .input = "\n"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(data.Names(), AllFileNames());
    EXPECT_TRUE(here.Names().empty());
    EXPECT_EQ(run.err, "");
  }
}

// -C: the directory is the one named when the program started; renamed
// while the program waits for the key, and another made under its name,
// it still gets the run's files, and the new one nothing.
// Whether process pid holds a whole-file lock (flock), as /proc/locks
// lists them: "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF".
bool HoldsAFileLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access;
    long holder = -1;
    if (fields >> number >> kind >> advisory >> access >> holder &&
        kind == "FLOCK" && holder == pid) {
      return true;
    }
  }
  return false;
}

TEST(DirectoryOptionTest, ADirectoryRenamedMeanwhileKeepsTheRun) {
  TempDir here, root;
  const fs::path named = root.path() / "DATA";
  const fs::path moved = root.path() / "MOVED";
  ASSERT_TRUE(fs::create_directory(named));
  StartedUtility run({.cwd = here.path(),
                      .args = {"-C", named.string()},
                      .output = Output::kNull,
                      .error = ErrorOutput::kNull});
  ASSERT_GT(run.pid(), 0);
  // The run holds the directory's lock once it has opened the directory.
  // Seen in the host's list of locks, not by taking one: a lock the test
  // took, even for a moment, could make the run find the directory held.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!HoldsAFileLock(run.pid())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(rename(named.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(fs::create_directory(named));
  run.WriteInput("\n");
  run.CloseInput();
  const UtilityRun ran = run.Wait();
  EXPECT_EQ(ran.exit_code, 0) << ran.status;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(moved)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, AllFileNames());
  EXPECT_TRUE(fs::is_empty(named));
  EXPECT_TRUE(here.Names().empty());
}

// A directory that is not one: a clear message, exit 2, nothing created,
// neither there nor in the current directory, and no wait.
TEST(DirectoryOptionTest, NotADirectoryIsRefusedWithNothingCreated) {
  TempDir here;
  std::ofstream(here.path() / "plain") << "x";
  struct Case {
    std::string dir;
    std::string said;
  };
  for (const Case& c :
       {Case{(here.path() / "missing").string(), "No such file or directory"},
        Case{(here.path() / "plain").string(), "Not a directory"},
        Case{(here.path() / "plain" / "below").string(), "Not a directory"}}) {
    const UtilityRun run = RunUtility(
        {.cwd = here.path(), .args = {"-C", c.dir}, .limit = 10s});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 2) << c.dir;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "acctsetup: " + c.dir + ": " + c.said + "\n");
    EXPECT_EQ(here.Names(), std::vector<std::string>{"plain"});
  }
}

// -y: the run goes on without a key, while standard input stays open and
// silent; the screen is the usual one.
TEST(YesOptionTest, RunsWithoutWaitingForAKey) {
  TempDir work;
  for (const char* yes : {"-y", "--yes"}) {
    const UtilityRun run =
        RunUtility({.cwd = work.path(), .args = {yes}, .limit = 20s});
    EXPECT_FALSE(run.timed_out) << yes;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(work.Names(), AllFileNames());
  }
  // The second run found every file.
  const UtilityRun again = RunUtility({.cwd = work.path(), .args = {"-y"}});
  EXPECT_EQ(again.out, JoinLines(Concat({Introduction(), CreationOfNothing(),
                                         MaintenanceScreen()})));
}

// The MONITOR byte of the new company record: record 1 of QELSETUP.DBF
// starts after a 353-byte header, and MONITOR after the flag and five
// fields of 40, 40, 40, 40 and 12 bytes.
char MonitorOfNewCompanyRecord(const fs::path& dir) {
  const std::string table = AsText(ReadFileBytes((dir / "QELSETUP.DBF").string()));
  constexpr std::size_t kAt = 353 + 1 + 40 * 4 + 12;
  return table.size() > kAt ? table[kAt] : '?';
}

// Without a terminal (cron, a pipe), the display counts as colour, also
// where the terminal type names a monochrome one.
TEST(NoTerminalTest, NewCompanyRecordGetsColour) {
  for (const char* term : {"xterm-mono", "vt100", ""}) {
    TempDir work;
    const UtilityRun run = RunUtility({.cwd = work.path(),
                                       .args = {"-y"},
                                       .env = {{"TERM", term}}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(MonitorOfNewCompanyRecord(work.path()), 'C') << term;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  }
}

// Screen output into a file with the keyboard a terminal: standard error
// says that a key is awaited, and the key goes on with the run.
TEST(NoTerminalTest, RedirectedScreenAnnouncesTheKeyWait) {
  TempDir work;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The key is there before the wait; it is read only after the note.
  ASSERT_EQ(write(master, "a", 1), 1);
  const UtilityRun run = RunUtility({.cwd = work.path(),
                                     .stdin_fd = slave,
                                     .env = {{"TERM", "xterm-256color"}},
                                     .limit = 20s});
  close(slave);
  close(master);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("press a key"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, JoinLines(Concat({Introduction(), CreationOfEverything(),
                                       MaintenanceScreen()})));
  EXPECT_EQ(work.Names(), AllFileNames());
}

}  // namespace
}  // namespace testing_support
