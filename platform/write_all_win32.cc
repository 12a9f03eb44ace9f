/*
 * Sends bytes to the Windows handle behind a C runtime descriptor and gives back 0 or an errno
 * value. Text that holds an ESC byte and is bound for a console without sequence processing goes
 * to WriteThroughConsole, which acts on the screen through a Win32ConsoleCalls; the rest goes
 * straight to WriteFile. The adapter's own text output uses the same WriteFile loop, so partial
 * writes and errors are handled alike on both paths.
 */
#include "platform/write_all.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/console_sequences.h"
#include "tables/result_code.h"

namespace platform {
namespace {

// Straight to the handle with WriteFile: the C runtime's text mode would
// add a carriage return to every line feed.
int WriteToHandle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so a piece is at most 1 GiB; a plain cast would turn 4 GiB
    // into 0.
    const DWORD want = static_cast<DWORD>(
        bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), want, &put, nullptr)) {
      return tables::ErrnoFromWin32Error(GetLastError());
    }
    // A write that succeeds but takes nothing would otherwise repeat forever.
    if (put == 0) return EIO;
    bytes.remove_prefix(put);
  }
  return 0;
}

// The console calls on a console's screen buffer.
class Win32ConsoleCalls final : public ConsoleCalls {
 public:
  explicit Win32ConsoleCalls(HANDLE handle) : handle_(handle) {}

  int WriteText(std::string_view text) override {
    return WriteToHandle(handle_, text);
  }

  bool State(ConsoleState* state) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_, &info)) return false;
    state->window_left = info.srWindow.Left;
    state->window_top = info.srWindow.Top;
    state->window_right = info.srWindow.Right;
    state->window_bottom = info.srWindow.Bottom;
    state->buffer_columns = info.dwSize.X;
    state->cursor_column = info.dwCursorPosition.X;
    state->cursor_row = info.dwCursorPosition.Y;
    state->attributes = info.wAttributes;
    return true;
  }

  bool MoveCursor(int column, int row) override {
    return SetConsoleCursorPosition(handle_, Cell(column, row)) != 0;
  }

  bool Erase(int column, int row, int count,
             std::uint16_t attributes) override {
    // A negative count would become a huge DWORD below.
    if (count <= 0) return true;
    DWORD done = 0;
    const DWORD length = static_cast<DWORD>(count);
    // Blanks alone would leave the old colours, so the attributes are filled over the same cells;
    // neither call moves the cursor.
    return FillConsoleOutputCharacterA(handle_, ' ', length, Cell(column, row),
                                       &done) != 0 &&
           FillConsoleOutputAttribute(handle_, attributes, length,
                                      Cell(column, row), &done) != 0;
  }

  bool ShowCursor(bool visible) override {
    // Read first, so that setting the visibility keeps the cursor's size.
    CONSOLE_CURSOR_INFO info;
    if (!GetConsoleCursorInfo(handle_, &info)) return false;
    info.bVisible = visible ? TRUE : FALSE;
    return SetConsoleCursorInfo(handle_, &info) != 0;
  }

 private:
  static COORD Cell(int column, int row) {
    return COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)};
  }

  HANDLE handle_;
};

// A console that does not carry out control sequences itself.
bool IsConsoleWithoutSequences(HANDLE handle) {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which therefore gets its bytes unchanged.
  return GetConsoleMode(handle, &mode) != 0 &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
}

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (bytes.find('\x1b') != std::string_view::npos &&
      IsConsoleWithoutSequences(handle)) {
    Win32ConsoleCalls console(handle);
    return WriteThroughConsole(console, bytes);
  }
  return WriteToHandle(handle, bytes);
}

}  // namespace platform
