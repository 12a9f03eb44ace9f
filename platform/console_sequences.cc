#include "platform/console_sequences.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace platform {
namespace {

constexpr char kEscape = '\x1b';

// One CSI sequence: ESC [, an optional private mark ('?' and its kin),
// numbers separated by ';', then the final byte.
struct Csi {
  char mark = 0;
  int numbers[2] = {0, 0};
  int count = 0;  // numbers given, at most two kept
  char final_byte = 0;
};

// Reads the CSI sequence starting after "ESC [" at bytes[at]. Gives the
// index past it, or bytes.size() when the bytes end first (final_byte 0).
std::size_t ReadCsi(std::string_view bytes, std::size_t at, Csi* csi) {
  if (at < bytes.size() && bytes[at] >= 0x3C && bytes[at] <= 0x3F) {
    csi->mark = bytes[at++];
  }
  bool in_number = false;
  for (; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c >= '0' && c <= '9') {
      if (!in_number) {
        in_number = true;
        ++csi->count;
      }
      if (csi->count <= 2) {
        int& n = csi->numbers[csi->count - 1];
        n = std::min(n * 10 + (c - '0'), 9999);
      }
    } else if (c == ';') {
      if (!in_number) ++csi->count;  // an empty number
      in_number = false;
    } else if (c >= 0x40 && c <= 0x7E) {
      csi->final_byte = c;
      return at + 1;
    } else if (c < 0x20 || c > 0x3F) {
      // Not a byte of a sequence: the sequence ends before it, unknown.
      csi->final_byte = 0;
      return at;
    }
  }
  return at;
}

bool CarryOut(ConsoleCalls& console, const Csi& csi) {
  if (csi.mark == '?') {
    if (csi.count == 1 && csi.numbers[0] == 25 &&
        (csi.final_byte == 'l' || csi.final_byte == 'h')) {
      return console.ShowCursor(csi.final_byte == 'h');
    }
    return true;
  }
  if (csi.mark != 0) return true;
  ConsoleState state;
  switch (csi.final_byte) {
    case 'H': {
      if (!console.State(&state)) return false;
      const int row = std::max(csi.numbers[0], 1) - 1;
      const int column = std::max(csi.numbers[1], 1) - 1;
      return console.MoveCursor(
          std::min(state.window_left + column, state.window_right),
          std::min(state.window_top + row, state.window_bottom));
    }
    case 'K':
      if (csi.numbers[0] != 0) return true;
      if (!console.State(&state)) return false;
      if (state.cursor_column >= state.buffer_columns) return true;
      return console.Erase(state.cursor_column, state.cursor_row,
                           state.buffer_columns - state.cursor_column,
                           state.attributes);
    case 'J':
      if (csi.numbers[0] != 2) return true;
      if (!console.State(&state)) return false;
      return console.Erase(
          0, state.window_top,
          state.buffer_columns * (state.window_bottom - state.window_top + 1),
          state.attributes);
    default:
      return true;
  }
}

}  // namespace

int WriteThroughConsole(ConsoleCalls& console, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t escape = bytes.find(kEscape, at);
    const std::size_t text_end =
        escape == std::string_view::npos ? bytes.size() : escape;
    if (text_end > at) {
      if (const int error = console.WriteText(bytes.substr(at, text_end - at)))
        return error;
    }
    if (escape == std::string_view::npos) break;
    at = escape + 1;
    if (at >= bytes.size()) break;  // a lone ESC at the end
    if (bytes[at] != '[') {
      // ESC, its intermediate bytes, then a final one (ESC ( B, ESC 7).
      while (at < bytes.size() && bytes[at] >= 0x20 && bytes[at] <= 0x2F) {
        ++at;
      }
      if (at < bytes.size() && bytes[at] >= 0x30 && bytes[at] <= 0x7E) ++at;
      continue;
    }
    Csi csi;
    at = ReadCsi(bytes, at + 1, &csi);
    if (csi.final_byte != 0 && !CarryOut(console, csi)) return EIO;
  }
  return 0;
}

}  // namespace platform
