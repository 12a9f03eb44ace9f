// The index rebuild with its keys taken as the pack passes the records,
// against the rebuild that reads the table again: over random tables (all
// field types a key uses, deleted records, duplicate keys, unique indexes,
// the catalogue's and odd expressions, damaged headers and counts, batches
// small enough for run files) both leave the same bytes in every file and
// give the same result at every step, with the same writes; where the keys could be taken, the
// rebuild reads nothing of the table.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "datafiles/compact.h"
#include "datafiles/setup_context.h"
#include "tables/index.h"
#include "tables/index_keys.h"
#include "tables/memory_env.h"
#include "testing/dbf_builder.h"
#include "testing/fake_host.h"
#include "testing/populated_directory.h"
#include "testing/read_counting_env.h"
#include "testing/test_env.h"

namespace datafiles {
namespace {

using testing_support::Bytes;
using testing_support::DbfBuilder;
using testing_support::DbfField;

const MaintenanceRow& LedgerRow() {
  for (const MaintenanceRow& row : MaintenanceList) {
    if (row.table_file == kLedgerFile) return row;
  }
  return MaintenanceList[0];
}

// How a case's files are spoiled before the maintenance.
enum class Damage {
  kNone,
  kShortIndex,        // the index holds less than its header
  kUnknownField,      // the header's expression names no field
  kBadExpression,     // the header's expression does not compile
  kNoIndex,           // there is no index file
  kCountBeyondFile,   // the table's count promises more than the file holds
  kCountBelowFile,    // the count is lower than the records in the file
};

struct Case {
  std::vector<DbfField> fields;
  std::vector<std::string> records;  // whole records, flag byte first
  std::string expression;
  bool unique = false;
  Damage damage = Damage::kNone;
  std::optional<std::uint64_t> free_memory;
};

// A number in 0..n-1.
unsigned Draw(std::mt19937& rng, std::size_t n) {
  return static_cast<unsigned>(rng() % n);
}

// A value for a field, drawn from few choices so that keys repeat.
std::string Value(std::mt19937& rng, const DbfField& field) {
  const auto pick = [&rng](unsigned n) { return Draw(rng, n); };
  switch (field.type) {
    case 'N': {
      if (pick(8) == 0) return std::string();
      std::string text = std::to_string(static_cast<int>(pick(40)) - 12);
      if (field.decimals > 0) text += "." + std::to_string(pick(10));
      if (text.size() > static_cast<std::size_t>(field.length)) {
        text = text.substr(0, static_cast<std::size_t>(field.length));
      }
      return std::string(static_cast<std::size_t>(field.length) - text.size(),
                         ' ') +
             text;
    }
    case 'D': {
      static const char* const kDates[] = {"20240229", "19991231", "20000101",
                                           "        ", "20241301", "18000704"};
      return kDates[pick(6)];
    }
    case 'L':
      return std::string(1, "TF? "[pick(4)]);
    default: {
      static const char* const kPieces[] = {"a", "B", " ", "zz", "\x80", "\xff",
                                            "Q1", "0"};
      std::string text;
      const unsigned pieces = pick(4);
      for (unsigned i = 0; i < pieces; ++i) text += kPieces[pick(8)];
      return text;
    }
  }
}

// Expressions over the fields (field 1 is always a character field):
// single fields, functions, joins, odd spellings.
std::string Expression(std::mt19937& rng,
                       const std::vector<DbfField>& fields) {
  std::vector<std::string> character, numeric, date;
  for (const DbfField& f : fields) {
    if (f.type == 'C' || f.type == 'L') character.push_back(f.name);
    if (f.type == 'N') numeric.push_back(f.name);
    if (f.type == 'D') date.push_back(f.name);
  }
  const auto any = [&rng](const std::vector<std::string>& names) {
    return names[Draw(rng, names.size())];
  };
  std::string lower = any(character);
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  switch (Draw(rng, 9)) {
    case 0:
      return any(character);
    case 1:
      return "UPPER(" + any(character) + ")";
    case 2:
      return " ( " + lower + " ) ";
    case 3:
      return "SUBSTR(" + any(character) + ",1,2)";
    case 4:
      if (!numeric.empty()) return "STR(" + any(numeric) + ",10,2)";
      return any(character) + "+" + any(character);
    case 5:
      if (!numeric.empty()) return any(numeric);
      return any(character);
    case 6:
      if (!date.empty()) return any(date);
      return "upper(" + lower + ")";
    case 7:
      if (!date.empty()) return any(character) + "+DTOS(" + any(date) + ")";
      return any(character) + "+" + any(character);
    default:
      return any(character) + "+" + any(character) + "+" + any(character);
  }
}

Case RandomCase(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Case c;
  const bool catalogue = Draw(rng, 3) == 0;
  if (catalogue) {
    c.fields = testing_support::CatalogueFieldsOf(kLedgerFile);
  } else {
    c.fields.push_back(DbfField{"NAME", 'C', static_cast<int>(1 + Draw(rng, 12))});
    const unsigned more = Draw(rng, 5);
    for (unsigned i = 0; i < more; ++i) {
      const std::string name = std::string("F").append(std::to_string(i));
      switch (Draw(rng, 4)) {
        case 0:
          c.fields.push_back({name, 'C', static_cast<int>(1 + Draw(rng, 20))});
          break;
        case 1: {
          const int length = static_cast<int>(3 + Draw(rng, 10));
          c.fields.push_back({name, 'N', length,
                              static_cast<int>(Draw(rng, 3))});
          break;
        }
        case 2:
          c.fields.push_back({name, 'D', 8});
          break;
        default:
          c.fields.push_back({name, 'L', 1});
      }
    }
  }
  DbfBuilder shape(c.fields);
  const unsigned count = Draw(rng, 5) == 0 ? Draw(rng, 4) : Draw(rng, 700);
  const unsigned deleted_one_in = 2 + Draw(rng, 6);
  const bool none_deleted = Draw(rng, 6) == 0;  // the index stays as it is
  for (unsigned i = 0; i < count; ++i) {
    std::vector<std::string> values;
    for (const DbfField& field : c.fields) values.push_back(Value(rng, field));
    char flag = !none_deleted && Draw(rng, deleted_one_in) == 0 ? '*' : ' ';
    if (Draw(rng, 50) == 0) flag = 'x';  // neither mark: kept
    c.records.push_back(shape.Record(flag, values));
  }
  c.expression = catalogue && Draw(rng, 2) == 0 ? std::string("ACCTNO")
                                              : Expression(rng, c.fields);
  c.unique = Draw(rng, 3) == 0;
  if (Draw(rng, 2) == 0) {
    c.damage = static_cast<Damage>(1 + Draw(rng, 6));
  }
  if (Draw(rng, 2) == 0) {
    // Small batches: run files in both ways.
    c.free_memory = 30720 + 20480 + 2 * (count * shape.record_length() + 4096) +
                    1000 * (1 + Draw(rng, 30));
  }
  return c;
}

// The table and index files of a case, in a memory Env.
void WriteFiles(const Case& c, tables::MemoryEnv* memory) {
  const MaintenanceRow& row = LedgerRow();
  DbfBuilder table(c.fields);
  for (const std::string& record : c.records) table.AddWhole(record);
  memory->SetFile(row.table_file, table.FileBytes());
  if (c.damage == Damage::kNoIndex) return;
  {
    tables::TableHandle handle;
    ASSERT_EQ(tables::OpenTable(row.table_file, 0, &handle, memory),
              tables::kOk);
    std::vector<std::uint8_t> work(kExpressionSlots *
                                   tables::kExpressionSlotBytes);
    ASSERT_EQ(tables::CreateIndex(handle, row.index_file, c.expression, work,
                                  kExpressionSlots, c.unique),
              tables::kOk)
        << c.expression;
    ASSERT_EQ(tables::CloseTable(&handle), tables::kOk);
  }
  Bytes index = *memory->GetFile(row.index_file);
  Bytes dbf = *memory->GetFile(row.table_file);
  const auto set_expression = [&index](std::string_view text) {
    std::fill(index.begin() + 24, index.begin() + 24 + 100, 0);
    std::copy(text.begin(), text.end(), index.begin() + 24);
  };
  const std::uint32_t records = static_cast<std::uint32_t>(c.records.size());
  const auto set_count = [&dbf](std::uint32_t count) {
    for (unsigned i = 0; i < 4; ++i) {
      dbf[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
  };
  switch (c.damage) {
    case Damage::kShortIndex:
      index.resize(100);
      break;
    case Damage::kUnknownField:
      set_expression("NOSUCH");
      break;
    case Damage::kBadExpression:
      set_expression("UPPER(");
      break;
    case Damage::kCountBeyondFile:
      set_count(records + 3);
      break;
    case Damage::kCountBelowFile:
      set_count(records >= 2 ? records - 2 : 0);
      break;
    default:
      break;
  }
  memory->SetFile(row.index_file, index);
  memory->SetFile(row.table_file, dbf);
}

// Every code the steps gave, in order.
struct Outcome {
  std::vector<tables::ResultCode> codes;
  std::vector<std::string> names;
  std::vector<Bytes> files;
  // The calls that change named files (run files aside: their number
  // follows the batch size, which may differ).
  testing_support::ChangeCounts changes;
  std::uint32_t records_after_pack = 0;
  long rebuild_reads = 0;  // of the table
};

class MemoryHost final : public testing_support::FakeHost {
 public:
  explicit MemoryHost(tables::Env* env) : FakeHost(80, 60), env_(env) {}
  tables::Env* FileEnv() override { return env_; }

 private:
  tables::Env* env_;
};

// The row's maintenance as MaintainTable does it, step by step, with the
// keys from the pack or without.
Outcome Maintain(const Case& c, bool with_keys) {
  const MaintenanceRow& row = LedgerRow();
  tables::MemoryEnv memory;
  WriteFiles(c, &memory);
  testing_support::TestEnv test_env(&memory);
  if (c.free_memory) test_env.SetFreeMemory(*c.free_memory);
  testing_support::ReadCountingEnv env(&test_env, std::string(row.table_file));
  MemoryHost host(&env);
  auto context = std::make_unique<SetupContext>();
  InitSetupContext(*context, host, &env);

  Outcome out;
  tables::TableHandle& handle = context->HandleOf(row.table);
  out.codes.push_back(tables::OpenTable(row.table_file, 0, &handle, &env));
  tables::PackedKeys keys;
  if (with_keys) PrepareIndexKeys(*context, &env, handle, row, &keys);
  out.codes.push_back(
      PackTable(*context, host, handle, with_keys ? &keys : nullptr));
  out.codes.push_back(context->LastResult);
  out.codes.push_back(tables::FlushTable(handle));
  if (handle != nullptr) out.records_after_pack = handle->RecordCount();
  const long reads_before = env.reads();
  out.codes.push_back(RebuildIndex(*context, host, &env, handle, row,
                                   with_keys ? &keys : nullptr));
  out.rebuild_reads = env.reads() - reads_before;
  out.codes.push_back(tables::CloseTable(&handle));
  out.changes = test_env.changes();
  out.changes.scratch_files = 0;
  out.changes.scratch_writes = 0;
  out.names = memory.FileNames();
  for (const std::string& name : out.names) {
    out.files.push_back(*memory.GetFile(name));
  }
  return out;
}

TEST(PackedKeysTest, RebuildGivesTheSameFilesAndCodesAsReadingTheTable) {
  int taken = 0;
  int unwritten = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Case c = RandomCase(seed);
    SCOPED_TRACE("expression " + c.expression + ", damage " +
                 std::to_string(static_cast<int>(c.damage)));
    const Outcome old_way = Maintain(c, false);
    const Outcome new_way = Maintain(c, true);
    ASSERT_EQ(new_way.codes, old_way.codes);
    ASSERT_EQ(new_way.names, old_way.names);
    ASSERT_EQ(new_way.files, old_way.files);
    // An index whose bytes do not change is not written either way.
    ASSERT_EQ(new_way.changes, old_way.changes);
    if (old_way.changes.writes == 0) ++unwritten;
    ASSERT_EQ(new_way.records_after_pack, old_way.records_after_pack);
    // A table whose records all pass the pack whole gives its keys there,
    // whatever the index's header (its own key or the catalogue's).
    const bool keys_expected =
        c.damage != Damage::kCountBeyondFile && c.damage != Damage::kNoIndex &&
        old_way.codes[4] == tables::kOk && old_way.codes[1] == tables::kOk;
    if (keys_expected && old_way.records_after_pack > 0) {
      EXPECT_EQ(new_way.rebuild_reads, 0);
      EXPECT_GT(old_way.rebuild_reads, 0);
      ++taken;
    } else {
      EXPECT_EQ(new_way.rebuild_reads, old_way.rebuild_reads);
    }
  }
  // The keys were taken in most cases, so the comparison covers them.
  EXPECT_GT(taken, 100);
  // Some tables and indexes came out as they were, and were not written.
  EXPECT_GT(unwritten, 10);
}

}  // namespace
}  // namespace datafiles
