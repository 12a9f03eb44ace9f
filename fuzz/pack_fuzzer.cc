// The pack and flush of arbitrary table bytes, as the maintenance does them
// (datafiles::PackTable, then FlushTable), against the record-at-a-time
// loop over ReadRecord and RemoveRecord that the pack must match.
//
// Checked, for every table: the pack succeeds; it leaves no file but the
// table; the count never grows; a pack in place (the table seen as a file
// of two names) leaves the same bytes. Where the loop runs in time (a count at
// most two records past what the file holds; beyond that the loop's time
// follows the count, not the file): every byte of the packed file equals
// what the loop leaves, cut right after the last counted record with one
// end byte 0x1A added when the loop removed records, and the last read
// result the maintenance keeps equals the loop's. For every table whose
// file holds all the records its count promises: the records afterwards
// are exactly the records before that are not marked deleted, in order,
// under the new count, which the header on disk holds; the rest of the
// header and the field descriptors are as they were; the file ends right
// after the last record with one end byte when records went, and is as it
// was when none did.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/compact.h"
#include "datafiles/setup_context.h"
#include "fuzz/fuzz_support.h"
#include "tables/memory_env.h"
#include "tables/table.h"
#include "tables/table_format.h"
#include "testing/fake_host.h"

namespace {

using fuzzing::Bytes;
using tables::TableHandle;

constexpr char kTableName[] = "FUZZ.DBF";
constexpr char kReferenceName[] = "LOOP.DBF";
constexpr char kInPlaceName[] = "INPLACE.DBF";

// Sees every file as one of two hard links, so that no new file replaces
// it: packs are done in place.
class TwoLinksEnv final : public tables::EnvWrapper {
 public:
  explicit TwoLinksEnv(tables::Env* target) : EnvWrapper(target) {}
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override {
    const tables::ResultCode rc = EnvWrapper::StatFile(name, status);
    if (status->exists) status->links = 2;
    return rc;
  }
};
// A value no read gives, to see whether the pack set the last read result.
constexpr tables::ResultCode kUnset = 31999;

// The records from 1 up to the count or the first that does not read whole,
// with their bytes and flags.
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
    if (r.result != tables::kOk) break;
    r.bytes = buffer;
    records.push_back(std::move(r));
  }
  return records;
}

// The loop: records 1 to the count taken at the start are read in turn; a
// record marked deleted is removed and, when that works, the same number is
// read again. Gives the last read's result (kUnset when nothing was read).
tables::ResultCode PackByRecord(const TableHandle& table) {
  Bytes buffer(table->RecordLength());
  const tables::RecordNumber bound = table->RecordCount();
  tables::ResultCode last = kUnset;
  tables::DeletionFlag flag = 0;
  for (tables::RecordNumber n = 1; n <= bound; ++n) {
    last = tables::ReadRecord(table, n, buffer, &flag);
    if (last == tables::kOk && flag == 1 &&
        tables::RemoveRecord(table, n) == tables::kOk) {
      --n;
    }
  }
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const Bytes input(data, data + size);
  tables::MemoryEnv env;
  env.SetCapacity(std::uint64_t{64} << 20);
  env.SetFile(kTableName, input);
  env.SetFile(kReferenceName, input);
  TableHandle table;
  if (tables::OpenTable(kTableName, 0, &table, &env) != tables::kOk) return 0;
  const std::uint32_t count_before = table->RecordCount();
  const std::size_t header_length = table->HeaderLength();
  const std::size_t record_length = table->RecordLength();
  const bool whole = header_length + std::uint64_t{count_before} *
                                         record_length <= input.size();
  const std::vector<Record> before = ReadAll(table);

  static datafiles::SetupContext* context = new datafiles::SetupContext;
  static testing_support::FakeHost* host = new testing_support::FakeHost;
  context->LastResult = kUnset;
  FUZZ_CHECK(datafiles::PackTable(*context, *host, table) == tables::kOk);
  FUZZ_CHECK(tables::FlushTable(table) == tables::kOk);
  FUZZ_CHECK(table->RecordCount() <= count_before);
  const std::vector<std::string> names = {kTableName, kReferenceName};
  FUZZ_CHECK(env.FileNames() == names ||
             env.FileNames() == std::vector<std::string>(names.rbegin(),
                                                         names.rend()));
  {
    tables::MemoryEnv memory;
    memory.SetFile(kInPlaceName, input);
    TwoLinksEnv two_links(&memory);
    TableHandle in_place;
    FUZZ_CHECK(tables::OpenTable(kInPlaceName, 0, &in_place, &two_links) ==
               tables::kOk);
    FUZZ_CHECK(tables::PackTable(in_place) == tables::kOk);
    FUZZ_CHECK(tables::CloseTable(&in_place) == tables::kOk);
    FUZZ_CHECK(memory.GetFile(kInPlaceName) == env.GetFile(kTableName));
    FUZZ_CHECK(memory.FileNames() == std::vector<std::string>{kInPlaceName});
  }

  const std::uint64_t held =
      (input.size() - header_length) / std::max<std::size_t>(record_length, 1);
  if (count_before <= held + 2) {
    TableHandle reference;
    FUZZ_CHECK(tables::OpenTable(kReferenceName, 0, &reference, &env) ==
               tables::kOk);
    const tables::ResultCode last_read = PackByRecord(reference);
    FUZZ_CHECK(tables::FlushTable(reference) == tables::kOk);
    FUZZ_CHECK(reference->RecordCount() == table->RecordCount());
    FUZZ_CHECK(context->LastResult == last_read);
    Bytes expected = *env.GetFile(kReferenceName);
    if (reference->RecordCount() < count_before) {
      expected.resize(header_length +
                      std::size_t{reference->RecordCount()} * record_length);
      expected.push_back(0x1A);
    }
    FUZZ_CHECK(env.GetFile(kTableName) == expected);
  }
  if (!whole) return 0;

  FUZZ_CHECK(before.size() == count_before);
  std::vector<Bytes> live;
  for (const Record& r : before) {
    if (r.flag != 1) live.push_back(r.bytes);
  }
  FUZZ_CHECK(table->RecordCount() == live.size());
  const std::vector<Record> after = ReadAll(table);
  FUZZ_CHECK(after.size() == live.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    FUZZ_CHECK(after[i].bytes == live[i]);
  }
  const Bytes file = *env.GetFile(kTableName);
  if (live.size() < count_before) {
    FUZZ_CHECK(file.size() == header_length + live.size() * record_length + 1);
    FUZZ_CHECK(file.back() == 0x1A);
  } else {
    FUZZ_CHECK(file == input);
  }
  std::array<std::uint8_t, tables::format::kHeaderSize> header_bytes{};
  std::copy_n(file.begin(), header_bytes.size(), header_bytes.begin());
  tables::format::TableHeader header;
  header.DecodeFrom(header_bytes);
  FUZZ_CHECK(header.record_count == live.size());
  FUZZ_CHECK(std::equal(file.begin(), file.begin() + 4, input.begin()));
  FUZZ_CHECK(std::equal(file.begin() + 8,
                        file.begin() + static_cast<std::ptrdiff_t>(
                                           header_length),
                        input.begin() + 8));
  return 0;
}
