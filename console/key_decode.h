// Decoding of one keystroke, given as the bytes the terminal sent for it, to
// the PC keyboard's scan code and character code.
//
// A keystroke is one byte for the plain keys (letters, digits, punctuation,
// Enter, Tab, Backspace, Space, control keys), or an escape sequence for the
// function, cursor and editing keys: the xterm/VT forms ESC [ ... (CSI) and
// ESC O ... (SS3), the Linux console's ESC [ [ A..E, and whatever the
// terminal's description names for those keys. ESC followed by one other
// byte is that key with Alt held, as xterm sends it. A lone ESC is Esc.
//
// Pure functions: no terminal is needed, so the rules can be tested alone.

#ifndef ACCTSETUP_CONSOLE_KEY_DECODE_H_
#define ACCTSETUP_CONSOLE_KEY_DECODE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace console {

// What int 16h gave on a PC: the scan code and the character code (0 for a
// key that has no character).
struct PcKey {
  std::uint8_t scan_code = 0;
  char character = 0;
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

// The keys that have no character of their own.
enum class NamedKey : std::uint8_t {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kUp, kDown, kLeft, kRight, kHome, kEnd, kPageUp, kPageDown,
  kInsert, kDelete, kCenter, kBackTab, kBackspace,
};

// A byte sequence that the terminal's description gives for a key.
struct KeySequence {
  std::string bytes;
  NamedKey key;
};

PcKey PcKeyFor(NamedKey key);

// True when `bytes` (the bytes of one keystroke read so far, not empty) form
// a whole keystroke; false when more bytes belong to it. A lone ESC is not
// whole: the caller waits briefly for more and decodes a lone ESC as Esc
// when nothing follows.
bool KeystrokeComplete(std::string_view bytes,
                       std::span<const KeySequence> terminal_keys);

// The key that `bytes` name. Sequences that name no known key give scan
// code 0 and character 0.
PcKey DecodeKeystroke(std::string_view bytes,
                      std::span<const KeySequence> terminal_keys);

// The longest keystroke read; a longer sequence is cut there and decoded as
// far as it got.
inline constexpr std::size_t kMaxKeystrokeBytes = 16;

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_KEY_DECODE_H_
