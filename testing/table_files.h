// Test helpers that write and read the package's files byte by byte, without
// the table library: a table from a field list and records (through
// DbfBuilder), the records of a table file, and the entries of an index file
// in tree order.

#ifndef ACCTSETUP_TESTING_TABLE_FILES_H_
#define ACCTSETUP_TESTING_TABLE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/dbf_builder.h"
#include "testing/files.h"

namespace testing_support {

// One record of a table with these fields: the flag byte, then each value
// left-aligned in its field, blank-padded; missing values are blank.
template <typename FieldList>
std::string MakeRecord(const FieldList& fields, char flag,
                       const std::vector<std::string>& values) {
  return DbfBuilder(DbfFields(fields)).Record(flag, values);
}

// A table file with these fields holding the given records (each the full
// record bytes, flag first).
template <typename FieldList>
void WriteTable(const std::string& name, const FieldList& fields,
                const std::vector<std::string>& records) {
  DbfBuilder table(DbfFields(fields));
  for (const std::string& record : records) table.AddWhole(record);
  table.WriteTo(name);
}

inline std::uint32_t GetLe16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1]))
             << 8;
}
inline std::uint32_t GetLe32(std::string_view bytes, std::size_t at) {
  return GetLe16(bytes, at) | GetLe16(bytes, at + 2) << 16;
}

// The records of a table file as its header counts them, flag byte first.
struct TableContents {
  bool ok = false;
  std::vector<std::string> records;
};
inline TableContents ReadTable(const std::string& name) {
  TableContents contents;
  const std::string bytes = AsText(ReadFileBytes(name));
  if (bytes.size() < 32) return contents;
  const std::uint32_t count = GetLe32(bytes, 4);
  const std::uint32_t header_length = GetLe16(bytes, 8);
  const std::uint32_t record_length = GetLe16(bytes, 10);
  if (bytes.size() < header_length + std::size_t{count} * record_length) {
    return contents;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    contents.records.push_back(
        bytes.substr(header_length + std::size_t{i} * record_length,
                     record_length));
  }
  contents.ok = true;
  return contents;
}

// The entries of an index file, walked from the root in key order: each
// key (blanks kept) with its record number.
struct IndexContents {
  bool ok = false;
  std::string key_expression;
  std::uint32_t key_length = 0;
  std::vector<std::pair<std::string, std::uint32_t>> entries;
};
inline bool WalkIndexNode(std::string_view bytes, std::uint32_t block,
                          std::uint32_t entry_size, std::uint32_t key_length,
                          int depth, IndexContents& contents) {
  const std::size_t at = std::size_t{block} * 512;
  if (block == 0 || depth > 32 || bytes.size() < at + 512) return false;
  const std::uint32_t count = GetLe32(bytes, at);
  // A leaf's entries have no child block; an empty root is all zeros. A
  // leaf holds count entries, an inner node count entries and the child
  // field of one more.
  const bool leaf = GetLe32(bytes, at + 4) == 0;
  if (4 + std::size_t{count} * entry_size + (leaf ? 0 : 4) > 512) {
    return false;
  }
  if (leaf) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = at + 4 + std::size_t{i} * entry_size;
      contents.entries.emplace_back(
          std::string(bytes.substr(entry + 8, key_length)),
          GetLe32(bytes, entry + 4));
    }
    return true;
  }
  // An inner node: count keys and count + 1 children.
  for (std::uint32_t i = 0; i <= count; ++i) {
    const std::size_t entry = at + 4 + std::size_t{i} * entry_size;
    if (!WalkIndexNode(bytes, GetLe32(bytes, entry), entry_size, key_length,
                       depth + 1, contents)) {
      return false;
    }
  }
  return true;
}
inline IndexContents ReadIndex(const std::string& name) {
  IndexContents contents;
  const std::string bytes = AsText(ReadFileBytes(name));
  if (bytes.size() < 512) return contents;
  contents.key_length = GetLe16(bytes, 12);
  const std::uint32_t entry_size = GetLe16(bytes, 18);
  const std::string expression = bytes.substr(24, 100);
  contents.key_expression = expression.substr(0, expression.find('\0'));
  contents.ok = WalkIndexNode(bytes, GetLe32(bytes, 0), entry_size,
                              contents.key_length, 0, contents);
  return contents;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_TABLE_FILES_H_
