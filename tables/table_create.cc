// CreateTable: writes an empty table file from a list of field definitions.
//
// The file is written in this order: a provisional header with version
// byte 0, one descriptor per field, the terminator and the five end bytes,
// and then the header again with the final version byte and the record
// length. Until that last write the version byte is 0, so a file whose
// writing stopped half way is refused by OpenTable.
//
// The file is written under a temporary name and put in place whole when it
// is complete (tables/file_replace.h), so a creation that fails or is
// interrupted leaves no file of the table's name (and an older file of that
// name as it was). Where no new file can be used beside the name (it is a
// link to a file, or a file of several hard links) the file is written in
// place; if that fails, a file that did not exist before is removed again.

#include <array>
#include <cstdint>
#include <memory>

#include "tables/coding.h"
#include "tables/file_replace.h"
#include "tables/result_code.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace tables {

namespace {

// Writes the empty table into `file`, which is empty and open.
ResultCode WriteEmptyTable(File* file, int field_count,
                           const FieldDefList& list, Env* env) {
  const CalendarDate today = env->Today();
  const auto header_length =
      static_cast<std::uint16_t>(32 * field_count + 33);

  std::array<std::uint8_t, format::kHeaderSize> header{};
  header[format::kVersionOffset] = format::kVersionUnfinished;
  header[format::kYearOffset] = static_cast<std::uint8_t>(today.year - 1900);
  header[format::kMonthOffset] = static_cast<std::uint8_t>(today.month);
  header[format::kDayOffset] = static_cast<std::uint8_t>(today.day);
  EncodeFixed32(&header[format::kCountOffset], 0);
  EncodeFixed16(&header[format::kHeaderLengthOffset], header_length);
  // The provisional header's record length is left 0; the final header
  // write fills it in.
  EncodeFixed16(&header[format::kRecordLengthOffset], 0);
  ResultCode rc = file->WriteAt(0, header);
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

  const std::array<std::uint8_t, 1 + format::kEndByteCount> tail = {
      format::kTerminator, format::kEndByte, format::kEndByte,
      format::kEndByte,    format::kEndByte, format::kEndByte};
  rc = file->WriteAt(offset, tail);
  if (rc != kOk) return rc;

  header[format::kVersionOffset] = version;
  // At most 128 fields of 255 bytes: the sum always fits 16 bits.
  EncodeFixed16(&header[format::kRecordLengthOffset],
                static_cast<std::uint16_t>(length_sum + 1));
  return file->WriteAt(0, header);
}

}  // namespace

ResultCode CreateTable(std::string_view file_name, int field_count,
                       const FieldDefList& list, Env* env) {
  if (field_count < 1 || field_count > kMaxFields) {
    return kFieldCountOutOfRange;
  }
  if (env == nullptr) return kNotOpen;

  std::unique_ptr<FileReplacement> replacement;
  FileReplacement::Outcome outcome;
  ResultCode rc =
      FileReplacement::Begin(env, file_name, &replacement, &outcome);
  if (rc != kOk) return rc;
  if (outcome == FileReplacement::Outcome::kReplace) {
    rc = WriteEmptyTable(replacement->file(), field_count, list, env);
    if (rc != kOk) {
      replacement->Abandon();
      return rc;
    }
    return replacement->Commit(nullptr);
  }

  FileStatus before;
  const bool existed = env->StatFile(file_name, &before) == kOk && before.exists;
  std::unique_ptr<File> file;
  rc = env->CreateFile(file_name, &file);
  if (rc != kOk) return rc;
  rc = WriteEmptyTable(file.get(), field_count, list, env);
  const ResultCode close_rc = file->Close();
  if (rc == kOk) rc = close_rc;
  if (rc != kOk && !existed) env->RemoveFile(file_name);
  return rc;
}

}  // namespace tables
