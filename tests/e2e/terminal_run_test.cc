// The utility in a real terminal at 80 x 25 and 80 x 60: the introduction,
// the key, and the screen it leaves.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include "platform/ending_signals.h"
#include "testing/expected_screens.h"
#include "testing/lines.h"
#include "testing/temp_dir.h"
#include "testing/tmux_terminal.h"

namespace testing_support {
namespace {

struct TerminalCase {
  int rows;
  const char* key;  // as tmux names it
};

std::string Name(const ::testing::TestParamInfo<TerminalCase>& info) {
  std::string key = info.param.key;
  for (char& c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return "Rows" + std::to_string(info.param.rows) + "_" + key;
}

class TerminalRunTest : public ::testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

// What the screen shows after the whole run in a fresh directory: the
// maintenance screen from the top of a tall terminal, or its last rows on a
// short one (the screen scrolls); the cursor on the row below the last line.
void ExpectMaintenanceScreen(const TmuxTerminal& terminal, int rows) {
  const Lines block = MaintenanceScreen();
  const int shown = static_cast<int>(block.size());
  Lines expected(static_cast<std::size_t>(rows));
  std::pair<int, int> cursor;
  if (shown < rows) {
    std::copy(block.begin(), block.end(), expected.begin());
    cursor = {0, shown};
  } else {
    // The last row holds the cursor; the rows above, the block's end.
    std::copy(block.end() - (rows - 1), block.end(), expected.begin());
    cursor = {0, rows - 1};
  }
  EXPECT_EQ(JoinLines(terminal.Screen()), JoinLines(expected));
  EXPECT_EQ(terminal.Cursor(), cursor);
}

TEST_P(TerminalRunTest, AnyOtherKeyRunsEverythingToTheMaintenanceScreen) {
  const TerminalCase c = GetParam();
  TempDir work;
  TmuxTerminal terminal(80, c.rows, work.path());
  ASSERT_TRUE(terminal.WaitForKeyWait()) << JoinLines(terminal.Screen());
  // Nothing is created before the key.
  EXPECT_TRUE(work.Names().empty());
  Lines intro_screen = Introduction();
  intro_screen.resize(static_cast<std::size_t>(c.rows));
  EXPECT_EQ(JoinLines(terminal.Screen()), JoinLines(intro_screen));

  terminal.SendKey(c.key);
  ASSERT_TRUE(terminal.WaitForExit()) << JoinLines(terminal.Screen());
  EXPECT_EQ(terminal.ExitCode(), 0);
  ExpectMaintenanceScreen(terminal, c.rows);
  EXPECT_EQ(work.Names(), AllFileNames());
  // The terminal is back in its own mode.
  EXPECT_TRUE(terminal.TerminalFlag("icanon"));
  EXPECT_TRUE(terminal.TerminalFlag("echo"));
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalRunTest,
                         ::testing::Values(TerminalCase{25, "a"},
                                           TerminalCase{25, "Enter"},
                                           TerminalCase{25, "F1"},
                                           TerminalCase{60, "a"},
                                           TerminalCase{60, "Enter"},
                                           TerminalCase{60, "F1"}),
                         Name);

class TerminalEndTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_P(TerminalEndTest, EscLeavesABlankScreenAndTouchesNothing) {
  const int rows = GetParam();
  TempDir work;
  TmuxTerminal terminal(80, rows, work.path());
  ASSERT_TRUE(terminal.WaitForKeyWait()) << JoinLines(terminal.Screen());
  terminal.SendKey("Escape");
  ASSERT_TRUE(terminal.WaitForExit()) << JoinLines(terminal.Screen());
  EXPECT_EQ(terminal.ExitCode(), 0);
  EXPECT_EQ(JoinLines(terminal.Screen()),
            JoinLines(Lines(static_cast<std::size_t>(rows))));
  EXPECT_EQ(terminal.Cursor(), std::make_pair(0, 0));
  EXPECT_TRUE(work.Names().empty());
  EXPECT_TRUE(terminal.TerminalFlag("icanon"));
  EXPECT_TRUE(terminal.TerminalFlag("echo"));
}

// Ctrl+C at the wait is the interrupt: exit code 130, nothing created, and
// the terminal back in its own mode (a program killed by the signal would
// have left it raw).
TEST_P(TerminalEndTest, CtrlCEndsWith130AndTouchesNothing) {
  const int rows = GetParam();
  TempDir work;
  TmuxTerminal terminal(80, rows, work.path());
  ASSERT_TRUE(terminal.WaitForKeyWait()) << JoinLines(terminal.Screen());
  terminal.SendKey("C-c");
  ASSERT_TRUE(terminal.WaitForExit()) << JoinLines(terminal.Screen());
  EXPECT_EQ(terminal.ExitCode(), 130);
  EXPECT_TRUE(work.Names().empty());
  EXPECT_TRUE(terminal.TerminalFlag("icanon"));
  EXPECT_TRUE(terminal.TerminalFlag("echo"));
}

// Every other signal that ends a process by default, sent to the utility
// at the wait: the terminal is back in its own mode, the exit code is 128 +
// the signal's number, and nothing is created (not even a core file, which
// the terminal's shell allows).
TEST(TerminalSignalTest, EndingSignalAtTheWaitRestoresTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (int sig : platform::kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    TempDir work;
    TmuxTerminal terminal(80, 25, work.path());
    ASSERT_TRUE(terminal.WaitForKeyWait()) << JoinLines(terminal.Screen());
    const pid_t utility = terminal.UtilityPid();
    ASSERT_GT(utility, 0);
    ASSERT_EQ(kill(utility, sig), 0);
    ASSERT_TRUE(terminal.WaitForExit()) << JoinLines(terminal.Screen());
    EXPECT_EQ(terminal.ExitCode(), 128 + sig);
    EXPECT_TRUE(work.Names().empty());
    EXPECT_EQ(terminal.CursorVisible(), true);
    EXPECT_TRUE(terminal.TerminalFlag("icanon"));
    EXPECT_TRUE(terminal.TerminalFlag("echo"));
  }
}

// Terminal types without a usable description: unset, empty, unknown to the
// system, and a placeholder type get the ANSI sequences, so Esc leaves the
// screen blank with the cursor at the top left; a dumb terminal is blanked
// with empty lines, which leave the cursor on the bottom row.
TEST(TerminalTypeTest, EscLeavesABlankScreenOnAnyTerminalType) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* term;  // nullptr: TERM unset
    std::pair<int, int> cursor;
  };
  constexpr int kRows = 25;
  for (const Case& c : {Case{nullptr, {0, 0}}, Case{"", {0, 0}},
                       Case{"no-such-terminal-type", {0, 0}},
                       Case{"unknown", {0, 0}},
                       Case{"dumb", {0, kRows - 1}}}) {
    const std::string name = c.term == nullptr ? "(unset)" : c.term;
    TempDir work;
    TmuxTerminal terminal(80, kRows, work.path(), c.term);
    // The introduction stands alone on the screen, at the top or (dumb,
    // after the empty lines) at the bottom.
    ASSERT_TRUE(TmuxTerminal::WaitUntil([&] {
      const Lines screen = terminal.Screen();
      const auto first = std::find_if(
          screen.begin(), screen.end(),
          [](const std::string& line) { return !line.empty(); });
      Lines expected(static_cast<std::size_t>(first - screen.begin()));
      const Lines intro = Introduction();
      expected.insert(expected.end(), intro.begin(), intro.end());
      expected.resize(screen.size());
      return screen == expected && terminal.TerminalFlag("-icanon");
    })) << name << "\n" << JoinLines(terminal.Screen());
    terminal.SendKey("Escape");
    ASSERT_TRUE(terminal.WaitForExit()) << name;
    EXPECT_EQ(terminal.ExitCode(), 0) << name;
    EXPECT_EQ(JoinLines(terminal.Screen()),
              JoinLines(Lines(static_cast<std::size_t>(kRows))))
        << name;
    EXPECT_EQ(terminal.Cursor(), c.cursor) << name;
    EXPECT_TRUE(work.Names().empty()) << name;
  }
}

std::string RowsName(const ::testing::TestParamInfo<int>& info) {
  return "Rows" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalEndTest, ::testing::Values(25, 60),
                         RowsName);

}  // namespace
}  // namespace testing_support
