/*
 * Builds JSON text by appending to one string. Each key and value first passes through
 * BeforeValue, which consults a stack with one flag per open container to place the comma, line
 * break and indentation. A key leaves a mark that keeps its value on the same line. Keys and
 * strings are escaped by JsonString. The caller must pair each Begin with its End, as the stack
 * does not record which kind of container is open.
 */
#include "app/json_writer.h"

namespace app {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at bytes[at], or 0 when none does there. The ranges are those of
// the Unicode standard's table of well-formed byte sequences.
std::size_t MultiByteSequenceAt(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    // Past the end this reads as 0, which no range below accepts, so a sequence cut off by the end
    // of the string counts as malformed.
    return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i])
                                 : 0u;
  };
  const auto in = [](unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high;
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned second_low = 0x80, second_high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong form
    if (lead == 0xED) second_high = 0x9F;  // no surrogate
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // no overlong form
    if (lead == 0xF4) second_high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Only the second byte has a range that depends on the lead. E2 82 AC passes and gives 3; E0 9F
  // 80 fails here, as E0 needs A0 or more.
  if (!in(byte(1), second_low, second_high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!in(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      const std::size_t length = MultiByteSequenceAt(bytes, i);
      if (length == 0) {
        AppendUnicodeEscape(out, c);
        ++i;
      } else {
        out.append(bytes.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

void JsonWriter::BeforeValue() {
  // The key has already placed the comma and indentation for this member.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // The outermost value has nothing to be separated from.
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  out_ += '\n';
  out_.append(2 * empty_.size(), ' ');
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  empty_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  // Read before the pop, which discards the flag. An empty container closes on the same line, as
  // [] or {}; otherwise the bracket is indented to the level outside it.
  const bool was_empty = empty_.back();
  empty_.pop_back();
  if (!was_empty) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
  out_ += bracket;
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  out_ += JsonString(key);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view bytes) {
  BeforeValue();
  out_ += JsonString(bytes);
}

void JsonWriter::Number(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace app
