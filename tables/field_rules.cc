// DefineField: the rules a field definition must pass before CreateTable
// may write it.
//
// The rules are tested in a fixed order and the first that fails decides
// the result: the name (521), the type letter (522), the length (523) and,
// for N fields only, the decimal places (524). A refused definition leaves
// the slot as it was.

#include <string_view>

#include "tables/result_code.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace tables {

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty name is accepted; otherwise a leading upper-case letter followed
// by upper-case letters, digits and '_'. No case folding takes place.
bool NameAllowed(std::string_view name) {
  if (name.empty()) return true;
  if (!IsUpper(name[0])) return false;
  for (char c : name) {
    if (!IsUpper(c) && !IsDigit(c) && c != '_') return false;
  }
  return true;
}

bool LengthAllowed(char type, int length) {
  if (length < 1 || length > 254) return false;
  switch (type) {
    case 'N':
      return length <= 19;
    case 'D':
      return length == 8;
    case 'L':
      return length == 1;
    case 'M':
      return length == 10;
    default:
      return true;
  }
}

// Decimal places are free for every type but N; they must still fit the
// descriptor's one byte, so values outside 0..255 are refused for every type.
// For N the rule is tested even with no decimal places, which refuses an N
// field of length 1 (0 > 1 - 2).
bool DecimalsAllowed(char type, int length, int decimals) {
  if (decimals < 0 || decimals > 255) return false;
  if (type == 'N') return decimals <= length - 2 && decimals <= 15;
  return true;
}

}  // namespace

ResultCode DefineField(std::string_view name, char type, int length,
                       int decimals, FieldDefList& list, int slot) {
  // A slot outside 1..128 cannot be filled; it is refused like a field count
  // outside that range, before any rule is tested.
  if (slot < 1 || slot > kMaxFields) return kFieldCountOutOfRange;

  std::string_view cut = name.substr(0, kMaxFieldNameLength);
  if (!NameAllowed(cut)) return kBadFieldName;
  if (!format::IsFieldType(type)) return kBadTypeLetter;
  if (!LengthAllowed(type, length)) return kBadFieldLength;
  if (!DecimalsAllowed(type, length, decimals)) return kBadDecimals;

  FieldDef& def = list[static_cast<std::size_t>(slot)];
  def.name.assign(cut);
  def.type = type;
  def.length = static_cast<std::uint8_t>(length);
  def.decimals = static_cast<std::uint8_t>(decimals);
  return kOk;
}

}  // namespace tables
