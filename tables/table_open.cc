// OpenTable: reads a table's header and field descriptors and checks that
// the table can be worked on without reading or writing outside a record.
//
// The descriptors are read from offset 32 in steps of 32 bytes until one
// that begins with the terminator 0x0D or the end of the file; the stored
// header length is not consulted for this. Records are later positioned with
// the header length and record length exactly as stored.
//
// Besides the version byte (501) and a file shorter than its header (100),
// the following damage is refused with 501, leaving the file untouched,
// because working on such a table would mean placing fields outside the
// record or records over the fixed header:
//   - no field descriptor at all;
//   - more than 128 descriptors (the table of fields holds 128; the extra
//     fields cannot be dropped safely, so the whole table is refused);
//   - a field of length 0;
//   - a field whose offset plus length runs past the stored record length
//     (this also refuses a record length of 0 or 1);
//   - a stored header length that ends before the terminator (records would
//     overlap the descriptors), or one that points past the end of
//     the file.

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "tables/pack_journal.h"
#include "tables/result_code.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace tables {

namespace {

FieldInfo ParseDescriptor(
    const std::array<std::uint8_t, format::kDescriptorSize>& d) {
  FieldInfo field;
  std::size_t name_length = 0;
  while (name_length < static_cast<std::size_t>(kMaxFieldNameLength) &&
         d[name_length] != 0) {
    ++name_length;
  }
  field.name.assign(reinterpret_cast<const char*>(d.data()), name_length);
  field.type = static_cast<char>(d[format::kTypeOffset]);
  field.length = d[format::kLengthOffset];
  field.decimals = field.type == 'N' ? d[format::kDecimalsOffset] : 0;
  return field;
}

}  // namespace

ResultCode OpenTable(std::string_view file_name, int mode, TableHandle* handle,
                     Env* env) {
  static_cast<void>(mode);  // 0 is the only mode
  if (handle == nullptr) return kNotOpen;
  handle->reset();
  if (env == nullptr) return kNotOpen;

  std::unique_ptr<Table> table(new (std::nothrow) Table);
  if (table == nullptr) return kOutOfMemory;
  table->env_ = env;

  try {
    table->file_name_.assign(file_name);

    ResultCode rc = env->OpenFile(file_name, &table->file_);
    if (rc != kOk) return rc;
    File* file = table->file_.get();
    // A pack in place that stopped is finished first, so that everything
    // below sees a whole table.
    bool completed = false;
    const SideJournal side{env, SideJournalNameFor(file_name)};
    rc = CompletePackJournal(file, &completed, &side);
    if (rc != kOk) return rc;

    std::size_t got = 0;
    std::array<std::uint8_t, format::kHeaderSize> header{};
    rc = file->ReadAt(0, header, &got);
    if (rc != kOk) return rc;
    if (got < format::kHeaderSize) return kShortRead;
    table->header_.DecodeFrom(header);
    if (!table->header_.IsTableVersion()) return kNotDbaseFile;
    table->record_count_ = table->header_.record_count;

    std::vector<FieldInfo> fields;
    fields.reserve(kMaxFields);
    std::uint64_t offset = format::kHeaderSize;
    for (;;) {
      std::array<std::uint8_t, format::kDescriptorSize> descriptor{};
      rc = file->ReadAt(offset, descriptor, &got);
      if (rc != kOk) return rc;
      // A piece shorter than a descriptor ends the list as the end of the
      // file does.
      if (got < format::kDescriptorSize ||
          descriptor[0] == format::kTerminator) {
        break;
      }
      if (fields.size() == static_cast<std::size_t>(kMaxFields)) {
        return kNotDbaseFile;
      }
      fields.push_back(ParseDescriptor(descriptor));
      offset += format::kDescriptorSize;
    }
    if (fields.empty()) return kNotDbaseFile;

    const std::uint32_t record_length = table->RecordLength();
    std::uint32_t field_offset = 1;
    for (FieldInfo& field : fields) {
      if (field.length == 0) return kNotDbaseFile;
      field.offset = field_offset;
      field_offset += field.length;
      if (field_offset > record_length) return kNotDbaseFile;
    }

    // Records must begin after the terminator: a shorter header length
    // would place appended records over the field descriptors.
    const std::uint16_t header_length = table->HeaderLength();
    if (header_length < offset + 1) return kNotDbaseFile;
    // The byte just before record 1 (the terminator in a well-formed file)
    // must exist.
    std::array<std::uint8_t, 1> last_header_byte{};
    rc = file->ReadAt(header_length - 1u, last_header_byte, &got);
    if (rc != kOk) return rc;
    if (got != 1) return kNotDbaseFile;

    table->fields_ = std::move(fields);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  *handle = std::move(table);
  return kOk;
}

ResultCode FindInterruptedPack(std::string_view file_name, bool* interrupted,
                               Env* env, bool* stray_journal) {
  if (interrupted == nullptr || env == nullptr) return kNotOpen;
  *interrupted = false;
  if (stray_journal != nullptr) *stray_journal = false;
  std::unique_ptr<File> file;
  ResultCode rc = env->OpenFileForReading(file_name, &file);
  if (rc != kOk) return rc;
  try {
    const SideJournal side{env, SideJournalNameFor(file_name)};
    rc = FindPackJournal(file.get(), interrupted, &side, stray_journal);
  } catch (const std::bad_alloc&) {
    rc = kOutOfMemory;
  }
  const ResultCode closed = file->Close();
  return rc != kOk ? rc : closed;
}

}  // namespace tables
