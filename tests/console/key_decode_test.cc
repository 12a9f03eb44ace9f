#include "console/key_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console {
namespace {

struct KeyCase {
  std::string bytes;
  std::uint8_t scan;
  int character;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << "bytes:";
  for (char b : c.bytes) {
    *os << " " << std::hex << int{static_cast<unsigned char>(b)};
  }
}

class DecodeKeyTest : public ::testing::TestWithParam<KeyCase> {};

// Every case is one whole keystroke: complete as it stands, and decoded to
// the PC's scan code and character code.
TEST_P(DecodeKeyTest, WholeKeystrokeGivesPcCodes) {
  const KeyCase& c = GetParam();
  if (c.bytes != "\x1b") {  // a lone ESC waits for what may follow
    EXPECT_TRUE(KeystrokeComplete(c.bytes, {}));
  }
  const PcKey key = DecodeKeystroke(c.bytes, {});
  EXPECT_EQ(int{key.scan_code}, int{c.scan});
  EXPECT_EQ(static_cast<unsigned char>(key.character), c.character);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeKeyTest,
    ::testing::Values(
        // Plain keys.
        KeyCase{"\x1b", 0x01, 27}, KeyCase{"\r", 0x1C, 13},
        KeyCase{"\n", 0x1C, 13}, KeyCase{"\t", 0x0F, 9},
        KeyCase{"\x7f", 0x0E, 8}, KeyCase{"\b", 0x0E, 8},
        KeyCase{" ", 0x39, ' '}, KeyCase{"a", 0x1E, 'a'},
        KeyCase{"A", 0x1E, 'A'}, KeyCase{"q", 0x10, 'q'},
        KeyCase{"m", 0x32, 'm'}, KeyCase{"Z", 0x2C, 'Z'},
        KeyCase{"1", 0x02, '1'}, KeyCase{"0", 0x0B, '0'},
        KeyCase{"!", 0x02, '!'}, KeyCase{")", 0x0B, ')'},
        KeyCase{"-", 0x0C, '-'}, KeyCase{"+", 0x0D, '+'},
        KeyCase{"[", 0x1A, '['}, KeyCase{"}", 0x1B, '}'},
        KeyCase{";", 0x27, ';'}, KeyCase{"\"", 0x28, '"'},
        KeyCase{"`", 0x29, '`'}, KeyCase{"\\", 0x2B, '\\'},
        KeyCase{"|", 0x2B, '|'}, KeyCase{",", 0x33, ','},
        KeyCase{".", 0x34, '.'}, KeyCase{"?", 0x35, '?'},
        // Control keys: the letter's scan code with the control character.
        KeyCase{"\x01", 0x1E, 1}, KeyCase{"\x1a", 0x2C, 26},
        KeyCase{std::string(1, '\0'), 0x03, 0},
        // Function keys: SS3, CSI number ~, Linux console.
        KeyCase{"\x1bOP", 0x3B, 0}, KeyCase{"\x1bOQ", 0x3C, 0},
        KeyCase{"\x1bOR", 0x3D, 0}, KeyCase{"\x1bOS", 0x3E, 0},
        KeyCase{"\x1b[11~", 0x3B, 0}, KeyCase{"\x1b[15~", 0x3F, 0},
        KeyCase{"\x1b[17~", 0x40, 0}, KeyCase{"\x1b[21~", 0x44, 0},
        KeyCase{"\x1b[23~", 0x85, 0}, KeyCase{"\x1b[24~", 0x86, 0},
        KeyCase{"\x1b[[A", 0x3B, 0}, KeyCase{"\x1b[[E", 0x3F, 0},
        KeyCase{"\x1b[1;2P", 0x3B, 0}, KeyCase{"\x1b[15;5~", 0x3F, 0},
        // Cursor and editing keys in both modes, with and without modifiers.
        KeyCase{"\x1b[A", 0x48, 0}, KeyCase{"\x1bOA", 0x48, 0},
        KeyCase{"\x1b[B", 0x50, 0}, KeyCase{"\x1b[C", 0x4D, 0},
        KeyCase{"\x1b[D", 0x4B, 0}, KeyCase{"\x1b[1;5D", 0x4B, 0},
        KeyCase{"\x1b[H", 0x47, 0}, KeyCase{"\x1bOF", 0x4F, 0},
        KeyCase{"\x1b[1~", 0x47, 0}, KeyCase{"\x1b[4~", 0x4F, 0},
        KeyCase{"\x1b[7~", 0x47, 0}, KeyCase{"\x1b[8~", 0x4F, 0},
        KeyCase{"\x1b[5~", 0x49, 0}, KeyCase{"\x1b[6~", 0x51, 0},
        KeyCase{"\x1b[2~", 0x52, 0}, KeyCase{"\x1b[3~", 0x53, 0},
        KeyCase{"\x1b[E", 0x4C, 0}, KeyCase{"\x1b[Z", 0x0F, 0},
        KeyCase{"\x1bOM", 0x1C, 13},
        // Alt+key: the key's scan code and no character.
        KeyCase{"\x1b" "a", 0x1E, 0}, KeyCase{"\x1b" "1", 0x78, 0},
        KeyCase{"\x1b\x1b", 0x01, 0},
        // Sequences that name no PC key, and characters beyond ASCII.
        KeyCase{"\x1b[99~", 0, 0}, KeyCase{"\x1b[x", 0, 0},
        KeyCase{"\xc3\xa9", 0, 0}, KeyCase{"\xe2\x82\xac", 0, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& p) {
      std::string name = "Bytes";
      for (const char byte : p.param.bytes) {
        const auto c = static_cast<unsigned char>(byte);
        name += "0123456789ABCDEF"[c >> 4];
        name += "0123456789ABCDEF"[c & 15];
      }
      return name;
    });

// Bytes that must be followed by more before they are a keystroke.
TEST(KeystrokeCompleteTest, PrefixesOfSequencesWaitForMore) {
  for (const std::string prefix :
       {"\x1b", "\x1b[", "\x1bO", "\x1b[1", "\x1b[15", "\x1b[1;", "\x1b[1;5",
        "\x1b[[", "\xc3", "\xe2\x82"}) {
    EXPECT_FALSE(KeystrokeComplete(prefix, {})) << prefix.substr(1);
  }
}

// A sequence broken off by another ESC ends there: the ESC belongs to the
// next keystroke.
TEST(KeystrokeCompleteTest, ControlByteEndsABrokenSequence) {
  EXPECT_TRUE(KeystrokeComplete("\x1b[1\x1b", {}));
  EXPECT_EQ(DecodeKeystroke("\x1b[1\x1b", {}), (PcKey{0, 0}));
}

// An ESC whose sequence never came (the reader timed out) is decoded from
// what there is: ESC [ alone was Alt+[.
TEST(DecodeKeystrokeTest, CutShortSequenceDecodesAsAltKey) {
  EXPECT_EQ(DecodeKeystroke("\x1b[", {}), (PcKey{0x1A, 0}));
  EXPECT_EQ(DecodeKeystroke("\x1bO", {}), (PcKey{0x18, 0}));
}

// The terminal description's key strings come first and decide both the
// end of the keystroke and the key, also for forms the built-in rules do
// not know.
TEST(DecodeKeystrokeTest, TerminalKeyStringsTakePrecedence) {
  const std::vector<KeySequence> keys = {
      {"\x1b[11~", NamedKey::kF12},  // a terminal that numbers keys its own way
      {"\x1b\x1b[X", NamedKey::kHome},
  };
  EXPECT_EQ(DecodeKeystroke("\x1b[11~", keys), PcKeyFor(NamedKey::kF12));
  EXPECT_FALSE(KeystrokeComplete("\x1b\x1b", keys));
  EXPECT_FALSE(KeystrokeComplete("\x1b\x1b[", keys));
  EXPECT_TRUE(KeystrokeComplete("\x1b\x1b[X", keys));
  EXPECT_EQ(DecodeKeystroke("\x1b\x1b[X", keys), (PcKey{0x47, 0}));
}

}  // namespace
}  // namespace console
