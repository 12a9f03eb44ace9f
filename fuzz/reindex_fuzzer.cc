// Reindex over arbitrary index and table bytes.
//
// Input: a 16-bit little-endian length L, L bytes of the old index file,
// one byte that chooses small build limits, and the table file's bytes.
//
// The index is rebuilt twice, once with the usual limits and once with the
// small ones (few entries per batch, a small merge fan-in, short reads), so
// that run files and merge passes are reached with small tables. Checked:
// both builds give the same result and the same bytes; a refused header
// (under 256 bytes, an expression that does not compile or names a missing
// field) leaves the old file as it was; a built index passes the tree
// checker, keeps the old header's expression and unique flag, and each of
// its entries holds the key of its record; no run file is left; the table
// file is not changed.

#include <algorithm>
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
#include "testing/tree_checker.h"

namespace {

using fuzzing::Bytes;
using tables::ResultCode;
using tables::TableHandle;

constexpr char kTableName[] = "FUZZ.DBF";
constexpr char kIndexName[] = "FUZZ.NDX";
constexpr int kSlots = 50;

struct Build {
  ResultCode result = tables::kOk;
  std::optional<Bytes> index;
};

Build Rebuild(tables::MemoryEnv& env, const TableHandle& table,
              const Bytes& old_index,
              const tables::IndexBuildOptions& options) {
  env.SetFile(kIndexName, old_index);
  std::array<std::uint8_t, kSlots * tables::kExpressionSlotBytes> area{};
  Build b;
  b.result = tables::Reindex(table, kIndexName, area, kSlots, options);
  b.index = env.GetFile(kIndexName);
  return b;
}

// Each leaf entry's key is the key of its record, worked out here with the
// expression compiled anew.
void CheckKeys(const TableHandle& table, const Bytes& table_file,
               const std::string& expression,
               const testing_support::IndexView& view) {
  std::array<std::uint8_t, kSlots * tables::kExpressionSlotBytes> area{};
  tables::KeyExpression key;
  FUZZ_CHECK(tables::CompileKeyExpression(
                 expression,
                 [&table](std::string_view name) {
                   return table->FindField(name);
                 },
                 table->RecordLength(), area, kSlots, &key) == tables::kOk);
  FUZZ_CHECK(view.key_length == key.key_length());
  FUZZ_CHECK(view.key_type ==
             (key.type() == tables::KeyType::kCharacter ? 0 : 1));
  std::vector<std::uint8_t> want(key.key_length());
  for (const testing_support::IndexEntryView& e : view.entries) {
    const std::size_t at =
        table->HeaderLength() +
        std::size_t{e.record - 1} * table->RecordLength();
    FUZZ_CHECK(at + table->RecordLength() <= table_file.size());
    key.EvaluateKey(table_file.data() + at, want.data());
    FUZZ_CHECK(e.key == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzzing::InputReader in(data, size);
  const std::size_t index_length = in.Fixed16();
  const auto index_span = in.Take(index_length);
  const Bytes old_index(index_span.begin(), index_span.end());
  const std::uint8_t limits = in.Byte();
  const auto table_span = in.Rest();
  const Bytes table_file(table_span.begin(), table_span.end());

  tables::MemoryEnv env;
  env.SetCapacity(std::uint64_t{64} << 20);
  env.SetFile(kTableName, table_file);
  TableHandle table;
  if (tables::OpenTable(kTableName, 0, &table, &env) != tables::kOk) return 0;

  tables::IndexBuildOptions small;
  small.batch_entries = 1 + (limits & 7);
  small.merge_fan_in = 2 + ((limits >> 3) & 3);
  small.read_bytes = table->RecordLength() * (1 + static_cast<std::size_t>(limits >> 5));
  const Build usual = Rebuild(env, table, old_index, {});
  const Build tight = Rebuild(env, table, old_index, small);
  FUZZ_CHECK(usual.result == tight.result);
  FUZZ_CHECK(usual.index == tight.index);
  FUZZ_CHECK(env.GetFile(kTableName) == table_file);
  const std::vector<std::string> names = {kTableName, kIndexName};
  FUZZ_CHECK(env.FileNames() == names);

  const ResultCode r = usual.result;
  if (old_index.size() < 256) {
    FUZZ_CHECK(r == tables::kShortRead);
  }
  if (old_index.size() < 256 || r == tables::kBadExpression ||
      r == tables::kNoSuchField) {
    FUZZ_CHECK(usual.index == old_index);
    return 0;
  }
  if (r != tables::kOk) {
    // The only other refusal is a table file that ends before the records
    // its count promises.
    FUZZ_CHECK(r == tables::kShortRead);
    FUZZ_CHECK(table->HeaderLength() +
                   std::uint64_t{table->RecordCount()} *
                       table->RecordLength() >
               table_file.size());
    return 0;
  }

  std::size_t text_length = 0;
  while (text_length < 100 && old_index[24 + text_length] != 0) ++text_length;
  const std::string expression(
      reinterpret_cast<const char*>(old_index.data() + 24), text_length);
  testing_support::IndexView view;
  const std::string broken =
      testing_support::CheckIndexFile(*usual.index, table->RecordCount(), &view);
  if (!broken.empty()) {
    std::fprintf(stderr, "index tree: %s\n", broken.c_str());
    FUZZ_CHECK(broken.empty());
  }
  FUZZ_CHECK(view.expression == expression);
  FUZZ_CHECK(view.unique == ((old_index[23] & 1) != 0));
  CheckKeys(table, table_file, expression, view);
  return 0;
}
