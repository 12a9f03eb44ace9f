// A data directory with records in it, as tests of whole runs need: the six
// maintained tables refilled with records (some marked deleted), and the
// views of a directory that such tests compare (every file's bytes, a
// table's live records) and a copy of one.

#ifndef ACCTSETUP_TESTING_POPULATED_DIRECTORY_H_
#define ACCTSETUP_TESTING_POPULATED_DIRECTORY_H_

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "datafiles/catalogue.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/table_files.h"

namespace testing_support {

// Writes LEDGER.DBF with three records, the second marked deleted: a pack
// removes one.
inline void AddLedgerRecords(const std::filesystem::path& dir) {
  const auto& f = datafiles::kLedgerFields;
  WriteTable((dir / "LEDGER.DBF").string(), f,
             {MakeRecord(f, ' ', {"300000", "A1"}),
              MakeRecord(f, '*', {"100000", "A2"}),
              MakeRecord(f, ' ', {"200000", "A3"})});
}

// Every file of a directory by name, with its bytes.
using Snapshot = std::map<std::string, Bytes>;

inline Snapshot Take(const std::filesystem::path& dir) {
  Snapshot files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    files[entry.path().filename().string()] =
        ReadFileBytes(entry.path().string());
  }
  return files;
}

// Makes `to` a copy of the directory `from`, replacing what was there.
inline void CopyDirectory(const std::filesystem::path& from,
                          const std::filesystem::path& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to);
}

// The catalogue's field list of a table file.
inline std::vector<DbfField> CatalogueFieldsOf(std::string_view table_file) {
  for (const datafiles::TableSpec& layout : datafiles::kTablesInCreationOrder) {
    if (layout.file_name == table_file) return DbfFields(layout.fields);
  }
  return {};
}

// Writes each of the six maintained tables into dir with `records` records
// of the catalogue's fields, about one in `deleted_one_in` marked deleted
// (the random choice seeded by `seed`), replacing the table there.
inline bool FillMaintainedTables(const std::filesystem::path& dir, int records,
                                 int deleted_one_in = 8,
                                 unsigned seed = 42) {
  std::mt19937 rng(seed);
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    DbfBuilder table(CatalogueFieldsOf(row.table_file));
    for (int i = 0; i < records; ++i) {
      const char flag = rng() % static_cast<unsigned>(deleted_one_in) == 0
                            ? '*'
                            : ' ';
      // Field 1 is the key of every index but the checks one, field 2 of
      // that one; both vary, with repeats.
      // (The third value is built by append: GCC 12 at -O3 warns on
      // "literal" + a temporary string.)
      std::string name = "R";
      name += std::to_string(i);
      table.Add(flag, {std::to_string(100000 + rng() % 900),
                       std::to_string(100000 + rng() % 900), name});
    }
    if (!table.WriteTo((dir / row.table_file).string())) return false;
  }
  return true;
}

// The records of a table file not marked deleted, in file order (as its
// header counts them).
inline std::vector<std::string> LiveRecords(
    const std::filesystem::path& table) {
  std::vector<std::string> live;
  for (const std::string& record : ReadTable(table.string()).records) {
    if (!record.empty() && record[0] != '*') live.push_back(record);
  }
  return live;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_POPULATED_DIRECTORY_H_
