// A small JSON writer: objects, arrays, strings, whole numbers, true, false
// and null, written as text with two spaces of indentation per level.
//
// Strings are bytes, as file names and screen lines are; JsonString makes
// each one a JSON string that every parser takes:
//   - '"' and '\' are escaped, and so is every control character (below
//     20h, and 7Fh): \b \f \n \r \t by their short forms, the others as
//     \u00XX;
//   - a well-formed UTF-8 sequence (no overlong form, no surrogate, nothing
//     past U+10FFFF) is written as it is;
//   - every other byte (80h to FFh outside such a sequence) is read as
//     Latin-1 and written as \u00XX, the character of that byte: 0xE9
//     alone becomes "\u00e9", an e with an acute accent.
// The output is therefore always valid UTF-8 and valid JSON, and a string
// that is valid UTF-8 reads back as the same bytes. A name that is not
// valid UTF-8 reads back as its Latin-1 reading, which is the same text on
// the systems whose names are Latin-1 and tells every byte on others.

#ifndef ACCTSETUP_APP_JSON_WRITER_H_
#define ACCTSETUP_APP_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// bytes as a JSON string, quotes included.
std::string JsonString(std::string_view bytes);

class JsonWriter {
 public:
  // Containers nest; inside an object each value follows its Key.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view bytes);
  void Number(std::int64_t value);
  void Bool(bool value);
  void Null();

  // The text so far; once every container is ended, one JSON value,
  // without a line end.
  const std::string& text() const { return out_; }

 private:
  // Separates and indents the value about to be written.
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  // One entry per open container: true until its first element.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

}  // namespace app

#endif  // ACCTSETUP_APP_JSON_WRITER_H_
