// The key decoder over arbitrary byte streams, read as the terminal host
// reads them: bytes are taken one by one until they form a whole keystroke,
// which is then decoded.
//
// Input: one byte giving how many key sequences the terminal's description
// names (0 to 7), each as a length byte (1 to 8), its bytes and a byte
// choosing the key; then the stream of typed bytes.
//
// Checked: every keystroke ends within kMaxKeystrokeBytes; a byte other
// than ESC that starts an ASCII keystroke is whole by itself unless a
// sequence of the description starts with it; a keystroke equal to a
// sequence of the description decodes as the first key named with those
// bytes; decoding is the same on a second call; a printable ASCII byte is
// its own character with a scan code; every named key has a scan code.

#include <cstdint>
#include <string>
#include <vector>

#include "console/key_decode.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kNamedKeys = static_cast<int>(console::NamedKey::kBackspace) + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzzing::InputReader in(data, size);
  std::vector<console::KeySequence> keys;
  const int sequences = in.Byte() % 8;
  for (int i = 0; i < sequences; ++i) {
    const std::size_t length = 1 + in.Byte() % 8;
    const auto bytes = in.Take(length);
    const auto key = static_cast<console::NamedKey>(in.Byte() % kNamedKeys);
    keys.push_back({std::string(bytes.begin(), bytes.end()), key});
  }
  const auto stream = in.Rest();

  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::string keystroke(1, static_cast<char>(stream[pos++]));
    const unsigned char first = static_cast<unsigned char>(keystroke[0]);
    bool prefix_of_sequence = false;
    for (const console::KeySequence& k : keys) {
      prefix_of_sequence = prefix_of_sequence ||
                           (k.bytes.size() > 1 && k.bytes[0] == keystroke[0]);
    }
    if (first != 0x1B && first < 0x80 && !prefix_of_sequence) {
      FUZZ_CHECK(console::KeystrokeComplete(keystroke, keys));
    }
    while (!console::KeystrokeComplete(keystroke, keys) &&
           pos < stream.size()) {
      keystroke.push_back(static_cast<char>(stream[pos++]));
    }
    FUZZ_CHECK(keystroke.size() <= console::kMaxKeystrokeBytes);
    const console::PcKey decoded = console::DecodeKeystroke(keystroke, keys);
    FUZZ_CHECK(console::DecodeKeystroke(keystroke, keys) == decoded);
    for (const console::KeySequence& k : keys) {
      if (k.bytes == keystroke) {
        FUZZ_CHECK(decoded == console::PcKeyFor(k.key));
        break;
      }
    }
    bool is_sequence = false;
    for (const console::KeySequence& k : keys) {
      is_sequence = is_sequence || k.bytes == keystroke;
    }
    if (keystroke.size() == 1 && first >= 0x20 && first < 0x7F &&
        !is_sequence) {
      FUZZ_CHECK(decoded.character == keystroke[0]);
      FUZZ_CHECK(decoded.scan_code != 0);
    }
  }
  for (int k = 0; k < kNamedKeys; ++k) {
    FUZZ_CHECK(console::PcKeyFor(static_cast<console::NamedKey>(k)).scan_code !=
               0);
  }
  return 0;
}
