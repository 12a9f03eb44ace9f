/*
 * Turns the text of a key expression into a list of slots in the caller's work area, then runs
 * that list over a record's bytes to get its key. Compiler pulls tokens from Scanner and takes
 * slots from SlotWriter, checking types, lengths and field bounds as it goes. Run relies on those
 * checks and makes none of its own. Operations and their latest values share the same slots, so
 * each Run overwrites the previous results, and two runs over one work area must not overlap.
 */
#include "tables/key_expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tables/ascii.h"
#include "tables/coding.h"

namespace tables {

namespace {

// Slot layout; see the header comment.
constexpr std::size_t kOpAt = 0;
constexpr std::size_t kTypeAt = 1;
constexpr std::size_t kLengthAt = 2;
constexpr std::size_t kOperandAAt = 4;
constexpr std::size_t kOperandBAt = 6;
constexpr std::size_t kFieldOffsetAt = 8;
constexpr std::size_t kFieldLengthAt = 10;
constexpr std::size_t kArg1At = 12;
[[maybe_unused]] constexpr std::size_t kArg2At = 14;  // layout only
constexpr std::size_t kValueAt = 21;
// The longest value SlotWriter::New lets through. Run copies values without testing their length,
// so this limit is what keeps a value inside its slot: 21 + 255 + 1 = 277.
constexpr std::size_t kMaxValueLength = 255;
static_assert(kValueAt + kMaxValueLength + 1 == kExpressionSlotBytes);

enum Op : std::uint8_t {
  kOpField = 1,
  kOpConcat = 2,
  kOpUpper = 3,
  kOpSubstr = 4,
  kOpStr = 5,
  kOpDtos = 6,
};

constexpr std::uint8_t kTypeChar = 'C';
constexpr std::uint8_t kTypeNumber = 'N';
constexpr std::uint8_t kTypeDate = 'D';

// STR's length and decimals when they are not given.
constexpr int kStrDefaultLength = 10;
constexpr int kStrMaxDecimals = 15;

// What follows a function's operand inside its parentheses.
enum class ArgRule : std::uint8_t {
  kNone,            // NAME(expr)
  kStartLength,     // SUBSTR(expr, start [, length])
  kLengthDecimals,  // STR(expr [, length [, decimals]])
};

// The functions of the language. Each takes one operand of the given type
// and gives a character value.
struct KeyFunction {
  std::string_view name;  // matched without regard to case
  Op op;
  std::uint8_t operand_type;
  ArgRule args;
};

// A result is as long as its operand unless the arguments change that, which suits DTOS because a
// date value has 8 bytes. A new function needs a row here, an Op value and a case in
// KeyExpression::Run; the parser changes only for a new ArgRule.
constexpr KeyFunction kKeyFunctions[] = {
    {"UPPER", kOpUpper, kTypeChar, ArgRule::kNone},
    {"DTOS", kOpDtos, kTypeDate, ArgRule::kNone},
    {"SUBSTR", kOpSubstr, kTypeChar, ArgRule::kStartLength},
    {"STR", kOpStr, kTypeNumber, ArgRule::kLengthDecimals},
};

const KeyFunction* FindKeyFunction(std::string_view name) {
  for (const KeyFunction& f : kKeyFunctions) {
    if (EqualIgnoringAsciiCase(name, f.name)) return &f;
  }
  return nullptr;
}

std::uint8_t* Slot(std::uint8_t* area, std::size_t i) {
  return area + i * kExpressionSlotBytes;
}

// Values start at byte 21 of slots that are 277 bytes apart, so a double there is generally not
// aligned; memcpy avoids access through a misaligned pointer.
void PutDouble(std::uint8_t* dst, double v) { std::memcpy(dst, &v, sizeof v); }

double GetDouble(const std::uint8_t* src) {
  double v;
  std::memcpy(&v, src, sizeof v);
  return v;
}

bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// The tokens of an expression text, read from the left.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }

  // Takes c when it comes next.
  bool Accept(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Takes a name (a letter or "_", then letters, digits and "_").
  bool Identifier(std::string_view* name) {
    SkipBlanks();
    if (pos_ >= text_.size() || !IsIdentStart(text_[pos_])) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
    *name = text_.substr(start, pos_ - start);
    return true;
  }

  // Takes an unsigned whole number of at most 65535.
  ResultCode Number(int* value) {
    SkipBlanks();
    const std::size_t start = pos_;
    long v = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      v = v * 10 + (text_[pos_] - '0');
      // Testing after each digit keeps v at 655359 or less, far from overflow, and the result fits
      // a slot's 16-bit fields.
      if (v > 65535) return kBadExpression;
      ++pos_;
    }
    if (pos_ == start) return kBadExpression;
    *value = static_cast<int>(v);
    return kOk;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
      ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The slots of the work area, taken one by one.
class SlotWriter {
 public:
  SlotWriter(std::uint8_t* area, std::size_t slots)
      : area_(area), max_slots_(slots) {}

  // Takes a new slot, zero-filled, with its operation, type and length.
  ResultCode New(std::uint8_t op, std::uint8_t type, std::size_t length,
                 std::size_t* index) {
    if (used_ >= max_slots_) return kBadExpression;
    // The limit holds for every intermediate value too: values of 200 and 100 bytes cannot be
    // joined, even inside a SUBSTR that would shorten the result.
    if (length > kMaxValueLength) return kBadExpression;
    std::uint8_t* s = Slot(area_, used_);
    // The caller's memory may hold anything, and fields an operation does not set must read as 0:
    // Run works out an operand address even for a field slot, and 0 gives slot 0.
    std::memset(s, 0, kExpressionSlotBytes);
    s[kOpAt] = op;
    s[kTypeAt] = type;
    EncodeFixed16(s + kLengthAt, static_cast<std::uint16_t>(length));
    *index = used_++;
    return kOk;
  }

  std::uint8_t TypeOf(std::size_t i) const { return Slot(area_, i)[kTypeAt]; }
  std::size_t LengthOf(std::size_t i) const {
    return DecodeFixed16(Slot(area_, i) + kLengthAt);
  }
  // Sets the 16-bit field at `at` of slot i.
  void Set(std::size_t i, std::size_t at, std::size_t value) {
    EncodeFixed16(Slot(area_, i) + at, static_cast<std::uint16_t>(value));
  }

  std::size_t used() const { return used_; }

 private:
  std::uint8_t* area_;
  std::size_t max_slots_;
  std::size_t used_ = 0;
};

// Recursive-descent compiler writing slots in postfix order.
class Compiler {
 public:
  Compiler(std::string_view text, const FieldLookup& lookup,
           std::size_t record_length, std::uint8_t* area, std::size_t slots)
      : scan_(text),
        lookup_(lookup),
        record_length_(record_length),
        slots_(area, slots) {}

  // Compiles the whole text; *root is the slot of its value.
  ResultCode CompileAll(std::size_t* root) {
    ResultCode r = Expr(root);
    if (r != kOk) return r;
    return scan_.AtEnd() ? kOk : kBadExpression;
  }

  std::size_t used() const { return slots_.used(); }

 private:
  ResultCode Expr(std::size_t* out) {
    std::size_t left;
    ResultCode r = Term(&left);
    if (r != kOk) return r;
    // Joins group from the left. A + B + C takes slot 0 for A, 1 for B, 2 for A + B, 3 for C and 4
    // for the whole, so operands come before the slot that uses them.
    while (scan_.Accept('+')) {
      std::size_t right;
      r = Term(&right);
      if (r != kOk) return r;
      if (slots_.TypeOf(left) != kTypeChar || slots_.TypeOf(right) != kTypeChar)
        return kBadExpression;
      std::size_t node;
      r = slots_.New(kOpConcat, kTypeChar,
                     slots_.LengthOf(left) + slots_.LengthOf(right), &node);
      if (r != kOk) return r;
      slots_.Set(node, kOperandAAt, left);
      slots_.Set(node, kOperandBAt, right);
      left = node;
    }
    *out = left;
    return kOk;
  }

  ResultCode Term(std::size_t* out) {
    // Parentheses take no slot, so (NAME) compiles to the same single slot as NAME. Each nesting
    // uses up at least one character, so the text length bounds the recursion.
    if (scan_.Accept('(')) {
      ResultCode r = Expr(out);
      if (r != kOk) return r;
      return scan_.Accept(')') ? kOk : kBadExpression;
    }
    std::string_view name;
    if (!scan_.Identifier(&name)) return kBadExpression;
    // Only a parenthesis after the name makes it a function, so a field named UPPER can still be
    // used as a field.
    if (!scan_.Accept('(')) return Field(name, out);
    // An unknown function is the first fault, whatever its arguments name.
    const KeyFunction* function = FindKeyFunction(name);
    if (function == nullptr) return kBadExpression;
    return Function(*function, out);
  }

  ResultCode Field(std::string_view name, std::size_t* out) {
    const FieldInfo* f = lookup_(name);
    if (f == nullptr) return kNoSuchField;
    // Checked once here so that Run can read the field without a test. In 50-byte records, a
    // 10-byte field at offset 41 ends at 51 and is refused.
    if (f->length == 0 || f->offset == 0 ||
        static_cast<std::size_t>(f->offset) + f->length > record_length_)
      return kBadExpression;
    std::uint8_t type;
    switch (f->type) {
      case 'N':
        type = kTypeNumber;
        break;
      case 'D':
        // A date's text is its eight digits; anything else is not a date.
        if (f->length != 8) return kBadExpression;
        type = kTypeDate;
        break;
      default:  // C, L, M and anything a foreign file holds: bytes as stored
        type = kTypeChar;
        break;
    }
    // A number's value is an 8-byte double whatever the width of its text; the text width is kept
    // apart in kFieldLengthAt for Run.
    std::size_t length = type == kTypeNumber ? 8 : f->length;
    ResultCode r = slots_.New(kOpField, type, length, out);
    if (r != kOk) return r;
    slots_.Set(*out, kFieldOffsetAt, f->offset);
    slots_.Set(*out, kFieldLengthAt, f->length);
    return kOk;
  }

  // The rest of a call after its opening parenthesis.
  ResultCode Function(const KeyFunction& function, std::size_t* out) {
    std::size_t operand;
    ResultCode r = Expr(&operand);
    if (r != kOk) return r;
    if (slots_.TypeOf(operand) != function.operand_type) return kBadExpression;
    std::size_t length = slots_.LengthOf(operand);
    std::size_t arg1 = 0;  // SUBSTR's start, STR's decimals
    switch (function.args) {
      case ArgRule::kNone:
        break;
      case ArgRule::kStartLength:
        r = SubstrArgs(&arg1, &length);
        break;
      case ArgRule::kLengthDecimals:
        r = StrArgs(&arg1, &length);
        break;
    }
    if (r != kOk) return r;
    if (!scan_.Accept(')')) return kBadExpression;
    r = slots_.New(function.op, kTypeChar, length, out);
    if (r != kOk) return r;
    slots_.Set(*out, kOperandAAt, operand);
    slots_.Set(*out, kArg1At, arg1);
    return kOk;
  }

  // ", start [, length]" over an operand of *length bytes: *start from 1
  // within the operand, *length what is taken from there.
  ResultCode SubstrArgs(std::size_t* start, std::size_t* length) {
    if (!scan_.Accept(',')) return kBadExpression;
    int from = 0;
    ResultCode r = scan_.Number(&from);
    if (r != kOk) return r;
    const std::size_t have = *length;
    // A start past the operand is an error, while a length past its end is only cut: over 10
    // bytes, start 4 leaves 10 - 4 + 1 = 7, so a length of 20 gives 7. A length of 0 gives an
    // empty value, which is refused only when it is the whole key.
    if (from < 1 || static_cast<std::size_t>(from) > have)
      return kBadExpression;
    *start = static_cast<std::size_t>(from);
    *length = have - *start + 1;
    if (scan_.Accept(',')) {
      int n = 0;
      r = scan_.Number(&n);
      if (r != kOk) return r;
      *length = std::min(*length, static_cast<std::size_t>(n));
    }
    return kOk;
  }

  // "[, length [, decimals]]": the text's *length and *decimals.
  ResultCode StrArgs(std::size_t* decimals, std::size_t* length) {
    int width = kStrDefaultLength;
    int places = 0;
    if (scan_.Accept(',')) {
      ResultCode r = scan_.Number(&width);
      if (r != kOk) return r;
      if (scan_.Accept(',')) {
        r = scan_.Number(&places);
        if (r != kOk) return r;
      }
    }
    // A width above 255 passes here and is refused when Function takes the slot. As for the cut
    // below, width 5 with 4 places keeps 3, and width 2 keeps none.
    if (width < 1 || places > kStrMaxDecimals) return kBadExpression;
    // Decimals that leave no room for a digit before the point are cut.
    if (places > 0 && places > width - 2) places = width > 2 ? width - 2 : 0;
    *length = static_cast<std::size_t>(width);
    *decimals = static_cast<std::size_t>(places);
    return kOk;
  }

  Scanner scan_;
  const FieldLookup& lookup_;
  std::size_t record_length_;
  SlotWriter slots_;
};

// Writes the text of `value` right-aligned in `length` bytes with
// `decimals` places; all '*' when it does not fit.
void FormatStr(double value, std::size_t length, int decimals,
               std::uint8_t* dst) {
  // Halves round away from zero, as the number's text is read by people.
  double scale = std::pow(10.0, decimals);
  // Adding a half to the absolute value and taking the floor turns 2.5 into 3 and -2.5 into -3 at
  // 0 places, where printf rounding alone would commonly give 2 and -2.
  double rounded = std::floor(std::fabs(value) * scale + 0.5) / scale;
  // At 0 places -0.4 becomes 0 and stays without a sign, so the text never reads "-0".
  if (value < 0 && rounded != 0) rounded = -rounded;
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(length),
                        decimals, rounded);
  // The width given to snprintf pads short text, so n is not below length and the copy takes the
  // whole text. 12345 in 4 bytes gives n = 5 and so "****".
  if (n < 0 || static_cast<std::size_t>(n) > length) {
    std::memset(dst, '*', length);
    return;
  }
  std::memcpy(dst, buf, length);
}

}  // namespace

double JulianDayNumber(const std::uint8_t* t) {
  int digits[8];
  for (int i = 0; i < 8; ++i) {
    // The result 0 cannot be mistaken for a date: the earliest one accepted, 00000101, gives
    // 1721060.
    if (t[i] < '0' || t[i] > '9') return 0;
    digits[i] = t[i] - '0';
  }
  long year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  long month = digits[4] * 10 + digits[5];
  long day = digits[6] * 10 + digits[7];
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  // Gregorian calendar to Julian day number (the day beginning at noon).
  long a = (14 - month) / 12;
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the counted year. For 20000101: a = 1, y = 6799, m = 10, and 1 + 306 + 2481635 +
  // 1699 - 67 + 16 - 32045 = 2451545.
  long y = year + 4800 - a;
  long m = month + 12 * a - 3;
  long jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
             32045;
  return static_cast<double>(jdn);
}

double ParseNumericField(const std::uint8_t* text, std::size_t length) {
  char buf[260];
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  if (i < length && (text[i] == '-' || text[i] == '+')) {
    // from_chars takes a minus sign but no plus, so a plus is passed over and not copied.
    if (text[i] == '-') buf[n++] = '-';
    ++i;
  }
  std::size_t digits = 0;
  // With this bound buf gets at most 251 characters, the point included, and 250 digits stay below
  // the largest double, about 1.8e308, so from_chars cannot go out of range.
  while (i < length && text[i] >= '0' && text[i] <= '9' && n < 250) {
    buf[n++] = static_cast<char>(text[i++]);
    ++digits;
  }
  if (i < length && text[i] == '.') {
    buf[n++] = '.';
    ++i;
    while (i < length && text[i] >= '0' && text[i] <= '9' && n < 250) {
      buf[n++] = static_cast<char>(text[i++]);
      ++digits;
    }
  }
  if (digits == 0) return 0;
  double value = 0;
  std::from_chars(buf, buf + n, value);
  // A field holding "-0.00" would parse as negative zero, whose bytes differ from those of 0, and
  // equal numbers would get different keys.
  return value == 0 ? 0.0 : value;  // no negative zero
}

ResultCode CompileKeyExpression(std::string_view text,
                                const FieldLookup& lookup,
                                std::size_t record_length,
                                ExpressionWorkArea work_area, int slot_count,
                                KeyExpression* out) {
  if (text.empty() || text.size() > kMaxExpressionLength) return kBadExpression;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t') return kBadExpression;
    if (u >= 0x7F) return kBadExpression;
  }
  std::size_t slots = work_area.size() / kExpressionSlotBytes;
  // A negative count must become 0 before the cast below, which would turn it into a huge one.
  if (slot_count < 0) slot_count = 0;
  if (static_cast<std::size_t>(slot_count) < slots)
    slots = static_cast<std::size_t>(slot_count);

  Compiler compiler(text, lookup, record_length, work_area.data(), slots);
  std::size_t root = 0;
  ResultCode r = compiler.CompileAll(&root);
  if (r != kOk) return r;

  // Filled in apart and copied to *out only at the end, so a failure leaves *out as it was. The
  // work area is not kept that way: a failed compile may already have overwritten an expression
  // compiled there before.
  KeyExpression e;
  e.area_ = work_area.data();
  e.slots_used_ = compiler.used();
  const std::uint8_t* s = Slot(e.area_, root);
  if (s[kTypeAt] == kTypeChar) {
    e.type_ = KeyType::kCharacter;
    e.key_length_ = DecodeFixed16(s + kLengthAt);
    if (e.key_length_ == 0 || e.key_length_ > kMaxKeyLength)
      return kBadExpression;
    // Every other operation needs an operand slot before it, so a lone slot is a field, and its
    // key can be taken from the record without Run.
    if (e.slots_used_ == 1) {
      e.plain_field_ = true;
      e.plain_offset_ = DecodeFixed16(s + kFieldOffsetAt);
    }
  } else {
    e.type_ = KeyType::kNumeric;
    e.key_length_ = 8;
  }
  *out = e;
  return kOk;
}

void KeyExpression::Run(const std::uint8_t* record) {
  // One pass in slot order is enough, since the operands of an operation were worked out earlier
  // in the same pass.
  for (std::size_t i = 0; i < slots_used_; ++i) {
    std::uint8_t* s = Slot(area_, i);
    std::uint8_t* value = s + kValueAt;
    std::size_t length = DecodeFixed16(s + kLengthAt);
    const std::uint8_t* a = Slot(area_, DecodeFixed16(s + kOperandAAt));
    switch (s[kOpAt]) {
      case kOpField: {
        const std::uint8_t* field = record + DecodeFixed16(s + kFieldOffsetAt);
        std::size_t field_length = DecodeFixed16(s + kFieldLengthAt);
        if (s[kTypeAt] == kTypeNumber)
          PutDouble(value, ParseNumericField(field, field_length));
        else
          std::memcpy(value, field, field_length);
        break;
      }
      case kOpConcat: {
        const std::uint8_t* b = Slot(area_, DecodeFixed16(s + kOperandBAt));
        std::size_t la = DecodeFixed16(a + kLengthAt);
        std::memcpy(value, a + kValueAt, la);
        // The compiled length is the sum of both operands' lengths, so length - la is the second
        // one's.
        std::memcpy(value + la, b + kValueAt, length - la);
        break;
      }
      case kOpUpper:
        for (std::size_t k = 0; k < length; ++k)
          value[k] = AsciiUpper(a[kValueAt + k]);
        break;
      case kOpSubstr:
        // The start counts from 1, hence the - 1: start 4 skips three bytes. SubstrArgs has made
        // sure that start and length stay within the operand.
        std::memcpy(value, a + kValueAt + DecodeFixed16(s + kArg1At) - 1,
                    length);
        break;
      case kOpStr:
        FormatStr(GetDouble(a + kValueAt), length, DecodeFixed16(s + kArg1At),
                  value);
        break;
      case kOpDtos:
        std::memcpy(value, a + kValueAt, 8);
        break;
      default:
        break;
    }
  }
}

const std::uint8_t* KeyExpression::EvaluateCharacter(
    const std::uint8_t* record) {
  if (plain_field_) return record + plain_offset_;
  Run(record);
  // An operation takes its slot after its operands, so the last slot taken holds the value of the
  // whole expression.
  return Slot(area_, slots_used_ - 1) + kValueAt;
}

double KeyExpression::EvaluateNumber(const std::uint8_t* record) {
  Run(record);
  const std::uint8_t* s = Slot(area_, slots_used_ - 1);
  // A date slot holds its eight text bytes, which DTOS copies as they are; the day number is
  // worked out only when the date itself is the key.
  if (s[kTypeAt] == kTypeDate) return JulianDayNumber(s + kValueAt);
  return GetDouble(s + kValueAt);
}

void KeyExpression::EvaluateKey(const std::uint8_t* record,
                                std::uint8_t* key) {
  if (type_ == KeyType::kCharacter) {
    std::memcpy(key, EvaluateCharacter(record), key_length_);
  } else {
    double v = EvaluateNumber(record);
    std::uint64_t bits;
    // The slot holds the double in host order; going through an integer gives the key the same
    // little-endian bytes on every host.
    std::memcpy(&bits, &v, sizeof bits);
    EncodeFixed64(key, bits);
  }
}

}  // namespace tables
