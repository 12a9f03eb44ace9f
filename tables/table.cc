// The record operations of an open table and the writing back of its
// header: PutField, AppendRecord, ReadRecord, ReadRecords, RemoveRecord,
// FlushTable and CloseTable (which write the header only where the file's
// differs).
//
// Record n (from 1) lies at header length + (n - 1) * record length, both
// as stored in the header read at opening. Every record access is one
// positioned read or write of exactly one record (ReadRecords: of a run of
// whole records); nothing is cached. The
// header copy keeps the bytes read at opening; only its record count
// changes, and the date bytes are never rewritten.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "tables/ascii.h"
#include "tables/result_code.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace tables {

namespace {

const std::array<std::uint8_t, format::kEndByteCount> kEndBytes = {
    format::kEndByte, format::kEndByte, format::kEndByte, format::kEndByte,
    format::kEndByte};

bool IsOpen(const TableHandle& handle) {
  return handle != nullptr && handle->IsOpen();
}

std::uint64_t RecordOffset(const Table& table, std::uint64_t n) {
  return table.HeaderLength() + (n - 1) * table.RecordLength();
}

DeletionFlag FlagOf(std::uint8_t byte) {
  if (byte == format::kLiveFlag) return 0;
  if (byte == format::kDeletedFlag) return 1;
  return -1;
}

}  // namespace

Table::~Table() = default;

std::uint16_t Table::HeaderLength() const { return header_.header_length; }

std::uint16_t Table::RecordLength() const { return header_.record_length; }

std::uint64_t Table::RecordsInFile() const {
  std::uint64_t size = 0;
  if (file_ == nullptr || file_->Size(&size) != kOk) return 0;
  const std::uint64_t start = HeaderLength();
  return size > start ? (size - start) / RecordLength() : 0;
}

const FieldInfo* Table::FindField(std::string_view name) const {
  std::array<char, kMaxFieldNameLength> upper{};
  const std::size_t length =
      std::min(name.size(), static_cast<std::size_t>(kMaxFieldNameLength));
  for (std::size_t i = 0; i < length; ++i) upper[i] = AsciiUpper(name[i]);
  const std::string_view key(upper.data(), length);
  for (const FieldInfo& field : fields_) {
    if (field.name == key) return &field;
  }
  return nullptr;
}

ResultCode Table::WriteHeader() {
  if (in_use_) return kFileInUse;
  return file_->WriteAt(0, HeaderBytes(record_count_));
}

ResultCode Table::WriteChangedHeader() {
  if (in_use_) return kFileInUse;
  const std::array<std::uint8_t, format::kHeaderSize> bytes =
      HeaderBytes(record_count_);
  std::array<std::uint8_t, format::kHeaderSize> on_disk{};
  std::size_t got = 0;
  if (file_->ReadAt(0, on_disk, &got) == kOk && got == on_disk.size() &&
      on_disk == bytes) {
    return kOk;
  }
  return file_->WriteAt(0, bytes);
}

std::array<std::uint8_t, format::kHeaderSize> Table::HeaderBytes(
    std::uint32_t count) const {
  format::TableHeader header = header_;
  header.record_count = count;
  std::array<std::uint8_t, format::kHeaderSize> bytes{};
  header.EncodeTo(bytes);
  return bytes;
}

ResultCode PutField(const TableHandle& handle, std::string_view field_name,
                    RecordBuffer buffer, std::string_view text) {
  if (!IsOpen(handle)) return kNotOpen;
  const FieldInfo* field = handle->FindField(field_name);
  if (field == nullptr) return kNoSuchField;
  // OpenTable made sure every field ends within the record length.
  if (buffer.size() < handle->RecordLength()) return kBufferTooShort;
  auto start = buffer.begin() + field->offset;
  std::fill_n(start, field->length, static_cast<std::uint8_t>(' '));
  const std::size_t count = std::min<std::size_t>(text.size(), field->length);
  std::copy_n(text.begin(), count, start);
  return kOk;
}

ResultCode ReadRecord(const TableHandle& handle, RecordNumber n,
                      RecordBuffer buffer, DeletionFlag* flag) {
  if (flag != nullptr) *flag = -1;
  if (!IsOpen(handle)) return kNotOpen;
  const std::size_t record_length = handle->RecordLength();
  if (buffer.size() < record_length) return kBufferTooShort;

  std::fill_n(buffer.begin(), record_length, static_cast<std::uint8_t>(0));
  ResultCode rc = kOk;
  if (n < 1 || n > static_cast<RecordNumber>(handle->RecordCount())) {
    rc = kRecordOutOfRange;
  } else {
    std::size_t got = 0;
    rc = handle->file_->ReadAt(
        RecordOffset(*handle, static_cast<std::uint64_t>(n)),
        buffer.first(record_length), &got);
    if (rc == kOk && got < record_length) rc = kShortRead;
  }
  // The record length is at least 2 for an open table, so byte 0 exists.
  if (flag != nullptr) *flag = FlagOf(buffer[0]);
  return rc;
}

ResultCode ReadRecords(const TableHandle& handle, RecordNumber first,
                       std::span<std::uint8_t> buffer,
                       std::size_t* count_read) {
  *count_read = 0;
  if (!IsOpen(handle)) return kNotOpen;
  const Table& table = *handle;
  const std::size_t record_length = table.RecordLength();
  const RecordNumber count = table.RecordCount();
  if (buffer.size() < record_length) return kBufferTooShort;
  if (first < 1 || first > count) return kRecordOutOfRange;
  const std::size_t records = static_cast<std::size_t>(std::min<RecordNumber>(
      static_cast<RecordNumber>(buffer.size() / record_length),
      count - first + 1));
  std::size_t got = 0;
  ResultCode rc = table.file_->ReadAt(
      RecordOffset(table, static_cast<std::uint64_t>(first)),
      buffer.first(records * record_length), &got);
  *count_read = got / record_length;
  if (rc == kOk && *count_read < records) rc = kShortRead;
  return rc;
}

ResultCode AppendRecord(const TableHandle& handle, ConstRecordBuffer buffer) {
  if (!IsOpen(handle)) return kNotOpen;
  Table& table = *handle;
  const std::size_t record_length = table.RecordLength();
  if (buffer.size() < record_length) return kBufferTooShort;
  // A count that cannot be raised (only a damaged header holds one) is
  // refused like a full disk, before anything is written.
  if (table.record_count_ == UINT32_MAX) return kShortWrite;

  const std::uint64_t offset =
      RecordOffset(table, std::uint64_t{table.record_count_} + 1);
  ResultCode rc = table.file_->WriteAt(offset, buffer.first(record_length));
  if (rc != kOk) return rc;  // the count stays as it was
  rc = table.file_->WriteAt(offset + record_length, kEndBytes);
  ++table.record_count_;
  // After a failed end-byte write the raised count stays in memory only;
  // the next flush or close writes it.
  if (rc != kOk) return rc;
  return table.WriteHeader();
}

ResultCode RemoveRecord(const TableHandle& handle, RecordNumber n) {
  if (!IsOpen(handle)) return kNotOpen;
  Table& table = *handle;
  const std::uint32_t count = table.record_count_;
  if (n < 1 || n > static_cast<RecordNumber>(count)) return kRemoveOutOfRange;

  const std::size_t record_length = table.RecordLength();
  std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow)
                                              std::uint8_t[record_length]);
  if (scratch == nullptr) return kOutOfMemory;
  const std::span<std::uint8_t> record(scratch.get(), record_length);

  ResultCode end_rc = kOk;
  for (std::uint64_t i = static_cast<std::uint64_t>(n); i < count; ++i) {
    std::size_t got = 0;
    ResultCode rc = table.file_->ReadAt(RecordOffset(table, i + 1), record,
                                        &got);
    if (rc == kOk && got < record_length) rc = kShortRead;
    if (rc != kOk) return rc;  // moved records stay moved; count unchanged
    rc = table.file_->WriteAt(RecordOffset(table, i), record);
    if (rc != kOk) return rc;
    if (i + 1 == count) {
      // i is the new last record: the end bytes follow it at once, over the
      // first bytes of the old last record's place.
      end_rc = table.file_->WriteAt(RecordOffset(table, i) + record_length,
                                    kEndBytes);
    }
  }
  // The count is lowered even when the end bytes could not be written. The
  // header on disk is left for the next flush, close or append.
  --table.record_count_;
  return end_rc;
}

ResultCode FlushTable(const TableHandle& handle) {
  if (!IsOpen(handle)) return kNotOpen;
  Table& table = *handle;
  ResultCode rc = table.WriteChangedHeader();
  if (rc != kOk) return rc;  // the file stays open as it was
  rc = table.file_->Close();
  table.file_.reset();
  table.leased_ = false;
  std::unique_ptr<File> reopened;
  ResultCode open_rc = table.env_->OpenFile(table.file_name_, &reopened);
  // When the reopen fails the handle stays non-null but without a file:
  // every later operation on it gives 506 and CloseTable releases it.
  if (open_rc == kOk) table.file_ = std::move(reopened);
  return rc != kOk ? rc : open_rc;
}

ResultCode CloseTable(TableHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return kNotOpen;
  TableHandle table = std::move(*handle);
  handle->reset();
  if (table->file_ == nullptr) return kNotOpen;
  // The file is closed and the handle released even when the header write
  // fails; the first failure is reported.
  ResultCode rc = table->in_use_ ? kOk : table->WriteChangedHeader();
  ResultCode close_rc = table->file_->Close();
  return rc != kOk ? rc : close_rc;
}

}  // namespace tables
