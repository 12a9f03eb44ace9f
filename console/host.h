// The host services the setup run uses: the text screen, one keystroke, the
// file-existence test and the files the table library works on.
//
// The run talks to a Host only, so tests can put a fake screen and keyboard
// in place of the terminal. TerminalHost (terminal_host.h) is the real one.

#ifndef ACCTSETUP_CONSOLE_HOST_H_
#define ACCTSETUP_CONSOLE_HOST_H_

#include <cstdint>
#include <string_view>

#include "tables/env.h"

namespace console {

class Host {
 public:
  virtual ~Host() = default;

  // Screen. Text is written at the cursor; WriteLineEnd moves the cursor to
  // the start of the next line, scrolling the screen past the bottom row.
  // Each returns 0, or the host's error number when the write failed.
  virtual int Write(std::string_view text) = 0;
  virtual int WriteLineEnd() = 0;
  // Blanks every row and puts the cursor at column 1, row 1.
  virtual int ClearScreen() = 0;

  // A short note at the cursor that does not move it (a step's percentage):
  // each note replaces the one before, and ClearProgress blanks the last so
  // that the text written next stands as if no note had been shown. Only a
  // terminal shows them; other hosts ignore them.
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

  // True when a file of that name (bare, in the data directory) exists
  // (console::CatalogueFileExists over FileEnv()).
  virtual bool FileExists(std::string_view name) = 0;

  // The files and date the table library works with.
  virtual tables::Env* FileEnv() = 0;

  // A line for the user apart from the screen, on standard error (a file
  // the run had to leave alone, and what to do about it); no line end.
  // Hosts without such a place drop it.
  virtual void Notify(std::string_view /*line*/) {}
};

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_HOST_H_
