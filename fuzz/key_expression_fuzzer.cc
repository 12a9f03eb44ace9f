// The key-expression compiler and evaluator over arbitrary text.
//
// Input: one byte giving the work area's slot count (1 to 64), the
// expression text up to the first zero byte, and then the bytes of one
// record (zero-filled to the record length) of a table with a field of each
// type.
//
// Checked: a text either compiles or is refused with kNoSuchField or
// kBadExpression; a compiled key is 1 to 100 character bytes or an 8-byte
// number; evaluating the same record twice gives the same key, and the
// character and number forms agree with the key bytes; the text in lower
// case compiles to the same result and key (names and function words are
// read without regard to case); more slots never change a compiled key.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tables/index.h"
#include "tables/key_expression.h"
#include "tables/memory_env.h"
#include "tables/table.h"

namespace {

using fuzzing::Bytes;
using tables::ResultCode;

constexpr int kMaxSlots = 64;
using WorkArea = std::array<std::uint8_t, kMaxSlots * tables::kExpressionSlotBytes>;

// A table with fields of every type, made once.
const tables::Table& FieldTable() {
  static tables::MemoryEnv* env = new tables::MemoryEnv;
  static tables::TableHandle* table = [] {
    tables::FieldDefList list;
    struct F {
      const char* name;
      char type;
      int length, decimals;
    };
    int slot = 0;
    for (const F& f : {F{"NAME", 'C', 12, 0}, F{"ACCTNO", 'C', 5, 0},
                       F{"AMOUNT", 'N', 12, 2}, F{"COUNT", 'N', 4, 0},
                       F{"PDATE", 'D', 8, 0}, F{"PAID", 'L', 1, 0},
                       F{"NOTE", 'M', 10, 0}, F{"LONGTEXT", 'C', 200, 0}}) {
      FUZZ_CHECK(tables::DefineField(f.name, f.type, f.length, f.decimals,
                                     list, ++slot) == tables::kOk);
    }
    FUZZ_CHECK(tables::CreateTable("KEYS.DBF", slot, list, env) ==
               tables::kOk);
    auto* handle = new tables::TableHandle;
    FUZZ_CHECK(tables::OpenTable("KEYS.DBF", 0, handle, env) == tables::kOk);
    return handle;
  }();
  return **table;
}

struct Compiled {
  ResultCode result = tables::kOk;
  tables::KeyType type = tables::KeyType::kCharacter;
  Bytes key;
};

Compiled CompileAndEvaluate(const std::string& text, int slots,
                            const Bytes& record) {
  const tables::Table& table = FieldTable();
  WorkArea area{};
  tables::KeyExpression expression;
  Compiled c;
  c.result = tables::CompileKeyExpression(
      text, [&table](std::string_view name) { return table.FindField(name); },
      table.RecordLength(), area, slots, &expression);
  if (c.result != tables::kOk) {
    FUZZ_CHECK(c.result == tables::kNoSuchField ||
               c.result == tables::kBadExpression);
    return c;
  }
  c.type = expression.type();
  const std::size_t length = expression.key_length();
  if (c.type == tables::KeyType::kCharacter) {
    FUZZ_CHECK(length >= 1 && length <= tables::kMaxKeyLength);
  } else {
    FUZZ_CHECK(length == 8);
  }
  c.key.assign(length, 0xA5);
  expression.EvaluateKey(record.data(), c.key.data());
  Bytes again(length, 0x5A);
  expression.EvaluateKey(record.data(), again.data());
  FUZZ_CHECK(again == c.key);
  if (c.type == tables::KeyType::kCharacter) {
    const std::uint8_t* chars = expression.EvaluateCharacter(record.data());
    FUZZ_CHECK(std::memcmp(chars, c.key.data(), length) == 0);
  } else {
    const double number = expression.EvaluateNumber(record.data());
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    for (std::size_t i = 0; i < 8; ++i) {
      FUZZ_CHECK(c.key[i] == static_cast<std::uint8_t>(bits >> (8 * i)));
    }
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzzing::InputReader in(data, size);
  const int slots = 1 + in.Byte() % kMaxSlots;
  std::string text;
  for (auto rest = in.Rest(); !rest.empty(); rest = rest.subspan(1)) {
    if (rest[0] == 0) {
      in = fuzzing::InputReader(rest.data() + 1, rest.size() - 1);
      break;
    }
    text.push_back(static_cast<char>(rest[0]));
    if (rest.size() == 1) in = fuzzing::InputReader(nullptr, 0);
  }
  const std::size_t record_length = FieldTable().RecordLength();
  const auto record_bytes = in.Take(record_length);
  Bytes record(record_bytes.begin(), record_bytes.end());
  record.resize(record_length, 0);

  const Compiled c = CompileAndEvaluate(text, slots, record);

  std::string lower = text;
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const Compiled l = CompileAndEvaluate(lower, slots, record);
  FUZZ_CHECK(l.result == c.result);
  if (c.result != tables::kOk) return 0;
  FUZZ_CHECK(l.type == c.type);
  FUZZ_CHECK(l.key == c.key);

  const Compiled roomy = CompileAndEvaluate(text, kMaxSlots, record);
  FUZZ_CHECK(roomy.result == tables::kOk);
  FUZZ_CHECK(roomy.type == c.type);
  FUZZ_CHECK(roomy.key == c.key);
  return 0;
}
