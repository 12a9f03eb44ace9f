// After a run over a directory whose tables hold live and deleted records,
// independent dBASE readers see exactly the records that should remain and
// every index in key order: dbfread (Python) for the tables, XBase::Index
// (Perl) for the indexes; pgdbf, GDAL and python3-dbf see exactly the live
// records of every packed table, which ends right after them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "gtest/gtest.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/run_command.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"

namespace datafiles {
namespace {

using testing_support::MakeRecord;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kScripts = std::string(ACCTSETUP_TEST_SOURCE_DIR) + "/app/";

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
  // A packed table's count and its live records say exactly what it holds;
  // the reader walks to the end byte and finds nothing behind them.
  ExpectSameLines(Lines(table_output), expected_tables);

  const auto [indexes_read, index_output] =
      RunCommand("perl " + kScripts + "read_indexes.pl" + index_files);
  ASSERT_EQ(indexes_read, 0) << index_output;
  ExpectSameLines(Lines(index_output), expected_indexes);
}

// The live records' keys, in file order, as each reader lists a table: one
// key (blanks trimmed) per line.
struct Reader {
  const char* name;
  const char* probe;    // a command that succeeds when the reader is there
  std::string command;  // lists the keys of the table named after it; the
                        // key's column (from 1) is given as $1
};

const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = {
      {"pgdbf", "command -v pgdbf",
       // The rows between the COPY line and its end mark, tab-separated.
       "sh -c 'pgdbf \"$2\" | sed -n \"/^.COPY/,/^.\\\\./p\" | "
       "sed \"1d;\\$d\" | cut -f \"$1\"' keys"},
      {"GDAL", "command -v ogr2ogr",
       "sh -c 'ogr2ogr -f CSV -lco STRING_QUOTING=IF_NEEDED /vsistdout/ \"$2\" | sed 1d | "
       "cut -d, -f \"$1\"' keys"},
      {"python3-dbf", "/usr/bin/python3 -c 'import dbf'",
       "/usr/bin/python3 -c 'import dbf, sys\n"
       "t = dbf.Table(sys.argv[2]); t.open()\n"
       "for r in t:\n"
       "    print((\"DELETED \" if dbf.is_deleted(r) else \"\") + "
       "str(r[int(sys.argv[1]) - 1]).strip())' "},
  };
  return readers;
}

TEST(InteropTest, APackedTableEndsAfterItsLiveRecordsForEveryReader) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  const std::vector<Fixture> tables = PopulatedDirectory();
  for (const Fixture& table : tables) {
    testing_support::WriteTable(table.file, table.fields, table.records);
  }
  testing_support::FakeHost host(80, 60);
  ASSERT_EQ(testing_support::RunSetup(host, testing_support::kLetterAKey)
                .exit_code,
            0);

  int readers_run = 0;
  for (const Fixture& table : tables) {
    if (!table.packed) continue;
    SCOPED_TRACE(table.file);
    std::vector<std::string> keys;
    const std::size_t offset = FieldOffset(table, table.key_field);
    const std::size_t length = table.fields[table.key_field].length;
    std::size_t record_length = 1;
    for (const FieldSpec& field : table.fields) record_length += field.length;
    for (const std::string& record : table.records) {
      if (record[0] != '*') {
        keys.push_back(RightTrimmed(record.substr(offset, length)));
      }
    }
    // Header, the live records, one end byte.
    const std::vector<std::uint8_t> bytes =
        testing_support::ReadFileBytes(table.file);
    ASSERT_EQ(bytes.size(), 32 * table.fields.size() + 33 +
                                keys.size() * record_length + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    EXPECT_EQ(testing_support::GetLe32(
                  std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                   bytes.size()),
                  4),
              keys.size());

    for (const Reader& reader : Readers()) {
      if (!Succeeds(reader.probe)) continue;
      ++readers_run;
      const auto [code, output] =
          RunCommand(reader.command + " " +
                     std::to_string(table.key_field + 1) + " " + table.file);
      ASSERT_EQ(code, 0) << reader.name << ": " << output;
      std::vector<std::string> read;
      for (const std::string& line : Lines(output)) {
        read.push_back(RightTrimmed(line));
      }
      SCOPED_TRACE(reader.name);
      ExpectSameLines(read, keys);
    }
  }
  if (readers_run == 0) GTEST_SKIP() << "none of pgdbf, GDAL, python3-dbf";
}

}  // namespace
}  // namespace datafiles
