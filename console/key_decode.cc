#include "console/key_decode.h"

#include <algorithm>
#include <array>
#include <optional>

namespace console {
namespace {

constexpr char kEsc = 0x1B;

// The PC keyboard's rows: each text holds the characters of consecutive
// scan codes, starting at the given one, unshifted and shifted.
struct KeyRow {
  std::uint8_t first_scan;
  std::string_view plain;
  std::string_view shifted;
};
constexpr std::array<KeyRow, 4> kKeyRows = {{
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
}};
constexpr std::uint8_t kSpaceScan = 0x39;

// Scan code of the key that types the printable character c; 0 if none.
std::uint8_t ScanOfPrintable(char c) {
  if (c == ' ') return kSpaceScan;
  for (const KeyRow& row : kKeyRows) {
    std::size_t at = row.plain.find(c);
    if (at == std::string_view::npos) at = row.shifted.find(c);
    if (at != std::string_view::npos) {
      return static_cast<std::uint8_t>(row.first_scan + at);
    }
  }
  return 0;
}

// One byte on its own: a printable character or a control key.
PcKey DecodeByte(unsigned char b) {
  const char c = static_cast<char>(b);
  switch (b) {
    case 0x00: return {0x03, 0};          // Ctrl+2 (Ctrl+@)
    case 0x08: return {0x0E, 8};          // Backspace (^H)
    case 0x7F: return {0x0E, 8};          // Backspace (DEL)
    case 0x09: return {0x0F, 9};          // Tab
    // A line feed is Enter too: a pipe's line end, and what the terminal
    // makes of Enter typed ahead while it was still in line mode.
    case 0x0A: return {0x1C, 13};
    case 0x0D: return {0x1C, 13};         // Enter
    case 0x1B: return {0x01, 27};         // Esc
    case 0x1C: return {0x2B, c};          // Ctrl+backslash
    case 0x1D: return {0x1B, c};          // Ctrl+]
    case 0x1E: return {0x07, c};          // Ctrl+6
    case 0x1F: return {0x0C, c};          // Ctrl+-
    default: break;
  }
  if (b >= 0x01 && b <= 0x1A) {  // Ctrl+letter: the letter's key
    return {ScanOfPrintable(static_cast<char>('a' + b - 1)), c};
  }
  if (b >= 0x20 && b < 0x7F) return {ScanOfPrintable(c), c};
  return {0, 0};  // not a character of the PC's keyboard
}

// Alt held with the key of byte b: the key's scan code and no character;
// the digit row has scan codes of its own.
PcKey DecodeAlt(unsigned char b) {
  constexpr std::string_view kAltDigitRow = "1234567890-=";
  const char c = static_cast<char>(b);
  const std::size_t at = kAltDigitRow.find(c);
  if (at != std::string_view::npos && b >= 0x20) {
    return {static_cast<std::uint8_t>(0x78 + at), 0};
  }
  return {DecodeByte(b).scan_code, 0};
}

bool IsFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool IsParameterOrIntermediate(unsigned char b) {
  return b >= 0x20 && b <= 0x3F;
}

// The key named by the final byte of a CSI or SS3 sequence without a number
// (ESC [ A, ESC O A, ESC [ 1 ; 5 A and the like).
std::optional<NamedKey> KeyOfLetter(char final_byte) {
  switch (final_byte) {
    case 'A': return NamedKey::kUp;
    case 'B': return NamedKey::kDown;
    case 'C': return NamedKey::kRight;
    case 'D': return NamedKey::kLeft;
    case 'E': return NamedKey::kCenter;
    case 'F': return NamedKey::kEnd;
    case 'H': return NamedKey::kHome;
    case 'P': return NamedKey::kF1;
    case 'Q': return NamedKey::kF2;
    case 'R': return NamedKey::kF3;
    case 'S': return NamedKey::kF4;
    case 'Z': return NamedKey::kBackTab;
    default: return std::nullopt;
  }
}

// The key named by ESC [ n ~ (also with rxvt's finals ^ $ @).
std::optional<NamedKey> KeyOfNumber(int n) {
  switch (n) {
    case 1: case 7: return NamedKey::kHome;
    case 2: return NamedKey::kInsert;
    case 3: return NamedKey::kDelete;
    case 4: case 8: return NamedKey::kEnd;
    case 5: return NamedKey::kPageUp;
    case 6: return NamedKey::kPageDown;
    case 11: return NamedKey::kF1;
    case 12: return NamedKey::kF2;
    case 13: return NamedKey::kF3;
    case 14: return NamedKey::kF4;
    case 15: return NamedKey::kF5;
    case 17: return NamedKey::kF6;
    case 18: return NamedKey::kF7;
    case 19: return NamedKey::kF8;
    case 20: return NamedKey::kF9;
    case 21: return NamedKey::kF10;
    case 23: return NamedKey::kF11;
    case 24: return NamedKey::kF12;
    default: return std::nullopt;
  }
}

// Decodes the body of ESC [ ... or ESC O ...: parameters, then a final byte.
// Modifier parameters (ESC [ 1 ; 5 A) are ignored: the key is the same.
std::optional<NamedKey> DecodeControlSequence(std::string_view body) {
  if (body.empty()) return std::nullopt;
  const char final_byte = body.back();
  const std::string_view params = body.substr(0, body.size() - 1);
  if (final_byte == '~' || final_byte == '^' || final_byte == '$' ||
      final_byte == '@') {
    int n = 0;
    bool digits = false;
    for (char c : params) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
      digits = true;
      if (n > 999) return std::nullopt;
    }
    if (!digits) return std::nullopt;
    return KeyOfNumber(n);
  }
  return KeyOfLetter(final_byte);
}

const KeySequence* FindTerminalKey(std::string_view bytes,
                                   std::span<const KeySequence> keys) {
  for (const KeySequence& k : keys) {
    if (!k.bytes.empty() && k.bytes == bytes) return &k;
  }
  return nullptr;
}

bool PrefixOfTerminalKey(std::string_view bytes,
                         std::span<const KeySequence> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const KeySequence& k) {
    return k.bytes.size() > bytes.size() && k.bytes.starts_with(bytes);
  });
}

// Number of bytes of the UTF-8 character that starts with lead; 1 when lead
// starts none.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

unsigned char At(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

}  // namespace

PcKey PcKeyFor(NamedKey key) {
  switch (key) {
    case NamedKey::kF1: return {0x3B, 0};
    case NamedKey::kF2: return {0x3C, 0};
    case NamedKey::kF3: return {0x3D, 0};
    case NamedKey::kF4: return {0x3E, 0};
    case NamedKey::kF5: return {0x3F, 0};
    case NamedKey::kF6: return {0x40, 0};
    case NamedKey::kF7: return {0x41, 0};
    case NamedKey::kF8: return {0x42, 0};
    case NamedKey::kF9: return {0x43, 0};
    case NamedKey::kF10: return {0x44, 0};
    case NamedKey::kF11: return {0x85, 0};
    case NamedKey::kF12: return {0x86, 0};
    case NamedKey::kHome: return {0x47, 0};
    case NamedKey::kUp: return {0x48, 0};
    case NamedKey::kPageUp: return {0x49, 0};
    case NamedKey::kLeft: return {0x4B, 0};
    case NamedKey::kCenter: return {0x4C, 0};
    case NamedKey::kRight: return {0x4D, 0};
    case NamedKey::kEnd: return {0x4F, 0};
    case NamedKey::kDown: return {0x50, 0};
    case NamedKey::kPageDown: return {0x51, 0};
    case NamedKey::kInsert: return {0x52, 0};
    case NamedKey::kDelete: return {0x53, 0};
    case NamedKey::kBackTab: return {0x0F, 0};
    case NamedKey::kBackspace: return {0x0E, 8};
  }
  return {0, 0};
}

bool KeystrokeComplete(std::string_view bytes,
                       std::span<const KeySequence> terminal_keys) {
  if (bytes.empty()) return false;
  if (bytes.size() >= kMaxKeystrokeBytes) return true;
  if (FindTerminalKey(bytes, terminal_keys) != nullptr) return true;
  if (PrefixOfTerminalKey(bytes, terminal_keys)) return false;

  const unsigned char first = At(bytes, 0);
  if (first != kEsc) return bytes.size() >= Utf8Length(first);
  if (bytes.size() == 1) return false;

  const unsigned char second = At(bytes, 1);
  if (second != '[' && second != 'O') return true;  // Alt+key
  if (bytes.size() == 2) return false;
  if (second == '[' && At(bytes, 2) == '[') {  // Linux console F1-F5
    return bytes.size() >= 4;
  }
  const unsigned char last = At(bytes, bytes.size() - 1);
  if (IsFinalByte(last)) return true;
  // Parameters and intermediates continue the sequence; anything else
  // breaks it off.
  return !IsParameterOrIntermediate(last);
}

PcKey DecodeKeystroke(std::string_view bytes,
                      std::span<const KeySequence> terminal_keys) {
  if (bytes.empty()) return {0, 0};
  if (const KeySequence* k = FindTerminalKey(bytes, terminal_keys)) {
    return PcKeyFor(k->key);
  }
  const unsigned char first = At(bytes, 0);
  if (bytes.size() == 1) return DecodeByte(first);
  if (first != kEsc) return {0, 0};  // a character beyond ASCII

  const unsigned char second = At(bytes, 1);
  if (bytes.size() == 2 && second != '[' && second != 'O') {
    return DecodeAlt(second);
  }
  std::optional<NamedKey> key;
  if (second == '[' && bytes.size() == 4 && At(bytes, 2) == '[') {
    const unsigned char f = At(bytes, 3);
    if (f >= 'A' && f <= 'E') {
      key = static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + (f - 'A'));
    }
  } else if (second == 'O' && bytes.size() == 3 && bytes[2] == 'M') {
    return {0x1C, 13};  // Enter on the keypad
  } else if (second == '[' || second == 'O') {
    key = DecodeControlSequence(bytes.substr(2));
  }
  if (key) return PcKeyFor(*key);
  if (bytes.size() == 2) return DecodeAlt(second);  // Alt+[ or Alt+O
  return {0, 0};
}

}  // namespace console
