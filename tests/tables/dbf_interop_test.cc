// A table written by this library, read back by an independent dBASE
// reader (the dbfread module of the system's Python): it must see the same
// fields, the same record count, the creation date, and which records are
// marked deleted.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tables/table.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace tables {
namespace {

using testing_support::TestEnv;
using testing_support::RunCommand;
using testing_support::TempDir;

constexpr const char* kPython = "/usr/bin/python3";

// Prints one line per fact so the test can compare the whole output as a single string. load=True
// reads every record into memory; the live ones are printed first and the deleted ones after,
// whatever their order in the file.
constexpr const char* kReader = R"(import sys
from dbfread import DBF
t = DBF(sys.argv[1], load=True)
print("date", t.date.isoformat())
print("count", t.header.numrecords)
print("fields", ",".join("%s:%s:%d:%d" % (f.name, f.type, f.length,
                                          f.decimal_count) for f in t.fields))
def show(kind, r):
    print(kind, "|".join(str(v) for v in r.values()))
for r in t.records:
    show("live", r)
for r in t.deleted:
    show("deleted", r)
)";

TEST(DbfInteropTest, IndependentReaderSeesFieldsRecordsAndDeletions) {
  // A missing interpreter or module skips the test instead of failing it, since neither says
  // anything about the table library.
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " missing";
  if (!RunCommand(std::string(kPython) + " -c 'import dbfread' 2>/dev/null").ok()) {
    GTEST_SKIP() << "python3 dbfread module missing";
  }

  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string table_path = dir.Path("LEDGER.DBF");
  const std::string script_path = dir.Path("read.py");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python is started on it.
  std::ofstream(script_path) << kReader;

  TestEnv env;  // creation date 1987-06-05
  FieldDefList list;
  ASSERT_EQ(DefineField("ACCTNO", 'C', 3, 0, list, 1), kOk);
  ASSERT_EQ(DefineField("DESC", 'C', 20, 0, list, 2), kOk);
  ASSERT_EQ(DefineField("AMOUNT", 'N', 10, 2, list, 3), kOk);
  ASSERT_EQ(DefineField("POSTED", 'D', 8, 0, list, 4), kOk);
  ASSERT_EQ(CreateTable(table_path, 4, list, &env), kOk);

  TableHandle table;
  ASSERT_EQ(OpenTable(table_path, 0, &table, &env), kOk);
  struct Row {
    char flag;
    const char* acctno;
    const char* desc;
    const char* amount;
    const char* posted;
  };
  // The flag is the record's first byte: a blank for a live record, '*' for one marked deleted.
  const Row rows[] = {{' ', "100", "Cash", "12.50", "19870605"},
                      {'*', "200", "Closed account", "0.00", "19861231"},
                      {' ', "300", "Removed for good", "1.00", "19870101"},
                      {' ', "400", "Bank", "-3.25", "19880229"},
                      {'*', "500", "Old budget", "99.99", "19850704"}};
  for (const Row& row : rows) {
    // Starting from blanks leaves no stray bytes where a value is shorter than its field. The
    // length covers the flag byte too: 1 + 3 + 20 + 10 + 8 = 42.
    std::vector<std::uint8_t> buffer(table->RecordLength(), ' ');
    buffer[0] = static_cast<std::uint8_t>(row.flag);
    ASSERT_EQ(PutField(table, "ACCTNO", buffer, row.acctno), kOk);
    ASSERT_EQ(PutField(table, "DESC", buffer, row.desc), kOk);
    ASSERT_EQ(PutField(table, "AMOUNT", buffer, row.amount), kOk);
    ASSERT_EQ(PutField(table, "POSTED", buffer, row.posted), kOk);
    ASSERT_EQ(AppendRecord(table, buffer), kOk);
  }
  // Record numbers start at 1, so this takes out account 300. Unlike the '*' rows, which stay in
  // the file and are still counted, it is gone: five appended less one gives the count of 4.
  ASSERT_EQ(RemoveRecord(table, 3), kOk);
  // The reader is a separate process that opens the file by its path, so the table is closed
  // first.
  ASSERT_EQ(CloseTable(&table), kOk);

  // With stderr joined to the output, a Python traceback shows up in the failure message below.
  const auto [exit_code, out] =
      RunCommand(std::string(kPython) + " " + script_path + " " + table_path + " 2>&1");
  ASSERT_EQ(exit_code, 0) << out;
  // Amounts come back as Python floats, so "12.50" prints as 12.5 and "0.00" as 0.0.
  EXPECT_EQ(out,
            "date 1987-06-05\n"
            "count 4\n"
            "fields ACCTNO:C:3:0,DESC:C:20:0,AMOUNT:N:10:2,POSTED:D:8:0\n"
            "live 100|Cash|12.5|1987-06-05\n"
            "live 400|Bank|-3.25|1988-02-29\n"
            "deleted 200|Closed account|0.0|1986-12-31\n"
            "deleted 500|Old budget|99.99|1985-07-04\n");
}

}  // namespace
}  // namespace tables
