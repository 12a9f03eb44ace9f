// Key expressions of index files: compiled into the caller's work area and
// evaluated on the bytes of one record.
//
// Language (upper and lower case alike; blanks between tokens are ignored):
//   expr   := term { "+" term }           "+" joins two character values
//   term   := field
//           | "(" expr ")"
//           | UPPER "(" expr ")"          character -> character
//           | SUBSTR "(" expr "," n [ "," n ] ")"
//                                         character, start from 1, length
//           | STR "(" expr [ "," n [ "," n ] ] ")"
//                                         number -> text of length (10)
//                                         with decimals (0), right-aligned
//           | DTOS "(" expr ")"           date -> "YYYYMMDD"
//   n      := whole number written in decimal digits
// A field is looked up by name as PutField looks names up. A field of type
// C, L or M gives its bytes unchanged (a character value), N gives a number
// (the field's text read as a decimal number; no digits read as 0), D gives
// a date. Anything else does not compile (kBadExpression); a name the table
// lacks gives kNoSuchField. The first fault met reading from the left decides.
//
// As an index key, a character value is its bytes (1 to kMaxKeyLength of
// them), a number is an 8-byte IEEE double, and a date is the double of its
// Julian day number (2451545 for 2000-01-01; a blank or invalid date is 0).
//
// Compiled form: the caller's work area (ExpressionWorkArea, below) is cut
// into slots of kExpressionSlotBytes.
// Every operation of the expression takes one slot, in postfix order, so the
// operands of an operation sit in earlier slots and the last slot gives the
// value of the whole expression. A slot holds (16-bit values little-endian):
//   0  operation (1)              1  value type 'C', 'N' or 'D' (1)
//   2  value length (2)           4  first operand slot (2)
//   6  second operand slot (2)    8  field offset in the record (2)
//   10 field length (2)           12 first number argument (2)
//   14 second number argument (2) 16 reserved (5)
//   21 value (256): what the operation gave on the latest evaluation:
//      character bytes, an 8-byte double (host order) for a number, the 8
//      text bytes of a date.
// An expression needing more slots than the work area holds does not compile
// (kBadExpression). Evaluation uses only the work area: no allocation.

#ifndef ACCTSETUP_TABLES_KEY_EXPRESSION_H_
#define ACCTSETUP_TABLES_KEY_EXPRESSION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "tables/result_code.h"
#include "tables/table.h"

namespace tables {

// Scratch memory owned by the caller for compiling a key expression:
// slot count * kExpressionSlotBytes bytes, laid out as above.
using ExpressionWorkArea = std::span<std::uint8_t>;
inline constexpr std::size_t kExpressionSlotBytes = 277;

// Longest character key an index accepts. Longer results, and results of
// no bytes at all, are refused with kBadExpression.
inline constexpr std::size_t kMaxKeyLength = 100;

// Longest expression text: the width of the index header's field.
inline constexpr std::size_t kMaxExpressionLength = 100;

enum class KeyType : std::uint8_t { kCharacter = 0, kNumeric = 1 };

// Finds a field by name as PutField does; nullptr when there is none.
using FieldLookup = std::function<const FieldInfo*(std::string_view)>;

class KeyExpression {
 public:
  KeyExpression() = default;

  KeyType type() const { return type_; }
  // Bytes of key: the character value's length, or 8 for a numeric key.
  std::size_t key_length() const { return key_length_; }

  // Writes the key of `record` to key[0..key_length()): the character bytes,
  // or the double as 8 little-endian bytes.
  // REQUIRES: record holds at least the record length given to the compiler;
  // the work area given to the compiler is still alive and unchanged.
  void EvaluateKey(const std::uint8_t* record, std::uint8_t* key);

  // The key of `record` as EvaluateKey gives it, without a copy where it can
  // be had: for an expression that is one character field, the field's
  // bytes in the record; else EvaluateKey's result in scratch, which must
  // hold key_length() bytes. Valid until the next evaluation.
  const std::uint8_t* Key(const std::uint8_t* record, std::uint8_t* scratch) {
    if (plain_field_) return record + plain_offset_;
    EvaluateKey(record, scratch);
    return scratch;
  }

  // The character key of `record`, valid until the next evaluation (it may
  // point into the record itself). REQUIRES: type() is kCharacter.
  const std::uint8_t* EvaluateCharacter(const std::uint8_t* record);

  // The numeric key of `record`. REQUIRES: type() is kNumeric.
  double EvaluateNumber(const std::uint8_t* record);

 private:
  friend ResultCode CompileKeyExpression(std::string_view, const FieldLookup&,
                                         std::size_t, ExpressionWorkArea, int,
                                         KeyExpression*);
  void Run(const std::uint8_t* record);

  std::uint8_t* area_ = nullptr;
  std::size_t slots_used_ = 0;
  KeyType type_ = KeyType::kCharacter;
  std::size_t key_length_ = 0;
  // When the whole expression is one C/L/M field: its offset, for a key
  // taken straight from the record.
  bool plain_field_ = false;
  std::size_t plain_offset_ = 0;
};

// Compiles `text` for a table whose fields `lookup` finds and whose records
// are `record_length` bytes long, into the first
// min(slot_count, work_area.size() / kExpressionSlotBytes) slots of
// work_area. Results: kOk; kNoSuchField; kBadExpression for an empty or
// over-long text, a syntax or type error, a value longer than 255 bytes, a
// key of 0 or more than kMaxKeyLength bytes, a field reaching past the
// record length, or too few slots.
ResultCode CompileKeyExpression(std::string_view text,
                                const FieldLookup& lookup,
                                std::size_t record_length,
                                ExpressionWorkArea work_area, int slot_count,
                                KeyExpression* out);

// The Julian day number of the date written as "YYYYMMDD"; 0 when the eight
// bytes are not such a date (blank, for instance).
double JulianDayNumber(const std::uint8_t* yyyymmdd);

// The number written in `text` (leading blanks, an optional sign, digits, an
// optional point and digits); 0 when no digit is there.
double ParseNumericField(const std::uint8_t* text, std::size_t length);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_KEY_EXPRESSION_H_
