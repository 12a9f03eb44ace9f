// The JSON writer's strings over arbitrary bytes: the input is the string.
//
// Checked: the output is one JSON string, as RFC 8259 has it (quotes
// around; inside no raw control character, quote or backslash but in a
// valid escape), and valid UTF-8 throughout; every \u escape names a
// character below U+0100 (a control character or a byte read as Latin-1);
// and an input that is valid UTF-8 reads back as the same characters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_writer.h"
#include "fuzz/fuzz_support.h"

namespace {

// The code points of text read as UTF-8 by their arithmetic (shortest
// form, no surrogate, at most U+10FFFF), or nothing when it is not UTF-8.
std::optional<std::vector<std::uint32_t>> DecodeUtf8(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1
                               : (lead >> 5) == 0x6 ? 2
                               : (lead >> 4) == 0xE ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3Fu);
    }
    constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kShortest[length] || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string json = app::JsonString(input);
  const auto points = DecodeUtf8(json);
  FUZZ_CHECK(points.has_value());
  FUZZ_CHECK(points->size() >= 2);
  FUZZ_CHECK(points->front() == '"' && points->back() == '"');
  // The characters the JSON string stands for.
  std::vector<std::uint32_t> read;
  for (std::size_t i = 1; i + 1 < points->size(); ++i) {
    const std::uint32_t c = (*points)[i];
    FUZZ_CHECK(c >= 0x20 && c != '"');
    if (c != '\\') {
      read.push_back(c);
      continue;
    }
    FUZZ_CHECK(i + 2 < points->size());
    const std::uint32_t e = (*points)[++i];
    switch (e) {
      case '"': case '\\': case '/': read.push_back(e); break;
      case 'b': read.push_back('\b'); break;
      case 'f': read.push_back('\f'); break;
      case 'n': read.push_back('\n'); break;
      case 'r': read.push_back('\r'); break;
      case 't': read.push_back('\t'); break;
      case 'u': {
        FUZZ_CHECK(i + 5 < points->size());
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
          const std::uint32_t h = (*points)[++i];
          const int digit = h < 0x80 ? HexValue(static_cast<char>(h)) : -1;
          FUZZ_CHECK(digit >= 0);
          value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        FUZZ_CHECK(value < 0x100);
        read.push_back(value);
        break;
      }
      default:
        FUZZ_CHECK(false);
    }
  }
  if (const auto expected = DecodeUtf8(input)) FUZZ_CHECK(read == *expected);
  return 0;
}
