// Opens a table from arbitrary bytes and reads every record and field.
//
// Checked: a refused open leaves no handle; an open table's fields lie
// inside its records; every record the file holds reads with the deletion
// flag its first byte gives, and once the file ends inside a record every
// later record reads short as well; reading several records at a time
// gives the same bytes; numbers outside 1..count and short buffers are
// refused; PutField writes its field, padded and cut, and no
// other byte; opening, reading and closing leave the file's bytes as they
// were.

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tables/memory_env.h"
#include "tables/table.h"

namespace {

using fuzzing::Bytes;
using tables::TableHandle;

constexpr char kTableName[] = "FUZZ.DBF";

void CheckFieldWrites(const TableHandle& table, const Bytes& record) {
  std::size_t n = 0;
  for (const tables::FieldInfo& field : table->Fields()) {
    // The name is looked up in upper case; the first field of that name is
    // found, or none when the stored name has lower-case letters that no
    // field matches.
    std::string upper = field.name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const tables::FieldInfo* found = table->FindField(field.name);
    const tables::FieldInfo* want = nullptr;
    for (const tables::FieldInfo& f : table->Fields()) {
      if (f.name == upper) {
        want = &f;
        break;
      }
    }
    FUZZ_CHECK(found == want);
    if (found == nullptr) {
      Bytes buffer = record;
      FUZZ_CHECK(tables::PutField(table, field.name, buffer, "X") ==
                 tables::kNoSuchField);
      FUZZ_CHECK(buffer == record);
      continue;
    }
    // A text one byte longer than the field, of a byte that varies.
    const std::string text(std::size_t{field.length} + 1,
                           static_cast<char>('A' + n++ % 26));
    const std::size_t cut = n % (text.size() + 1);
    Bytes buffer = record;
    FUZZ_CHECK(tables::PutField(table, field.name, buffer,
                                std::string_view(text).substr(0, cut)) ==
               tables::kOk);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      const std::size_t at = found->offset;
      if (i >= at && i < at + found->length) {
        const std::uint8_t expected =
            i - at < cut ? static_cast<std::uint8_t>(text[0]) : ' ';
        FUZZ_CHECK(buffer[i] == expected);
      } else {
        FUZZ_CHECK(buffer[i] == record[i]);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  tables::MemoryEnv env;
  const Bytes input(data, data + size);
  env.SetFile(kTableName, input);
  TableHandle table;
  const tables::ResultCode opened =
      tables::OpenTable(kTableName, 0, &table, &env);
  if (opened != tables::kOk) {
    FUZZ_CHECK(table == nullptr);
    FUZZ_CHECK(env.GetFile(kTableName) == input);
    return 0;
  }
  FUZZ_CHECK(table != nullptr);
  const std::size_t record_length = table->RecordLength();
  FUZZ_CHECK(!table->Fields().empty());
  for (const tables::FieldInfo& field : table->Fields()) {
    FUZZ_CHECK(field.length > 0);
    FUZZ_CHECK(field.offset >= 1);
    FUZZ_CHECK(field.offset + field.length <= record_length);
  }

  Bytes record(record_length);
  tables::DeletionFlag flag = 7;
  FUZZ_CHECK(tables::ReadRecord(table, 0, record, &flag) ==
             tables::kRecordOutOfRange);
  FUZZ_CHECK(flag == -1);
  if (record_length > 0) {
    Bytes short_buffer(record_length - 1);
    FUZZ_CHECK(tables::ReadRecord(table, 1, short_buffer, &flag) ==
               tables::kBufferTooShort);
  }
  const std::uint32_t count = table->RecordCount();
  FUZZ_CHECK(tables::ReadRecord(table, tables::RecordNumber{count} + 1,
                                record, &flag) == tables::kRecordOutOfRange);

  // Records the file holds; the first one it ends inside stops the walk,
  // after the next one is seen to read short too.
  Bytes singles;  // the records read one by one, end to end
  for (std::uint32_t n = 1; n <= count; ++n) {
    const tables::ResultCode rc = tables::ReadRecord(table, n, record, &flag);
    if (rc == tables::kShortRead) {
      if (n < count) {
        FUZZ_CHECK(tables::ReadRecord(table, n + 1, record, &flag) ==
                   tables::kShortRead);
      }
      break;
    }
    FUZZ_CHECK(rc == tables::kOk);
    const std::uint64_t end =
        table->HeaderLength() + std::uint64_t{n} * record_length;
    FUZZ_CHECK(end <= input.size());
    FUZZ_CHECK(std::equal(record.begin(), record.end(),
                          input.begin() +
                              static_cast<std::ptrdiff_t>(end - record_length)));
    const tables::DeletionFlag want =
        record[0] == ' ' ? 0 : record[0] == '*' ? 1 : -1;
    FUZZ_CHECK(flag == want);
    CheckFieldWrites(table, record);
    singles.insert(singles.end(), record.begin(), record.end());
  }

  // The same records read several at a time, in buffers of a few records.
  const std::size_t per_read = 1 + size % 7;
  Bytes block(per_read * record_length);
  Bytes blocks;
  for (std::uint64_t first = 1; first <= count;) {
    std::size_t got = 99;
    const tables::ResultCode rc =
        tables::ReadRecords(table, static_cast<tables::RecordNumber>(first),
                            block, &got);
    FUZZ_CHECK(got <= per_read);
    FUZZ_CHECK(got <= count - first + 1);
    blocks.insert(blocks.end(), block.begin(),
                  block.begin() + static_cast<std::ptrdiff_t>(got * record_length));
    if (rc == tables::kShortRead) break;
    FUZZ_CHECK(rc == tables::kOk);
    FUZZ_CHECK(got == std::min<std::uint64_t>(per_read, count - first + 1));
    first += got;
  }
  FUZZ_CHECK(blocks == singles);

  FUZZ_CHECK(tables::CloseTable(&table) == tables::kOk);
  FUZZ_CHECK(table == nullptr);
  FUZZ_CHECK(env.GetFile(kTableName) == input);
  return 0;
}
