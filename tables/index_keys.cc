#include "tables/index_keys.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tables/index_batch.h"

namespace tables {

ResultCode PackedKeys::Prepare(const TableHandle& handle,
                               std::string_view expression,
                               ExpressionWorkArea work_area, int slot_count,
                               const IndexBuildOptions& options) {
  Release();
  if (handle == nullptr || !handle->IsOpen()) return kNotOpen;
  const Table& table = *handle;
  FieldLookup lookup = [&table](std::string_view name) {
    return table.FindField(name);
  };
  ResultCode r = CompileKeyExpression(expression, lookup, table.RecordLength(),
                                      work_area, slot_count, &key_);
  if (r != kOk) return r;
  try {
    expression_.assign(expression);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const EntryLayout layout{key_.type(), key_.key_length()};
  const std::uint64_t record_length = std::max<std::uint64_t>(
      table.RecordLength(), 1);
  const std::uint64_t in_file = table.RecordsInFile();
  // The pack's two block buffers are the build's other buffers here.
  const std::uint64_t file_bytes =
      table.HeaderLength() + in_file * record_length;
  const std::uint64_t block = std::max<std::uint64_t>(
      record_length,
      std::min<std::uint64_t>(kPackBlockBytes, file_bytes) / record_length *
          record_length);
  const std::size_t entries = BatchEntriesFor(
      table.env_, layout,
      std::min<std::uint64_t>(table.RecordCount(), in_file), 2 * block,
      options.batch_entries);
  if (entries == 0) return kOutOfMemory;
  r = MakeSorter(table.env_, layout, entries,
                 std::clamp<std::size_t>(options.merge_fan_in, 2,
                                         kMaxMergeFanIn),
                 &sorter_);
  if (r != kOk) return r;
  sorter_->SetSortThreads(options.sort_threads, options.start_thread);
  table_ = &table;
  state_ = State::kTaking;
  return kOk;
}

void PackedKeys::Take(const std::uint8_t* record) {
  if (state_ != State::kTaking) return;
  // The sorter may read kSortKeyReadBytes from a key's first byte; a key
  // taken straight from the record may end where the pack's buffer does.
  std::uint8_t scratch[kMaxKeyLength + kSortKeyReadBytes] = {};
  const std::uint8_t* key = key_.Key(record, scratch);
  if (key != scratch && key_.key_length() < kSortKeyReadBytes) {
    std::memcpy(scratch, key, key_.key_length());
    key = scratch;
  }
  if (sorter_->Add(key, ++taken_) != kOk) {
    // The build reads the table instead; what was taken goes.
    Release();
    state_ = State::kBroken;
  }
}

void PackedKeys::AllTaken() {
  if (state_ == State::kTaking) state_ = State::kComplete;
}

bool PackedKeys::CompleteFor(const TableHandle& handle,
                             std::string_view expression) const {
  return state_ == State::kComplete && handle != nullptr &&
         handle.get() == table_ && handle->IsOpen() &&
         expression == expression_ && handle->RecordCount() == taken_ &&
         handle->RecordsInFile() >= taken_;
}

EntrySorter* PackedKeys::TakeSorter() {
  state_ = State::kBroken;
  return &*sorter_;
}

void PackedKeys::Release() {
  sorter_.reset();
  state_ = State::kIdle;
  table_ = nullptr;
  taken_ = 0;
}

}  // namespace tables
