// The control sequences of the terminal host carried out through a
// console's own calls, for a Windows console that does not take them
// itself (one that refuses ENABLE_VIRTUAL_TERMINAL_PROCESSING, as those
// before Windows 10 do). WriteAll (platform/write_all.h) sends what it
// writes to such a console through WriteThroughConsole.
//
// The sequences are the ANSI ones the host writes (console/terminfo_caps.h):
//   ESC [ row ; column H   the cursor to that cell of the window, 1-based;
//                          a missing or 0 number is 1, and a cell past the
//                          window is its last row or column
//   ESC [ K                spaces from the cursor to the end of its row
//   ESC [ 2 J              spaces over every row of the window; the cursor
//                          stays (the rows above the window are kept)
//   ESC [ ? 25 l, h        the cursor hidden, shown
// Erased cells take the console's current colours. Any other sequence (a
// CSI one, or ESC with its intermediate and final bytes) is dropped whole. The text between sequences goes
// to the console as it is; the console takes line feeds, carriage returns
// and backspaces itself. A sequence is taken whole within one call: one cut
// off by the end of the bytes is dropped.

#ifndef ACCTSETUP_PLATFORM_CONSOLE_SEQUENCES_H_
#define ACCTSETUP_PLATFORM_CONSOLE_SEQUENCES_H_

#include <cstdint>
#include <string_view>

namespace platform {

// Where the console's window lies in its buffer, in cells, 0-based and
// inclusive, with the buffer's width, the cursor's cell and the colours new
// text takes.
struct ConsoleState {
  int window_left = 0;
  int window_top = 0;
  int window_right = 79;
  int window_bottom = 24;
  int buffer_columns = 80;
  int cursor_column = 0;
  int cursor_row = 0;
  std::uint16_t attributes = 0x07;
};

// The console calls the sequences need. The Win32 one works on a console
// handle; tests use a fake.
class ConsoleCalls {
 public:
  virtual ~ConsoleCalls() = default;
  // Writes text at the cursor: 0, or the host's error number.
  virtual int WriteText(std::string_view text) = 0;
  virtual bool State(ConsoleState* state) = 0;
  // Moves the cursor to a cell of the buffer.
  virtual bool MoveCursor(int column, int row) = 0;
  // Puts count spaces in attributes from a cell of the buffer on, going on
  // at the start of the next row past the end of one.
  virtual bool Erase(int column, int row, int count,
                     std::uint16_t attributes) = 0;
  virtual bool ShowCursor(bool visible) = 0;
};

// Writes bytes to console, carrying out their sequences as above: 0, or
// the error number of the text write that failed, or EIO for a console call
// that failed. What came before a failure stays done.
int WriteThroughConsole(ConsoleCalls& console, std::string_view bytes);

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_CONSOLE_SEQUENCES_H_
