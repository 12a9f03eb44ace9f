// After a run over a directory whose tables hold live and deleted records,
// independent dBASE readers see exactly the records that should remain and
// every index in key order: dbfread (Python) for the tables, XBase::Index
// (Perl) for the indexes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "gtest/gtest.h"
#include "support/fake_host.h"
#include "support/run_command.h"
#include "support/run_helpers.h"
#include "support/table_files.h"
#include "support/temp_dir.h"

namespace datafiles {
namespace {

using testing_support::MakeRecord;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kScripts = std::string(ACCTSETUP_TEST_SOURCE_DIR) + "/datafiles/";

bool Succeeds(const std::string& command) {
  return RunCommand(command + " >/dev/null 2>&1").ok();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Compares line lists and names the first line that differs.
void ExpectSameLines(const std::vector<std::string>& actual,
                     const std::vector<std::string>& expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "line " << i + 1 << ":\n  read:     " << actual[i]
                    << "\n  expected: " << expected[i];
      return;
    }
  }
  EXPECT_EQ(actual.size(), expected.size())
      << "first extra line: "
      << (actual.size() > common ? actual[common] : expected[common]);
}

std::string RightTrimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A table of the populated directory and the records it starts with.
struct Fixture {
  std::string file;
  std::span<const FieldSpec> fields;
  std::vector<std::string> records;
  bool packed;             // one of the six tables of the last phase
  std::string index;       // its index, if any
  std::size_t key_field;   // the index's key field
};

std::string Digits(int value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

// `count` records, key values scattered (some repeated where `repeat`),
// marked deleted where `deleted(i)` holds.
template <typename Deleted>
std::vector<std::string> Records(std::span<const FieldSpec> fields,
                                 std::size_t key_field, int key_width,
                                 int count, bool repeat, Deleted deleted) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i) {
    std::vector<std::string> values(fields.size());
    const int key = repeat ? (i * 7) % 23 : (i * 37) % 997;
    values[key_field] = Digits(key, key_width);
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f == key_field) continue;
      values[f] = fields[f].type == 'N'   ? std::to_string(i) + ".50"
                  : fields[f].type == 'D' ? std::string("2024").append(Digits(i % 12 + 1, 2)) + "15"
                                          : std::string("V").append(std::to_string(i));
    }
    records.push_back(MakeRecord(fields, deleted(i) ? '*' : ' ', values));
  }
  return records;
}

// Every indexed table keeps more records than one index block holds, so the
// root of every index holds at least one key: the Perl reader takes an inner
// node without keys for an empty one.
std::vector<Fixture> PopulatedDirectory() {
  return {
      {"QELSETUP.DBF", kSystemFields,
       {MakeRecord(kSystemFields, '*', {"Old Company"}),
        MakeRecord(kSystemFields, ' ', {"Company", "Street 1", "", "Town"})},
       false, "", 0},
      {"SUBACCTS.DBF", kSubAccountsFields,
       Records(kSubAccountsFields, 0, 3, 60, false,
               [](int i) { return i % 4 == 0; }),
       true, "SUBACCTS.NDX", 0},
      {"ACCOUNTS.DBF", kAccountsFields,
       Records(kAccountsFields, 0, 6, 45, false,
               [](int i) { return i == 2 || i == 3 || i == 45; }),
       true, "ACCBYNUM.NDX", 0},
      {"BALANCES.DBF", kBalancesFields,
       Records(kBalancesFields, 0, 6, 50, false,
               [](int i) { return i % 5 == 1; }),
       true, "BALBYNUM.NDX", 0},
      {"BUDGET.DBF", kBudgetFields,
       Records(kBudgetFields, 0, 6, 41, false,
               [](int i) { return i == 1 || i == 41; }),
       true, "BUDGET.NDX", 0},
      {"LEDGER.DBF", kLedgerFields,
       Records(kLedgerFields, 0, 6, 100, true,
               [](int i) { return (i >= 10 && i < 20) || i % 9 == 0; }),
       true, "LEGBYNUM.NDX", 0},
      {"POST.DBF", kLedgerFields,
       Records(kLedgerFields, 0, 6, 3, false, [](int i) { return i == 2; }),
       false, "", 0},
      {"CHECKS.DBF", kChecksFields,
       Records(kChecksFields, 1, 6, 40, false,
               [](int i) { return i % 8 == 5; }),
       true, "CHKBYNUM.NDX", 1},
  };
}

// The record's field values, tab-separated, as the table reader prints them.
std::string ReaderLine(const Fixture& table, const std::string& record) {
  std::string line = table.file + "\t" + (record[0] == '*' ? "D" : "L");
  std::size_t at = 1;
  for (const FieldSpec& field : table.fields) {
    line.append("\t").append(record, at, field.length);
    at += field.length;
  }
  return line;
}

std::size_t FieldOffset(const Fixture& table, std::size_t field) {
  std::size_t at = 1;
  for (std::size_t f = 0; f < field; ++f) at += table.fields[f].length;
  return at;
}

TEST(InteropTest, ReadersSeeTheRemainingRecordsAndIndexesInKeyOrder) {
  if (!Succeeds("/usr/bin/python3 -c 'import dbfread'")) {
    GTEST_SKIP() << "dbfread for /usr/bin/python3 is not installed";
  }
  if (!Succeeds("perl -MXBase::Index -e 1")) {
    GTEST_SKIP() << "Perl XBase::Index is not installed";
  }
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  const std::vector<Fixture> tables = PopulatedDirectory();
  for (const Fixture& table : tables) {
    testing_support::WriteTable(table.file, table.fields, table.records);
  }

  testing_support::FakeHost host(80, 60);
  const auto outcome =
      testing_support::RunSetup(host, testing_support::kLetterAKey);
  ASSERT_EQ(outcome.exit_code, 0);
  // The indexes were all missing and were built; every step went well.
  EXPECT_EQ(host.ScreenText(), testing_support::MaintenanceScreen());

  std::vector<std::string> expected_tables;
  std::vector<std::string> expected_indexes;
  std::string table_files;
  std::string index_files;
  for (const Fixture& table : tables) {
    table_files += " " + table.file;
    std::vector<std::string> remaining;
    std::vector<std::string> deleted;
    for (const std::string& record : table.records) {
      (record[0] == '*' ? deleted : remaining).push_back(record);
    }
    expected_tables.push_back(
        table.file + "\tCOUNT\t" +
        std::to_string(remaining.size() + (table.packed ? 0 : deleted.size())));
    for (const std::string& record : remaining) {
      expected_tables.push_back(ReaderLine(table, record));
    }
    if (!table.packed) {
      for (const std::string& record : deleted) {
        expected_tables.push_back(ReaderLine(table, record));
      }
    }
    if (table.index.empty()) continue;
    index_files += " " + table.index;
    const std::size_t offset = FieldOffset(table, table.key_field);
    const std::size_t length = table.fields[table.key_field].length;
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t n = 0; n < remaining.size(); ++n) {
      keys.emplace_back(remaining[n].substr(offset, length), n + 1);
    }
    std::sort(keys.begin(), keys.end());
    for (const auto& [key, number] : keys) {
      expected_indexes.push_back(table.index + "\t" + RightTrimmed(key) +
                                 "\t" + std::to_string(number));
    }
  }

  const auto [tables_read, table_output] =
      RunCommand("/usr/bin/python3 " + kScripts + "read_tables.py" + table_files);
  ASSERT_EQ(tables_read, 0) << table_output;
  // A packed table's count and its live records say exactly what it holds.
  // What the reader reports as deleted there lies behind the counted
  // records: a removed last record stays in the file, which is never
  // shortened.
  std::vector<std::string> read_tables;
  for (const std::string& line : Lines(table_output)) {
    const std::string file = line.substr(0, line.find('\t'));
    const bool packed = std::any_of(
        tables.begin(), tables.end(),
        [&](const Fixture& table) { return table.file == file && table.packed; });
    if (packed && line.compare(file.size(), 3, "\tD\t") == 0) continue;
    read_tables.push_back(line);
  }
  ExpectSameLines(read_tables, expected_tables);

  const auto [indexes_read, index_output] =
      RunCommand("perl " + kScripts + "read_indexes.pl" + index_files);
  ASSERT_EQ(indexes_read, 0) << index_output;
  ExpectSameLines(Lines(index_output), expected_indexes);
}

}  // namespace
}  // namespace datafiles
