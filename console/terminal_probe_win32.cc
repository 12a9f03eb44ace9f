#include "console/terminal_probe.h"

#include <io.h>
#include <windows.h>

namespace console {
namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

// A console that refuses its own processing of control sequences still
// counts: platform::WriteAll carries them out through the console's calls
// (platform/console_sequences.h). Processed output makes it take line
// feeds, carriage returns and backspaces itself either way.
bool IsScreenTerminal(int fd) {
  const HANDLE out = HandleOf(fd);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT |
                               ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT);
  }
  return true;
}

bool IsKeyboardTerminal(int fd) {
  DWORD mode = 0;
  const HANDLE in = HandleOf(fd);
  return in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

bool TerminalSize(int fd, int* columns, int* rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(HandleOf(fd), &info)) return false;
  *columns = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return true;
}

// With processed output and without DISABLE_NEWLINE_AUTO_RETURN, the
// console's line feed starts the next line at its first column.
bool TerminalTurnsLineFeedIntoLineEnd(int fd) {
  DWORD mode = 0;
  if (!GetConsoleMode(HandleOf(fd), &mode)) return true;
  return (mode & DISABLE_NEWLINE_AUTO_RETURN) == 0;
}

}  // namespace console
