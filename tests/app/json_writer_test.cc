// The JSON writer: how a string's bytes are escaped (a table of cases over
// the escapes, well-formed UTF-8 and every kind of malformed byte), and
// how values, keys and nested containers are laid out.

#include "app/json_writer.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace app {
namespace {

using namespace std::string_view_literals;

// bytes and json are views made from sv literals, which carry their length, so the zero byte in
// OtherControls is part of the input instead of ending it. json includes the surrounding quotes.
struct EscapeCase {
  const char* name;
  std::string_view bytes;
  std::string_view json;
};

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, Escapes) {
  EXPECT_EQ(JsonString(GetParam().bytes), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(
        EscapeCase{"Empty", ""sv, R"("")"sv},
        EscapeCase{"Plain", "LEDGER.DBF ... OK"sv, R"("LEDGER.DBF ... OK")"sv},
        EscapeCase{"SlashStays", "a/b"sv, R"("a/b")"sv},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c"sv, R"("a\"b\\c")"sv},
        EscapeCase{"ShortEscapes", "\b\f\n\r\t"sv, R"("\b\f\n\r\t")"sv},
        EscapeCase{"OtherControls", "\x00\x01\x1b\x1f\x7f"sv,
                   R"("\u0000\u0001\u001b\u001f\u007f")"sv},
        EscapeCase{"SpaceAndTilde", " ~"sv, R"(" ~")"sv},
        // Well-formed UTF-8 of each length, at the edges of its ranges.
        EscapeCase{"TwoBytes", "caf\xc3\xa9 \xc2\x80 \xdf\xbf"sv,
                   "\"caf\xc3\xa9 \xc2\x80 \xdf\xbf\""sv},
        EscapeCase{"ThreeBytes", "\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf"sv,
                   "\"\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf\""sv},
        EscapeCase{"FourBytes", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"sv,
                   "\"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\""sv},
        // Every other byte is its Latin-1 character.
        EscapeCase{"LoneLatin1", "caf\xe9"sv, R"("caf\u00e9")"sv},
        EscapeCase{"LoneContinuation", "\x80\xbf"sv, R"("\u0080\u00bf")"sv},
        EscapeCase{"NeverInUtf8", "\xc0\xc1\xf5\xff"sv,
                   R"("\u00c0\u00c1\u00f5\u00ff")"sv},
        EscapeCase{"Overlong", "\xc0\xaf\xe0\x9f\xbf\xf0\x8f\xbf\xbf"sv,
                   R"("\u00c0\u00af\u00e0\u009f\u00bf\u00f0\u008f\u00bf\u00bf")"sv},
        EscapeCase{"Surrogate", "\xed\xa0\x80"sv,
                   R"("\u00ed\u00a0\u0080")"sv},
        EscapeCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80"sv,
                   R"("\u00f4\u0090\u0080\u0080")"sv},
        EscapeCase{"CutAtTheEnd", "a\xe2\x82"sv, R"("a\u00e2\u0082")"sv},
        // A sequence cut short leaves the byte after it as it is.
        EscapeCase{"CutBeforeAscii", "\xc3" "A\xe2\x82" "B"sv,
                   R"("\u00c3A\u00e2\u0082B")"sv},
        EscapeCase{"CutBeforeAQuote", "\xf0\x9f\"\\"sv,
                   R"("\u00f0\u009f\"\\")"sv},
        EscapeCase{"MalformedThenWellFormed", "\xe9\xc3\xa9"sv,
                   "\"\\u00e9\xc3\xa9\""sv}),
    [](const ::testing::TestParamInfo<EscapeCase>& p) {
      // The name becomes part of the test's name, where gtest accepts only letters, digits and
      // underscores and wants no duplicates.
      return std::string(p.param.name);
    });

// Inside an object each value follows its own Key call, inside an array values follow one another
// directly, and every Begin has its matching End. The writer itself supplies commas, line breaks
// and two spaces of indentation per level.
TEST(JsonWriterTest, LaysOutNestedValues) {
  JsonWriter json;
  json.BeginObject();
  json.Key("name");
  json.String("a\tb");
  json.Key("count");
  json.Number(-12);
  json.Key("big");
  // This is 2^53 + 1, the first whole number a double cannot hold; a writer that went through
  // double would print 9007199254740992.
  json.Number(9007199254740993);
  json.Key("flags");
  json.BeginArray();
  json.Bool(true);
  json.Bool(false);
  json.Null();
  json.EndArray();
  json.Key("none");
  // A container closed without content stays on one line as [] or {}, with no line break between
  // the brackets.
  json.BeginArray();
  json.EndArray();
  json.Key("empty");
  json.BeginObject();
  json.EndObject();
  json.Key("list");
  json.BeginArray();
  json.BeginObject();
  // Keys are escaped like string values, so the quote comes out as \".
  json.Key("k\"ey");
  json.Number(0);
  json.EndObject();
  json.EndArray();
  json.EndObject();
  EXPECT_EQ(json.text(), R"({
  "name": "a\tb",
  "count": -12,
  "big": 9007199254740993,
  "flags": [
    true,
    false,
    null
  ],
  "none": [],
  "empty": {},
  "list": [
    {
      "k\"ey": 0
    }
  ]
})");
}

// A document need not be an object: an array or a bare number is complete by itself, and neither
// gets a newline at its end.
TEST(JsonWriterTest, TopLevelValuesStandAlone) {
  JsonWriter list;
  list.BeginArray();
  list.String("x");
  list.EndArray();
  EXPECT_EQ(list.text(), "[\n  \"x\"\n]");
  JsonWriter scalar;
  scalar.Number(5);
  EXPECT_EQ(scalar.text(), "5");
}

}  // namespace
}  // namespace app
