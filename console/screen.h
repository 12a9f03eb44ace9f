// The screen and keyboard of the setup run: text at a cursor, clearing,
// progress notes, one keystroke, the screen's size and kind, and a line for
// the user apart from the screen.
//
// The run talks to a Screen only for what the user sees and types, so tests
// can put a fake screen and keyboard in place of the terminal, and the
// check can record what a run would show. The files are apart from it
// (tables::Env); console::Host (host.h) puts the two side by side for the
// program's terminal.

#ifndef ACCTSETUP_CONSOLE_SCREEN_H_
#define ACCTSETUP_CONSOLE_SCREEN_H_

#include <cstdint>
#include <string_view>

namespace console {

class Screen {
 public:
  virtual ~Screen() = default;

  // Text is written at the cursor; WriteLineEnd moves the cursor to the
  // start of the next line, scrolling the screen past the bottom row.
  // Each returns 0, or the host's error number when the write failed.
  virtual int Write(std::string_view text) = 0;
  virtual int WriteLineEnd() = 0;
  // Blanks every row and puts the cursor at column 1, row 1.
  virtual int ClearScreen() = 0;

  // A short note at the cursor that does not move it (a step's percentage):
  // each note replaces the one before, and ClearProgress blanks the last so
  // that the text written next stands as if no note had been shown. Only a
  // terminal shows them; other screens ignore them.
  virtual void ShowProgress(std::string_view /*note*/) {}
  virtual void ClearProgress() {}

  // Cursor to column 1, row 1, rows 1 to ScreenRows() blanked, cursor left
  // at column 1, row 1.
  virtual void ResetScreen() = 0;

  // Measures the screen again and sets ScreenColumns() and ScreenRows().
  virtual void ScreenSetup() = 0;
  virtual std::uint16_t ScreenColumns() const = 0;
  virtual std::uint16_t ScreenRows() const = 0;

  // 'M' for a display that cannot show colour, otherwise 'C'; as recorded at
  // start-up.
  virtual char MonitorKind() const = 0;

  // Waits for one keystroke and gives its PC keyboard scan code and
  // character code (0 for keys without a character). Esc is scan code 1.
  // Gives false when the keyboard's input ended before a keystroke; the
  // codes are then Esc's.
  virtual bool GetKey(std::uint8_t* scan_code, char* key) = 0;

  // A line for the user apart from the screen, on standard error (a file
  // the run had to leave alone, and what to do about it); no line end.
  // Screens without such a place drop it.
  virtual void Notify(std::string_view /*line*/) {}
};

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_SCREEN_H_
