// The terminal host's control sequences carried out through a console's
// calls, on a fake console: a buffer taller and wider than its window, the
// window scrolled down, as a Windows console keeps one.

#include "platform/console_sequences.h"

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr int kColumns = 100;  // the buffer's; the window shows 0..79
constexpr int kRows = 60;      // the buffer's; the window shows 30..54
constexpr int kTop = 30;
constexpr std::uint16_t kOld = 0x07;
constexpr std::uint16_t kNow = 0x1E;

class FakeConsole final : public ConsoleCalls {
 public:
  FakeConsole()
      : cells_(kColumns * kRows, '.'), colours_(kColumns * kRows, kOld) {
    state_.window_left = 0;
    state_.window_top = kTop;
    state_.window_right = 79;
    state_.window_bottom = kTop + 24;
    state_.buffer_columns = kColumns;
    state_.cursor_column = 0;
    state_.cursor_row = kTop;
    state_.attributes = kNow;
  }

  // Text as a console with processed output takes it: a line feed starts
  // the next row at its first column.
  int WriteText(std::string_view text) override {
    written_.emplace_back(text);
    if (text_error_ != 0) return text_error_;
    for (char c : text) {
      if (c == '\n') {
        state_.cursor_column = 0;
        ++state_.cursor_row;
      } else if (c == '\r') {
        state_.cursor_column = 0;
      } else if (c == '\b') {
        if (state_.cursor_column > 0) --state_.cursor_column;
      } else {
        const int at = state_.cursor_row * kColumns + state_.cursor_column;
        cells_[static_cast<std::size_t>(at)] = c;
        colours_[static_cast<std::size_t>(at)] = state_.attributes;
        if (++state_.cursor_column == kColumns) {
          state_.cursor_column = 0;
          ++state_.cursor_row;
        }
      }
    }
    return 0;
  }

  bool State(ConsoleState* state) override {
    if (calls_fail_) return false;
    *state = state_;
    return true;
  }

  bool MoveCursor(int column, int row) override {
    if (calls_fail_) return false;
    state_.cursor_column = column;
    state_.cursor_row = row;
    return true;
  }

  bool Erase(int column, int row, int count,
             std::uint16_t attributes) override {
    if (calls_fail_) return false;
    for (int at = row * kColumns + column;
         count > 0 && at < kColumns * kRows; ++at, --count) {
      cells_[static_cast<std::size_t>(at)] = ' ';
      colours_[static_cast<std::size_t>(at)] = attributes;
    }
    return true;
  }

  bool ShowCursor(bool visible) override {
    if (calls_fail_) return false;
    visible_ = visible;
    return true;
  }

  // The buffer's row, its last '.' cells (never written) left off.
  std::string Row(int row) const {
    std::string text = cells_.substr(static_cast<std::size_t>(row * kColumns),
                                     kColumns);
    return text.substr(0, text.find_last_not_of('.') + 1);
  }
  std::uint16_t Colour(int column, int row) const {
    return colours_[static_cast<std::size_t>(row * kColumns + column)];
  }

  ConsoleState state_;
  std::string cells_;
  std::vector<std::uint16_t> colours_;
  std::vector<std::string> written_;
  bool visible_ = true;
  int text_error_ = 0;
  bool calls_fail_ = false;
};

struct Case {
  const char* name;
  std::string bytes;
  int row;               // a buffer row to look at
  std::string expected;  // that row, as Row gives it
  int cursor_column;
  int cursor_row;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ConsoleSequencesTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConsoleSequencesTest, CarriesOutTheSequences) {
  FakeConsole console;
  ASSERT_EQ(WriteThroughConsole(console, GetParam().bytes), 0);
  EXPECT_EQ(console.Row(GetParam().row), GetParam().expected);
  EXPECT_EQ(console.state_.cursor_column, GetParam().cursor_column);
  EXPECT_EQ(console.state_.cursor_row, GetParam().cursor_row);
}

const std::string kSpaces(kColumns, ' ');

INSTANTIATE_TEST_SUITE_P(
    Sequences, ConsoleSequencesTest,
    ::testing::Values(
        // Rows and columns count from the window's top, 1-based.
        Case{"Address", "\x1b[3;5HX", kTop + 2, "....X", 5, kTop + 2},
        Case{"AddressHome", "\x1b[HA", kTop, "A", 1, kTop},
        Case{"AddressZeroIsOne", "\x1b[0;0HB", kTop, "B", 1, kTop},
        Case{"AddressColumnOnly", "\x1b[;7HC", kTop, "......C", 7, kTop},
        Case{"AddressPastTheWindowStopsAtItsEdge", "\x1b[99;200HZ",
             kTop + 24, std::string(79, '.') + "Z", 80, kTop + 24},
        // The text between sequences keeps its place and order.
        Case{"TextAroundSequences", "one\x1b[2;1Htwo\nthree", kTop + 1, "two",
             5, kTop + 2},
        // To the end of the buffer's row, past the window's right edge.
        Case{"EraseToTheEndOfTheRow", "abcdefgh\x1b[1;4H\x1b[K", kTop,
             "abc" + kSpaces.substr(3), 3, kTop},
        Case{"EraseWindowKeepsTheCursor", "\x1b[5;9H\x1b[2J", kTop + 4,
             kSpaces, 8, kTop + 4},
        // The host's clear: the cursor home, then the window erased.
        Case{"HostsClear", "\x1b[4;2Hx\x1b[H\x1b[2J", kTop + 3, kSpaces, 0,
             kTop},
        // Sequences the console has no call for are dropped whole.
        Case{"OthersDropped", "a\x1b[1mb\x1b(Bc\x1b[?1049hd\x1b[1Ke\x1b" "7f",
             kTop, "abcdef", 6, kTop},
        // A sequence cut off by the end of the bytes is dropped.
        Case{"CutSequenceDropped", "ab\x1b[12", kTop, "ab", 2, kTop},
        Case{"LoneEscapeDropped", "ab\x1b", kTop, "ab", 2, kTop},
        Case{"ControlByteEndsASequence", "a\x1b[1\nb", kTop + 1, "b", 1,
             kTop + 1}),
    [](const ::testing::TestParamInfo<Case>& p) {
      return std::string(p.param.name);
    });

TEST(ConsoleSequencesFacts, ErasesLeaveTheRowsAboveTheWindow) {
  FakeConsole console;
  console.state_.cursor_row = kTop - 1;
  ASSERT_EQ(console.WriteText("scrolled off"), 0);
  console.state_.cursor_row = kTop + 24;
  ASSERT_EQ(console.WriteText("last"), 0);
  ASSERT_EQ(WriteThroughConsole(console, "\x1b[H\x1b[2J"), 0);
  EXPECT_EQ(console.Row(kTop - 1), "scrolled off");
  EXPECT_EQ(console.Row(kTop + 24), kSpaces);
  EXPECT_EQ(console.Row(kTop + 25), "");
}

TEST(ConsoleSequencesFacts, ErasedCellsTakeTheCurrentColours) {
  FakeConsole console;
  ASSERT_EQ(WriteThroughConsole(console, "\x1b[2;1H\x1b[K\x1b[4;1H\x1b[2J"),
            0);
  EXPECT_EQ(console.Colour(0, kTop + 1), kNow);
  EXPECT_EQ(console.Colour(kColumns - 1, kTop + 24), kNow);
  EXPECT_EQ(console.Colour(0, kTop - 1), kOld);
}

TEST(ConsoleSequencesFacts, CursorHiddenAndShown) {
  FakeConsole console;
  ASSERT_EQ(WriteThroughConsole(console, "\x1b[?25l"), 0);
  EXPECT_FALSE(console.visible_);
  ASSERT_EQ(WriteThroughConsole(console, "\x1b[?25h"), 0);
  EXPECT_TRUE(console.visible_);
  // Another private mode leaves it as it is.
  ASSERT_EQ(WriteThroughConsole(console, "\x1b[?12l"), 0);
  EXPECT_TRUE(console.visible_);
}

// Text without sequences goes to the console in one write.
TEST(ConsoleSequencesFacts, TextIsWrittenWhole) {
  FakeConsole console;
  ASSERT_EQ(WriteThroughConsole(console, "a line\r\nand\b\b\bmore"), 0);
  EXPECT_EQ(console.written_, std::vector<std::string>{"a line\r\nand\b\b\bmore"});
  EXPECT_EQ(console.Row(kTop + 1), "more");
}

TEST(ConsoleSequencesFacts, AFailedTextWriteGivesItsErrorAndStops) {
  FakeConsole console;
  console.text_error_ = EPIPE;
  EXPECT_EQ(WriteThroughConsole(console, "one\x1b[?25ltwo"), EPIPE);
  EXPECT_EQ(console.written_, std::vector<std::string>{"one"});
  EXPECT_TRUE(console.visible_);
}

TEST(ConsoleSequencesFacts, AFailedConsoleCallGivesEio) {
  for (const char* bytes : {"\x1b[2;2Hx", "\x1b[K", "\x1b[2J", "\x1b[?25l"}) {
    FakeConsole console;
    console.calls_fail_ = true;
    EXPECT_EQ(WriteThroughConsole(console, bytes), EIO) << bytes + 1;
    EXPECT_TRUE(console.written_.empty()) << bytes + 1;
  }
}

}  // namespace
}  // namespace platform
