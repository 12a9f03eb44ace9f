// Key expressions: what compiles (and to which key type and length), what is
// refused and with which code, the work area's limit, the values computed,
// and an index over a numeric key.

#include <gtest/gtest.h>

#include "testing/case_name.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tables/coding.h"
#include "tables/index.h"
#include "tables/key_expression.h"
#include "testing/index_test_util.h"

namespace tables {
namespace {

using testing_support::IndexTest;
using testing_support::IndexView;
using testing_support::RecordsOf;

using tables::KeyExpression;
using tables::KeyType;

// ACCTNO C6 @1, DESC C30 @7, AMOUNT N12.2 @37, DATE D @49, FLAG L @57,
// NOTE M @58; 68-byte records.
const std::vector<tables::FieldInfo> kFields = {
    {"ACCTNO", 'C', 6, 0, 1},  {"DESC", 'C', 30, 0, 7}, {"AMOUNT", 'N', 12, 2, 37},
    {"DATE", 'D', 8, 0, 49},   {"FLAG", 'L', 1, 0, 57}, {"NOTE", 'M', 10, 0, 58}};
// Matches the end of the last field: NOTE starts at byte 58 and takes 10, so the record needs 58 +
// 10 = 68 bytes. Offsets count from 0, and byte 0 lies before the first field, so a field added to
// kFields means changing this too.
constexpr std::size_t kRecordLength = 68;

// The lookup handed to the compiler as a callback. It upper-cases the name, which is why "acctno"
// compiles like "ACCTNO", and compares only the first ten characters. The pointer returned refers
// into kFields and stays valid as long as that table; an unknown name gives nullptr, which the
// cases below expect to surface as kNoSuchField.
const tables::FieldInfo* Find(std::string_view name) {
  std::string upper(name.substr(0, 10));
  // The cast to unsigned char comes first because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const tables::FieldInfo& f : kFields) {
    if (f.name == upper) return &f;
  }
  return nullptr;
}

// For a refused expression only `result` is compared; the type and length in those rows are
// fillers.
struct CompileCase {
  std::string text;
  tables::ResultCode result;
  KeyType type;
  std::size_t length;
};

class CompileTest : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompileTest, GivesResultTypeAndLength) {
  const CompileCase& c = GetParam();
  std::vector<std::uint8_t> area(50 * tables::kExpressionSlotBytes);
  KeyExpression e;
  ASSERT_EQ(tables::CompileKeyExpression(c.text, Find, kRecordLength, area, 50, &e),
            c.result)
      << c.text;
  // A refused expression has no type or length to compare, so the case ends here.
  if (c.result != tables::kOk) return;
  EXPECT_EQ(e.type(), c.type);
  EXPECT_EQ(e.key_length(), c.length);
}

constexpr auto C = KeyType::kCharacter;
constexpr auto N = KeyType::kNumeric;
constexpr tables::ResultCode kOk = tables::kOk;
constexpr tables::ResultCode kBad = tables::kBadExpression;
constexpr tables::ResultCode kMissing = tables::kNoSuchField;

// Lengths add up across joins: ACCTNO+DTOS(DATE)+STR(AMOUNT,5) is 6 + 8 + 5 = 19. SUBSTR positions
// count from 1 and the length is cut at the field's end, so SUBSTR(DESC,28,9) on 30 characters
// keeps 30 - 28 + 1 = 3, while a start of 0 or 31 is refused. Numeric and date keys are 8 bytes
// whatever the field's width. Four DESCs would make a 120-byte key, and that is refused although
// each part is valid.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompileTest,
    ::testing::Values(
        CompileCase{"ACCTNO", kOk, C, 6}, CompileCase{"acctno", kOk, C, 6},
        CompileCase{"AMOUNT", kOk, N, 8}, CompileCase{"DATE", kOk, N, 8},
        CompileCase{"FLAG", kOk, C, 1}, CompileCase{"NOTE", kOk, C, 10},
        CompileCase{"ACCTNO+DESC", kOk, C, 36},
        CompileCase{" upper( desc ) ", kOk, C, 30},
        CompileCase{"SUBSTR(DESC,3,5)", kOk, C, 5},
        CompileCase{"SUBSTR(DESC,28)", kOk, C, 3},
        CompileCase{"SUBSTR(DESC,28,9)", kOk, C, 3},
        CompileCase{"STR(AMOUNT)", kOk, C, 10},
        CompileCase{"Str(Amount,12,2)", kOk, C, 12},
        CompileCase{"DTOS(DATE)", kOk, C, 8},
        CompileCase{"ACCTNO+DTOS(DATE)+STR(AMOUNT,5)", kOk, C, 19},
        CompileCase{"(ACCTNO+(DESC))", kOk, C, 36},
        CompileCase{"NOSUCH", kMissing, C, 0},
        CompileCase{"ACCTNO+NOSUCH", kMissing, C, 0},
        CompileCase{"UPPER(NOSUCH)", kMissing, C, 0},
        CompileCase{"", kBad, C, 0}, CompileCase{"   ", kBad, C, 0},
        CompileCase{"ACCTNO+", kBad, C, 0}, CompileCase{"ACCTNO-DESC", kBad, C, 0},
        CompileCase{"ACCTNO DESC", kBad, C, 0},
        CompileCase{"AMOUNT+AMOUNT", kBad, C, 0},
        CompileCase{"ACCTNO+DATE", kBad, C, 0},
        CompileCase{"UPPER(AMOUNT)", kBad, C, 0},
        CompileCase{"DTOS(ACCTNO)", kBad, C, 0},
        CompileCase{"STR(ACCTNO)", kBad, C, 0},
        CompileCase{"STR(AMOUNT,0)", kBad, C, 0},
        CompileCase{"SUBSTR(DESC)", kBad, C, 0},
        CompileCase{"SUBSTR(DESC,0,2)", kBad, C, 0},
        CompileCase{"SUBSTR(DESC,31)", kBad, C, 0},
        CompileCase{"SUBSTR(DESC,1,0)", kBad, C, 0},
        CompileCase{"SUBSTR(DESC,AMOUNT)", kBad, C, 0},
        CompileCase{"UPPER(DESC", kBad, C, 0}, CompileCase{"LEFT(DESC,3)", kBad, C, 0},
        // An unknown function is met before the field it is given.
        CompileCase{"LEFT(NOSUCH,3)", kBad, C, 0}, CompileCase{"trim(nosuch)", kBad, C, 0},
        CompileCase{"5", kBad, C, 0}, CompileCase{"'A'", kBad, C, 0},
        CompileCase{"DESC+DESC+DESC+DESC", kBad, C, 0},
        CompileCase{std::string(101, 'A'), kBad, C, 0}),
    [](const ::testing::TestParamInfo<CompileCase>& p) {
      // GoogleTest wants parameterized names that are unique and hold only letters, digits and
      // underscores, so texts such as "ACCTNO+DESC" cannot be used as they are.
      return testing_support::CaseName(p.index, p.param.text);
    });

TEST(KeyExpressionTest, FieldReachingPastTheRecordIsRefused) {
  std::vector<std::uint8_t> area(50 * tables::kExpressionSlotBytes);
  KeyExpression e;
  // NOTE covers bytes 58 to 67, so a 67-byte record is one byte short and a 68-byte record just
  // holds it.
  EXPECT_EQ(tables::CompileKeyExpression("NOTE", Find, 67, area, 50, &e), kBad);
  EXPECT_EQ(tables::CompileKeyExpression("NOTE", Find, 68, area, 50, &e), kOk);
}

TEST(KeyExpressionTest, CompiledFormMustFitTheWorkArea) {
  // "ACCTNO+DESC" takes three slots: two fields and the join.
  std::vector<std::uint8_t> area(3 * tables::kExpressionSlotBytes);
  KeyExpression e;
  // The area has room for three slots here, so it is the slot count of 2 that causes the refusal.
  EXPECT_EQ(tables::CompileKeyExpression("ACCTNO+DESC", Find, kRecordLength, area, 2, &e),
            kBad);
  EXPECT_EQ(tables::CompileKeyExpression("ACCTNO+DESC", Find, kRecordLength, area, 3, &e),
            kOk);
  // The slot count cannot reach past the area given.
  EXPECT_EQ(tables::CompileKeyExpression("ACCTNO+DESC", Find, kRecordLength,
                                         std::span(area).first(area.size() - 1), 50, &e),
            kBad);
  // Even a single field needs a slot, so a count of zero refuses the simplest expression.
  EXPECT_EQ(tables::CompileKeyExpression("ACCTNO", Find, kRecordLength, area, 0, &e), kBad);
}

// Builds a record filled with blanks, so a short value is padded on the right and an empty one
// leaves its field blank. Byte 0, FLAG and NOTE are blank in every record made here.
std::vector<std::uint8_t> Record(const std::string& acctno, const std::string& desc,
                                 const std::string& amount, const std::string& date) {
  std::vector<std::uint8_t> r(kRecordLength, ' ');
  auto put = [&](std::size_t at, std::size_t len, const std::string& s) {
    for (std::size_t i = 0; i < len && i < s.size(); ++i) r[at + i] = static_cast<std::uint8_t>(s[i]);
  };
  // These offsets and lengths repeat the ones in kFields and must change together with them.
  put(1, 6, acctno);
  put(7, 30, desc);
  put(37, 12, amount);
  put(49, 8, date);
  return r;
}

struct ValueCase {
  std::string text;
  std::string expected;
};

class CharacterValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CharacterValueTest, Evaluates) {
  std::vector<std::uint8_t> area(50 * tables::kExpressionSlotBytes);
  KeyExpression e;
  ASSERT_EQ(tables::CompileKeyExpression(GetParam().text, Find, kRecordLength, area, 50, &e),
            kOk);
  // The amount is 11 characters in a 12-byte field, so the number is followed by a blank that
  // parsing has to accept.
  std::vector<std::uint8_t> rec = Record("10a20", "Petty cash, main", "    -1234.5", "19870605");
  std::vector<std::uint8_t> key(e.key_length());
  // EvaluateKey is given no buffer size, so the key must already be key_length() bytes long.
  e.EvaluateKey(rec.data(), key.data());
  EXPECT_EQ(std::string(key.begin(), key.end()), GetParam().expected);
}

// STR without a width gives 10 characters and no decimals; -1234.5 becomes -1235, the half
// rounding away from zero. That text needs five characters, so a width of 4 yields asterisks
// instead of a cut number. Expected strings include the padding: ACCTNO is "10a20 " with its
// sixth, blank character.
INSTANTIATE_TEST_SUITE_P(
    Values, CharacterValueTest,
    ::testing::Values(
        ValueCase{"ACCTNO", "10a20 "},
        ValueCase{"UPPER(ACCTNO)", "10A20 "},
        ValueCase{"SUBSTR(DESC,7,4)", "cash"},
        ValueCase{"UPPER(SUBSTR(DESC,1,5))+ACCTNO", "PETTY10a20 "},
        ValueCase{"STR(AMOUNT,9,1)", "  -1234.5"},
        ValueCase{"STR(AMOUNT)", "     -1235"},
        ValueCase{"STR(AMOUNT,4)", "****"},
        ValueCase{"DTOS(DATE)+SUBSTR(ACCTNO,1,2)", "1987060510"}),
    [](const ::testing::TestParamInfo<ValueCase>& p) {
      return testing_support::CaseName(p.index, p.param.text);
    });

TEST(KeyExpressionTest, NumbersAndDates) {
  const std::uint8_t* t;
  t = reinterpret_cast<const std::uint8_t*>("  -12.50");
  EXPECT_EQ(tables::ParseNumericField(t, 8), -12.5);
  t = reinterpret_cast<const std::uint8_t*>("     7");
  EXPECT_EQ(tables::ParseNumericField(t, 6), 7.0);
  t = reinterpret_cast<const std::uint8_t*>("      ");
  EXPECT_EQ(tables::ParseNumericField(t, 6), 0.0);
  // The sign bit is tested because -0.0 == 0.0 holds, so an equality check would not notice a
  // negative zero.
  EXPECT_FALSE(std::signbit(tables::ParseNumericField(
      reinterpret_cast<const std::uint8_t*>("  -0.00"), 7)));
  auto jdn = [](const char* s) {
    return tables::JulianDayNumber(reinterpret_cast<const std::uint8_t*>(s));
  };
  EXPECT_EQ(jdn("20000101"), 2451545.0);
  EXPECT_EQ(jdn("19000101"), 2415021.0);
  EXPECT_EQ(jdn("19870605"), 2446952.0);
  // Blank dates and impossible ones, such as month 13 below, give 0 instead of an error.
  EXPECT_EQ(jdn("        "), 0.0);
  EXPECT_EQ(jdn("19871305"), 0.0);

  std::vector<std::uint8_t> area(50 * tables::kExpressionSlotBytes);
  KeyExpression e;
  ASSERT_EQ(tables::CompileKeyExpression("date", Find, kRecordLength, area, 50, &e), kOk);
  std::vector<std::uint8_t> rec = Record("", "", "", "20000102");
  std::vector<std::uint8_t> key(8);
  e.EvaluateKey(rec.data(), key.data());
  double v;
  std::uint64_t bits = tables::DecodeFixed64(key.data());
  // The date key holds the bits of a double; memcpy reinterprets them without breaking aliasing
  // rules. The day after 2000-01-01 is 2451545 + 1 = 2451546.
  std::memcpy(&v, &bits, 8);
  EXPECT_EQ(v, 2451546.0);
}

// The amounts are chosen so that negatives, blanks and repeated values must sort as numbers:
// -12.75 (record 5), -3.00 (2), -0.01 (8), the two zeros (3, 6), the two 12.50s (1, 7), then
// 1000.00 (4).
TEST_F(IndexTest, NumericKeysOrderByValue) {
  const std::vector<std::string> amounts = {"   12.50", "  -3.00", "        ", " 1000.00",
                                            "  -12.75", "    0.00", "   12.50", "   -0.01"};
  MakeKeyTable(amounts, 8, 'N');
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  IndexView view = CheckedIndex();
  EXPECT_EQ(view.key_type, 1);
  EXPECT_EQ(view.key_length, 8);
  EXPECT_EQ(view.entry_size, 16);
  EXPECT_EQ(view.keys_per_block, 31);
  // Blank and 0.00 are equal keys, in record order.
  EXPECT_EQ(RecordsOf(view), (std::vector<std::uint32_t>{5, 2, 8, 3, 6, 1, 7, 4}));
  double first;
  // Entry 0 belongs to record 5, so decoding its key also checks that the stored bytes are the
  // double -12.75, not just that the order is right.
  std::uint64_t bits = tables::DecodeFixed64(view.entries[0].key.data());
  std::memcpy(&first, &bits, 8);
  EXPECT_EQ(first, -12.75);
}

}  // namespace
}  // namespace tables
