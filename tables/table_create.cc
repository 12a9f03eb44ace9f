// CreateTable: writes a table file from a list of field definitions, empty
// or with its first records.
//
// The file is written in this order: a provisional header with version
// byte 0, one descriptor per field, the terminator, the records and the
// five end bytes, and then the header again with the final version byte
// and the record length. Until that last write the version byte is 0, so a
// file whose writing stopped half way is refused by OpenTable.
//
// The file is written under a temporary name and put in place whole when it
// is complete (tables/file_replace.h), so a creation that fails or is
// interrupted leaves no file of the table's name (and an older file of that
// name as it was). Where no new file can be used beside the name, or the
// new one cannot take it, the file is written in place; if that fails, a
// file that did not exist before is removed again.

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "tables/file_replace.h"
#include "tables/result_code.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace tables {

namespace {

// The record length the field list gives: the flag byte and the fields.
std::size_t RecordLengthOf(int field_count, const FieldDefList& list) {
  std::size_t length = 1;
  for (int slot = 1; slot <= field_count; ++slot) {
    length += list[static_cast<std::size_t>(slot)].length;
  }
  return length;
}

// Writes the table with `records` into `file`, which is empty and open.
ResultCode WriteTable(File* file, int field_count, const FieldDefList& list,
                      std::span<const std::uint8_t> records,
                      std::uint32_t record_count, Env* env) {
  const CalendarDate today = env->Today();
  const auto header_length =
      static_cast<std::uint16_t>(32 * field_count + 33);

  format::TableHeader header;
  header.version = format::kVersionUnfinished;
  header.year = static_cast<std::uint8_t>(today.year - 1900);
  header.month = static_cast<std::uint8_t>(today.month);
  header.day = static_cast<std::uint8_t>(today.day);
  header.record_count = record_count;
  header.header_length = header_length;
  // The provisional header's record length is left 0; the final header
  // write fills it in.
  header.record_length = 0;
  std::array<std::uint8_t, format::kHeaderSize> header_bytes{};
  header.EncodeTo(header_bytes);
  ResultCode rc = file->WriteAt(0, header_bytes);
  if (rc != kOk) return rc;

  std::uint8_t version = format::kVersionPlain;
  std::uint32_t length_sum = 0;
  std::uint64_t offset = format::kHeaderSize;
  for (int slot = 1; slot <= field_count; ++slot) {
    const FieldDef& def = list[static_cast<std::size_t>(slot)];
    std::array<std::uint8_t, format::kDescriptorSize> descriptor{};
    // Byte 10 always stays zero: at most 10 characters are stored.
    for (std::size_t i = 0;
         i < def.name.size() && i < static_cast<std::size_t>(kMaxFieldNameLength);
         ++i) {
      descriptor[i] = static_cast<std::uint8_t>(def.name[i]);
    }
    descriptor[format::kTypeOffset] = static_cast<std::uint8_t>(def.type);
    descriptor[format::kLengthOffset] = def.length;
    descriptor[format::kDecimalsOffset] = def.decimals;
    if (!format::IsFieldType(def.type)) {
      return kBadFieldType;
    }
    // DefineField never fills a slot with length 0. A slot filled some other
    // way with length 0 is refused here, with the length code, so that the
    // library never writes a table that OpenTable would refuse.
    if (def.length == 0) return kBadFieldLength;
    if (def.type == 'M') version = format::kVersionWithMemo;
    rc = file->WriteAt(offset, descriptor);
    if (rc != kOk) return rc;
    length_sum += def.length;
    offset += format::kDescriptorSize;
  }

  // The terminator, the records and the end bytes, in one write.
  std::vector<std::uint8_t> tail;
  try {
    tail.reserve(1 + records.size() + format::kEndByteCount);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  tail.push_back(format::kTerminator);
  tail.insert(tail.end(), records.begin(), records.end());
  tail.insert(tail.end(), format::kEndByteCount, format::kEndByte);
  rc = file->WriteAt(offset, tail);
  if (rc != kOk) return rc;

  header.version = version;
  // At most 128 fields of 255 bytes: the sum always fits 16 bits.
  header.record_length = static_cast<std::uint16_t>(length_sum + 1);
  header.EncodeTo(header_bytes);
  return file->WriteAt(0, header_bytes);
}

}  // namespace

ResultCode CreateTable(std::string_view file_name, int field_count,
                       const FieldDefList& list, Env* env) {
  return CreateTableWithRecords(file_name, field_count, list, {}, env);
}

ResultCode CreateTableWithRecords(std::string_view file_name, int field_count,
                                  const FieldDefList& list,
                                  std::span<const std::uint8_t> records,
                                  Env* env) {
  if (field_count < 1 || field_count > kMaxFields) {
    return kFieldCountOutOfRange;
  }
  if (env == nullptr) return kNotOpen;
  const std::size_t record_length = RecordLengthOf(field_count, list);
  if (records.size() % record_length != 0 ||
      records.size() / record_length > UINT32_MAX) {
    return kBufferTooShort;
  }
  const auto record_count =
      static_cast<std::uint32_t>(records.size() / record_length);

  std::unique_ptr<FileReplacement> replacement;
  FileReplacement::Outcome outcome;
  ResultCode rc =
      FileReplacement::Begin(env, file_name, &replacement, &outcome);
  if (rc != kOk) return rc;
  if (outcome == FileReplacement::Outcome::kReplace) {
    rc = WriteTable(replacement->file(), field_count, list, records,
                    record_count, env);
    if (rc != kOk) {
      replacement->Abandon();
      return rc;
    }
    rc = replacement->Commit(nullptr);
    if (rc == kOk || replacement->renamed()) return rc;
    // The new file could not take the name: it goes, and the table is
    // written under its own name.
    replacement->Abandon();
  }

  FileStatus before;
  const bool existed = env->StatFile(file_name, &before) == kOk && before.exists;
  std::unique_ptr<File> file;
  rc = env->CreateFile(file_name, &file);
  if (rc != kOk) return rc;
  rc = WriteTable(file.get(), field_count, list, records, record_count, env);
  if (rc == kOk) rc = file->Sync();
  const ResultCode close_rc = file->Close();
  if (rc == kOk) rc = close_rc;
  if (rc != kOk && !existed) env->RemoveFile(file_name);
  return rc;
}

}  // namespace tables
