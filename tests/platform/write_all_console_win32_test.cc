// WriteAll to a real console screen buffer without the console's own
// processing of control sequences: the terminal host's sequences end up as
// the console's cursor moves, erasures and cursor visibility. A process
// gets a console only from a terminal; ctest runs this test under script(1),
// and it fails where no console can be had.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/write_all.h"

namespace platform {
namespace {

// The characters of a row of the buffer, from its first column.
std::string RowOf(HANDLE buffer, int row, int length) {
  std::string cells(static_cast<std::size_t>(length), '\0');
  DWORD got = 0;
  EXPECT_TRUE(ReadConsoleOutputCharacterA(
      buffer, cells.data(), static_cast<DWORD>(length),
      COORD{0, static_cast<SHORT>(row)}, &got));
  cells.resize(got);
  return cells;
}

bool CursorVisible(HANDLE buffer) {
  CONSOLE_CURSOR_INFO info;
  EXPECT_TRUE(GetConsoleCursorInfo(buffer, &info));
  return info.bVisible != 0;
}

TEST(WriteAllConsoleTest, SequencesBecomeConsoleCalls) {
  const HANDLE buffer = CreateConsoleScreenBuffer(
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(buffer, INVALID_HANDLE_VALUE)
      << "no console: this test runs under a terminal";
  ASSERT_TRUE(SetConsoleMode(buffer, ENABLE_PROCESSED_OUTPUT |
                                         ENABLE_WRAP_AT_EOL_OUTPUT));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(buffer),
                                 _O_BINARY | _O_WRONLY);
  ASSERT_GE(fd, 0);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
  const int top = info.srWindow.Top;

  // The host's clear, text, an addressed cell, an erasure to the row's
  // end, and the cursor hidden.
  ASSERT_EQ(WriteAll(fd, "\x1b[H\x1b[2Jabcdef\x1b[2;3HX\x1b[1;3H\x1b[K"
                         "\x1b[?25l"),
            0);
  EXPECT_EQ(RowOf(buffer, top, 8), "ab      ");
  EXPECT_EQ(RowOf(buffer, top + 1, 4), "  X ");
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
  EXPECT_EQ(info.dwCursorPosition.X, 2);
  EXPECT_EQ(info.dwCursorPosition.Y, top);
  EXPECT_FALSE(CursorVisible(buffer));

  // Line ends and backspaces are the console's own; the cursor shown.
  ASSERT_EQ(WriteAll(fd, "\x1b[3;1Hone\ntwo\b\bW\x1b[?25h"), 0);
  EXPECT_EQ(RowOf(buffer, top + 2, 4), "one ");
  EXPECT_EQ(RowOf(buffer, top + 3, 4), "tWo ");
  EXPECT_TRUE(CursorVisible(buffer));
  _close(fd);
}

}  // namespace
}  // namespace platform
