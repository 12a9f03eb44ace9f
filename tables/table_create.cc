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
#include <string>
#include <vector>

#include "tables/file_replace.h"
#include "tables/pending_creation.h"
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

// A table creation, staged (tables/pending_creation.h) or done at once.
class PendingTable final : public PendingCreation {
 public:
  // REQUIRES: env, when not null, outlives this object; without
  // own_records, so do the bytes of `records`.
  PendingTable(std::string_view file_name, int field_count,
               const FieldDefList& list, std::span<const std::uint8_t> records,
               Env* env, bool own_records)
      : file_name_(file_name),
        field_count_(field_count),
        list_(list),
        env_(env) {
    if (own_records) {
      owned_records_.assign(records.begin(), records.end());
      records_ = owned_records_;
    } else {
      records_ = records;
    }
  }

  // The checks, and, where a new file can be used, the table written into
  // it. A failure is kept for Finish. Where no new file can be used nothing
  // is written: Finish writes the table in place.
  void Stage() {
    if (field_count_ < 1 || field_count_ > kMaxFields) {
      result_ = kFieldCountOutOfRange;
      return;
    }
    if (env_ == nullptr) {
      result_ = kNotOpen;
      return;
    }
    const std::size_t record_length = RecordLengthOf(field_count_, list_);
    if (records_.size() % record_length != 0 ||
        records_.size() / record_length > UINT32_MAX) {
      result_ = kBufferTooShort;
      return;
    }
    record_count_ = static_cast<std::uint32_t>(records_.size() / record_length);
    FileReplacement::Outcome outcome;
    result_ = FileReplacement::Begin(env_, file_name_, &replacement_, &outcome);
    if (result_ != kOk || outcome != FileReplacement::Outcome::kReplace) {
      return;
    }
    result_ = WriteTable(replacement_->file(), field_count_, list_, records_,
                         record_count_, env_);
    if (result_ != kOk) replacement_.reset();  // abandoned
  }

  void StartFlush() override {
    if (replacement_ != nullptr) replacement_->StartFlush();
  }
  void Flush() override {
    if (replacement_ != nullptr) static_cast<void>(replacement_->Flush());
  }

  ResultCode Finish() override {
    if (result_ != kOk) return result_;
    if (replacement_ != nullptr) {
      const ResultCode rc = replacement_->Commit(nullptr);
      if (rc == kOk || replacement_->renamed()) return rc;
      // The new file could not take the name: it goes, and the table is
      // written under its own name.
      replacement_.reset();
    }
    return WriteInPlace();
  }

 private:
  // The table written under its own name; a file that did not stand there
  // before goes again when that fails.
  ResultCode WriteInPlace() {
    FileStatus before;
    const bool existed =
        env_->StatFile(file_name_, &before) == kOk && before.exists;
    std::unique_ptr<File> file;
    ResultCode rc = env_->CreateFile(file_name_, &file);
    if (rc != kOk) return rc;
    rc = WriteTable(file.get(), field_count_, list_, records_, record_count_,
                    env_);
    if (rc == kOk) rc = file->Sync();
    const ResultCode close_rc = file->Close();
    if (rc == kOk) rc = close_rc;
    if (rc != kOk && !existed) env_->RemoveFile(file_name_);
    return rc;
  }

  std::string file_name_;
  int field_count_;
  FieldDefList list_;
  std::vector<std::uint8_t> owned_records_;
  std::span<const std::uint8_t> records_;
  Env* env_;
  std::uint32_t record_count_ = 0;
  ResultCode result_ = kOk;  // a failure met while staging
  std::unique_ptr<FileReplacement> replacement_;  // the new file, if one
};

}  // namespace

ResultCode CreateTable(std::string_view file_name, int field_count,
                       const FieldDefList& list, Env* env) {
  return CreateTableWithRecords(file_name, field_count, list, {}, env);
}

ResultCode CreateTableWithRecords(std::string_view file_name, int field_count,
                                  const FieldDefList& list,
                                  std::span<const std::uint8_t> records,
                                  Env* env) {
  PendingTable creation(file_name, field_count, list, records, env,
                        /*own_records=*/false);
  creation.Stage();
  return creation.Finish();
}

std::unique_ptr<PendingCreation> StageTable(
    std::string_view file_name, int field_count, const FieldDefList& list,
    std::span<const std::uint8_t> records, Env* env) {
  auto creation = std::make_unique<PendingTable>(
      file_name, field_count, list, records, env, /*own_records=*/true);
  creation->Stage();
  return creation;
}

}  // namespace tables
