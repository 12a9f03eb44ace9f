#include "console/terminal_host.h"

#include <errno.h>
#include <stdlib.h>

#include <optional>

#include "console/host_files.h"
#include "console/key_reader.h"
#include "console/terminal_host_impl.h"
#include "console/terminal_probe.h"
#include "platform/ending_signals.h"
#include "platform/write_all.h"

namespace console {

namespace {

constexpr std::uint16_t kHiddenCursorBit = 0x20;

constexpr PcKey kEscPcKey{0x01, 27};

constexpr std::string_view kKeyAwaitedNote =
    "acctsetup: the screen output is redirected; press a key to go on, "
    "Esc to stop\n";

// The line end the terminal needs: "\n" where the terminal turns it into a
// carriage return and line feed itself (the usual output mode), otherwise
// both. A file or pipe gets "\n".
std::string LineEndFor(int fd, bool is_terminal) {
  if (is_terminal && !TerminalTurnsLineFeedIntoLineEnd(fd)) return "\r\n";
  return "\n";
}

}  // namespace

TerminalHost::TerminalHost(int in_fd, int out_fd, int note_fd,
                           tables::Env* files)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      files_(files != nullptr ? files : HostEnv()),
      note_fd_(note_fd),
      out_is_terminal_(IsScreenTerminal(out_fd)),
      caps_(CapsForTerminal(getenv("TERM"), out_fd)),
      line_end_(LineEndFor(out_fd, out_is_terminal_)) {}

TerminalHost::~TerminalHost() {
  if (!held_notes_.empty()) platform::WriteAll(note_fd_, held_notes_);
}

void TerminalHost::Notify(std::string_view line) {
  std::string text(line);
  text += '\n';
  if (out_is_terminal_) {
    held_notes_ += text;
  } else {
    platform::WriteAll(note_fd_, text);
  }
}

void TerminalHost::EndCleanlyOnSignals() {
  // The cursor is hidden while the program runs; a signal shows it again.
  platform::EndCleanlyOnSignals(out_is_terminal_ ? caps_.cnorm_cap : "",
                               out_fd_);
}

void TerminalHost::ConsoleInit() {
  monitor_kind_ = MeasureMonitorKind();
  ScreenSetup();
}

char TerminalHost::MeasureMonitorKind() const {
  if (!out_is_terminal_) return 'C';
  return MonitorKindForColors(caps_.loaded ? caps_.colors : -1);
}

MachineReport TerminalHost::DetectMachine() const {
  // A file or pipe has no size: it counts as 80 x 25 (the terminal type's
  // usual size says nothing about it).
  if (!out_is_terminal_) return DetectMachineFrom(0, 0, -1, -1);
  int width = 0, height = 0;
  if (!TerminalSize(out_fd_, &width, &height)) width = height = 0;
  return DetectMachineFrom(width, height,
                           caps_.loaded ? caps_.columns : -1,
                           caps_.loaded ? caps_.lines : -1);
}

void TerminalHost::ScreenSetup() {
  std::uint16_t column = 0, row = 0, first = 0, last = 0;
  const bool position_known = position_known_;
  GetCursorPos(&column, &row);
  GetCursorShape(&first, &last);
  SetCursorShape(kHiddenCursorBit, 0);
  const MachineReport report = DetectMachine();
  // The position can only be put back where it was known; otherwise the
  // cursor has not been moved and stays.
  if (position_known) SetCursorPos(column, row);
  SetCursorShape(first, last);
  // Snow avoidance would be switched on for a colour graphics adapter; no
  // terminal is one, so there is nothing to switch.
  columns_ = report.columns;
  terminal_rows_ = report.rows;
  rows_ = ScreenRowsFor(report.rows);
}

int TerminalHost::WriteRaw(std::string_view bytes) {
  return platform::WriteAll(out_fd_, bytes);
}

void TerminalHost::FollowText(std::string_view text) {
  if (!position_known_) return;
  for (char c : text) {
    if (c == '\n') {
      FollowLineEnd();
    } else if (c == '\r') {
      cursor_column_ = 1;
    } else {
      // A character written past the last column goes to the next row.
      if (cursor_column_ > columns_) FollowLineEnd();
      ++cursor_column_;
    }
  }
}

void TerminalHost::FollowLineEnd() {
  cursor_column_ = 1;
  if (cursor_row_ < terminal_rows_) ++cursor_row_;  // else the screen scrolls
}

int TerminalHost::Write(std::string_view text) {
  FollowText(text);
  return WriteRaw(text);
}

void TerminalHost::ShowProgress(std::string_view note) {
  if (!out_is_terminal_) return;
  ClearProgress();
  // The note, then as many backspaces: the cursor stays where it was.
  std::string bytes(note);
  bytes.append(note.size(), '\b');
  if (WriteRaw(bytes) == 0) progress_length_ = note.size();
}

void TerminalHost::ClearProgress() {
  if (progress_length_ == 0) return;
  std::string bytes(progress_length_, ' ');
  bytes.append(progress_length_, '\b');
  progress_length_ = 0;
  WriteRaw(bytes);
}

int TerminalHost::WriteLineEnd() {
  FollowLineEnd();
  return WriteRaw(line_end_);
}

int TerminalHost::ClearScreen() {
  // A file or pipe gets no control sequences: the clear leaves no mark in
  // the text.
  if (!out_is_terminal_) return 0;
  std::string out;
  if (!caps_.clear_cap.empty()) {
    out = caps_.clear_cap;
  } else if (!caps_.cup_cap.empty() && !caps_.el_cap.empty()) {
    for (int r = 0; r < terminal_rows_; ++r) {
      out += CursorAddressTo(caps_, r, 0) + caps_.el_cap;
    }
    out += CursorAddressTo(caps_, 0, 0);
  } else {
    // A terminal that can neither clear nor move its cursor (dumb): every
    // row is pushed off the top by empty lines.
    return WriteRaw(LineEnds(terminal_rows_));
  }
  position_known_ = true;
  cursor_column_ = 1;
  cursor_row_ = 1;
  return WriteRaw(out);
}

void TerminalHost::ResetScreen() {
  SetCursorPos(1, 1);
  // Each row is erased by itself so that rows below ScreenRows keep their
  // text on a screen taller than the run uses.
  if (out_is_terminal_ && !caps_.cup_cap.empty() &&
      !caps_.el_cap.empty()) {
    std::string out;
    for (int r = 0; r < rows_; ++r) {
      out += CursorAddressTo(caps_, r, 0) + caps_.el_cap;
    }
    WriteRaw(out);
  } else if (out_is_terminal_) {
    WriteRaw(LineEnds(rows_));
  }
  SetCursorPos(1, 1);
}

std::string TerminalHost::LineEnds(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    FollowLineEnd();
    out += line_end_;
  }
  return out;
}

void TerminalHost::SetCursorPos(std::uint16_t column, std::uint16_t row) {
  if (column == 0) column = 1;
  if (row == 0) row = 1;
  if (!out_is_terminal_ || caps_.cup_cap.empty()) return;
  WriteRaw(CursorAddressTo(caps_, row - 1, column - 1));
  position_known_ = true;
  cursor_column_ = column;
  cursor_row_ = row;
}

void TerminalHost::GetCursorPos(std::uint16_t* column,
                                std::uint16_t* row) const {
  *column = position_known_ ? cursor_column_ : 0;
  *row = position_known_ ? cursor_row_ : 0;
}

void TerminalHost::SetCursorShape(std::uint16_t first_line,
                                  std::uint16_t last_line) {
  shape_first_ = first_line & 0xFF;
  shape_last_ = last_line & 0xFF;
  if (!out_is_terminal_) return;
  WriteRaw((shape_first_ & kHiddenCursorBit) ? caps_.civis_cap
                                              : caps_.cnorm_cap);
}

void TerminalHost::GetCursorShape(std::uint16_t* first_line,
                                  std::uint16_t* last_line) const {
  *first_line = shape_first_;
  *last_line = shape_last_;
}

bool TerminalHost::GetKey(std::uint8_t* scan_code, char* key) {
  // The introduction went to a file or pipe: the person at the keyboard
  // would otherwise wait with nothing shown.
  if (!out_is_terminal_ && IsKeyboardTerminal(in_fd_)) {
    platform::WriteAll(note_fd_, kKeyAwaitedNote);
  }
  const std::optional<PcKey> k = ReadKey(in_fd_, caps_.keys);
  *scan_code = k ? k->scan_code : kEscPcKey.scan_code;
  *key = k ? k->character : kEscPcKey.character;
  return k.has_value();
}


tables::Env* TerminalHost::FileEnv() { return files_; }

std::unique_ptr<Host> NewTerminalHost(tables::Env* files, bool show_screen) {
  // -1 is no descriptor: isatty and every write fail on it.
  auto host =
      std::make_unique<TerminalHost>(0, show_screen ? 1 : -1, 2, files);
  host->ConsoleInit();
  host->EndCleanlyOnSignals();
  return host;
}

}  // namespace console
