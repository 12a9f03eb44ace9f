// The pack and flush of arbitrary table bytes, as the maintenance does them
// (PackTable, then FlushTable).
//
// Checked, for every table whose file holds all the records its count
// promises: the records afterwards are exactly the records before that are
// not marked deleted, in order, under the new count, which the header on
// disk holds; the rest of the header and the field descriptors are as they
// were, and the file is not shortened. For every table: the count never
// grows and the flush succeeds.
//
// A count far beyond what the file holds makes the pack's per-record loop
// take time in proportion to the count, not to the file; such counts are
// lowered to two records past the file's end, so that every input runs in
// time proportional to its size.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/setup_context.h"
#include "datafiles/compact.h"
#include "fuzz/fuzz_support.h"
#include "tables/coding.h"
#include "tables/memory_env.h"
#include "tables/table.h"

namespace {

using fuzzing::Bytes;
using tables::TableHandle;

constexpr char kTableName[] = "FUZZ.DBF";

// The records 1..count as they read: each record's bytes and flag, or
// nothing past a read that failed.
struct Record {
  tables::ResultCode result;
  tables::DeletionFlag flag;
  Bytes bytes;
};

std::vector<Record> ReadAll(const TableHandle& table) {
  std::vector<Record> records;
  Bytes buffer(table->RecordLength());
  for (std::uint32_t n = 1; n <= table->RecordCount(); ++n) {
    Record r;
    r.result = tables::ReadRecord(table, n, buffer, &r.flag);
    if (r.result == tables::kOk) r.bytes = buffer;
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Bytes input(data, data + size);
  if (input.size() >= 12) {
    const std::uint64_t header_length = tables::DecodeFixed16(&input[8]);
    const std::uint64_t record_length =
        std::max<std::uint64_t>(1, tables::DecodeFixed16(&input[10]));
    const std::uint64_t held =
        input.size() > header_length
            ? (input.size() - header_length) / record_length
            : 0;
    const std::uint32_t count = tables::DecodeFixed32(&input[4]);
    if (count > held + 2) {
      tables::EncodeFixed32(&input[4], static_cast<std::uint32_t>(held + 2));
    }
  }

  tables::MemoryEnv env;
  env.SetCapacity(std::uint64_t{64} << 20);
  env.SetFile(kTableName, input);
  TableHandle table;
  if (tables::OpenTable(kTableName, 0, &table, &env) != tables::kOk) return 0;
  const std::uint32_t count_before = table->RecordCount();
  const std::size_t header_length = table->HeaderLength();
  const std::size_t record_length = table->RecordLength();
  const bool whole = header_length + std::uint64_t{count_before} *
                                         record_length <= input.size();
  const std::vector<Record> before = ReadAll(table);

  static app::SetupContext* context = new app::SetupContext;
  Bytes buffer(record_length);
  datafiles::PackTable(*context, table, buffer);
  FUZZ_CHECK(tables::FlushTable(table) == tables::kOk);
  FUZZ_CHECK(table->RecordCount() <= count_before);
  if (!whole) return 0;

  std::vector<Bytes> live;
  for (const Record& r : before) {
    FUZZ_CHECK(r.result == tables::kOk);
    if (r.flag != 1) live.push_back(r.bytes);
  }
  const std::vector<Record> after = ReadAll(table);
  FUZZ_CHECK(after.size() == live.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    FUZZ_CHECK(after[i].result == tables::kOk);
    FUZZ_CHECK(after[i].bytes == live[i]);
  }
  const Bytes file = *env.GetFile(kTableName);
  FUZZ_CHECK(file.size() >= input.size());
  FUZZ_CHECK(tables::DecodeFixed32(&file[4]) == live.size());
  FUZZ_CHECK(std::equal(file.begin(), file.begin() + 4, input.begin()));
  FUZZ_CHECK(std::equal(file.begin() + 8,
                        file.begin() + static_cast<std::ptrdiff_t>(
                                           header_length),
                        input.begin() + 8));
  return 0;
}
