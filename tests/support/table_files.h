// Test helpers that write and read the package's files byte by byte, without
// the table library: a dBASE III table from a field list and records, the
// records of a table file, and the entries of an index file in tree order.

#ifndef ACCTSETUP_TESTS_SUPPORT_TABLE_FILES_H_
#define ACCTSETUP_TESTS_SUPPORT_TABLE_FILES_H_

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datafiles/catalogue.h"

namespace testing_support {

inline std::string ReadFileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline int RecordLengthOf(std::span<const datafiles::FieldSpec> fields) {
  int length = 1;
  for (const auto& field : fields) length += field.length;
  return length;
}

// One record: the flag byte, then each value left-aligned in its field,
// blank-padded; missing values are blank.
inline std::string MakeRecord(std::span<const datafiles::FieldSpec> fields,
                              char flag,
                              const std::vector<std::string>& values) {
  std::string record(1, flag);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string value = i < values.size() ? values[i] : std::string();
    value.resize(fields[i].length, ' ');
    record += value;
  }
  return record;
}

inline void PutLe16(std::string& bytes, std::size_t at, std::uint32_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& bytes, std::size_t at, std::uint32_t v) {
  PutLe16(bytes, at, v & 0xFFFF);
  PutLe16(bytes, at + 2, v >> 16);
}
inline std::uint32_t GetLe16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1]))
             << 8;
}
inline std::uint32_t GetLe32(std::string_view bytes, std::size_t at) {
  return GetLe16(bytes, at) | GetLe16(bytes, at + 2) << 16;
}

// A table file in the dBASE III layout holding the given records (each the
// full record bytes, flag first).
inline void WriteTable(const std::string& name,
                       std::span<const datafiles::FieldSpec> fields,
                       const std::vector<std::string>& records) {
  const std::size_t header_length = 32 * fields.size() + 33;
  std::string bytes(header_length, '\0');
  bytes[0] = 0x03;
  bytes[1] = static_cast<char>(124);  // 2024-01-02
  bytes[2] = 1;
  bytes[3] = 2;
  PutLe32(bytes, 4, static_cast<std::uint32_t>(records.size()));
  PutLe16(bytes, 8, static_cast<std::uint32_t>(header_length));
  PutLe16(bytes, 10, static_cast<std::uint32_t>(RecordLengthOf(fields)));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t at = 32 + 32 * i;
    bytes.replace(at, fields[i].name.size(), fields[i].name);
    bytes[at + 11] = fields[i].type;
    bytes[at + 16] = static_cast<char>(fields[i].length);
    bytes[at + 17] = static_cast<char>(fields[i].decimals);
  }
  bytes[header_length - 1] = 0x0D;
  for (const std::string& record : records) bytes += record;
  bytes += std::string(5, '\x1A');
  WriteFileBytes(name, bytes);
}

// The records of a table file as its header counts them, flag byte first.
struct TableContents {
  bool ok = false;
  std::vector<std::string> records;
};
inline TableContents ReadTable(const std::string& name) {
  TableContents contents;
  const std::string bytes = ReadFileBytes(name);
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
  if (4 + std::size_t{count + 1} * entry_size > 512) return false;
  // A leaf's entries have no child block; an empty root is all zeros.
  const bool leaf = GetLe32(bytes, at + 4) == 0;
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
  const std::string bytes = ReadFileBytes(name);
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

#endif  // ACCTSETUP_TESTS_SUPPORT_TABLE_FILES_H_
