// The terminal host itself, with the cursor services that ScreenSetup uses.
// NewTerminalHost() (terminal_host.h) makes the one on standard input and
// output; tests make one on a pseudo-terminal.
//
// Cursor position: the terminal is not asked (an answer would have to be read
// from the keyboard, among the keys typed ahead); the host follows the cursor
// itself from the moment it first places it (a clear, a reset, a
// positioning). Before that the position is unknown: GetCursorPos gives 0, 0
// and ScreenSetup leaves the cursor where it is.
//
// Cursor shape: a terminal has no scan lines, only a visible or invisible
// cursor. A shape whose first scan line has bit 5 set (20h) is the invisible
// cursor, as on the PC; any other shape is the terminal's normal cursor.
// The shape last set is remembered; at start it is the PC's usual 6, 7.

#ifndef ACCTSETUP_CONSOLE_TERMINAL_HOST_IMPL_H_
#define ACCTSETUP_CONSOLE_TERMINAL_HOST_IMPL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "console/host.h"
#include "console/screen_rules.h"
#include "console/terminfo_caps.h"

namespace console {

class TerminalHost final : public Host {
 public:
  // in_fd is the keyboard, out_fd the screen. Control sequences are written
  // only when out_fd is a terminal; the terminal type is $TERM, and the ANSI
  // sequences stand in where it is unset, empty or unknown
  // (CapsForTerminal). A terminal that cannot clear (dumb) is blanked with
  // empty lines. note_fd gets the one-line note that a key is awaited when
  // the screen output goes elsewhere than a terminal while the keyboard is
  // one. files are the data directory's (FileEnv, FileExists); null is
  // HostEnv(), the current directory. REQUIRES: files outlives the host.
  TerminalHost(int in_fd, int out_fd, int note_fd = 2,
               tables::Env* files = nullptr);
  // Writes the notes held back (see Notify).
  ~TerminalHost() override;

  // Records MonitorKind and runs ScreenSetup.
  void ConsoleInit();
  // Ends the program cleanly on every ending signal from now on, showing
  // the cursor again (platform/ending_signals.h).
  void EndCleanlyOnSignals();

  int Write(std::string_view text) override;
  void ShowProgress(std::string_view note) override;
  void ClearProgress() override;
  int WriteLineEnd() override;
  int ClearScreen() override;
  void ResetScreen() override;
  void ScreenSetup() override;
  std::uint16_t ScreenColumns() const override { return columns_; }
  std::uint16_t ScreenRows() const override { return rows_; }
  char MonitorKind() const override { return monitor_kind_; }
  bool GetKey(std::uint8_t* scan_code, char* key) override;
  tables::Env* FileEnv() override;
  // To note_fd, at once when the screen output is not a terminal; on a
  // terminal, where a line would land in the middle of the screen, when the
  // host goes (the end of the run).
  void Notify(std::string_view line) override;

  // 1-based; 0 is taken as 1.
  void SetCursorPos(std::uint16_t column, std::uint16_t row);
  void GetCursorPos(std::uint16_t* column, std::uint16_t* row) const;
  void SetCursorShape(std::uint16_t first_line, std::uint16_t last_line);
  void GetCursorShape(std::uint16_t* first_line,
                      std::uint16_t* last_line) const;

  // What machine detection finds on this terminal now.
  MachineReport DetectMachine() const;

  // The kind of display, measured from the terminal description. Output
  // that is not a terminal has no display to measure and counts as colour,
  // which nearly every display the package meets has.
  char MeasureMonitorKind() const;

  bool WritesControlSequences() const { return out_is_terminal_; }

 private:
  int WriteRaw(std::string_view bytes);
  // count line ends, followed by the cursor.
  std::string LineEnds(int count);
  void FollowText(std::string_view text);
  void FollowLineEnd();

  int in_fd_;
  int out_fd_;
  tables::Env* files_;
  std::size_t progress_length_ = 0;  // characters of the note on screen
  int note_fd_;
  std::string held_notes_;  // Notify lines not written yet
  bool out_is_terminal_;
  TerminfoCaps caps_;
  std::string line_end_;

  char monitor_kind_ = 'C';
  std::uint16_t columns_ = 80;
  std::uint16_t rows_ = 25;
  std::uint16_t terminal_rows_ = 25;  // the whole window, for clearing

  bool position_known_ = false;
  std::uint16_t cursor_column_ = 0;
  std::uint16_t cursor_row_ = 0;
  std::uint16_t shape_first_ = 6;
  std::uint16_t shape_last_ = 7;
};

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_TERMINAL_HOST_IMPL_H_
