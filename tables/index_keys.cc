/*
 * Collects index keys while a pack passes its records, and hands the filled sorter to the build
 * that follows. Prepare moves the state to kTaking, Take adds one key per record, and AllTaken
 * ends in kComplete, or in kBroken after a failure. With an adding thread, chunks circulate: Take
 * fills one, HandOver queues it, AddChunks empties it into the sorter and returns it. The mutex
 * guards the queue, the empty chunks and the stop flag; the chunk being filled belongs to the
 * pack's thread.
 */
#include "tables/index_keys.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "tables/index_batch.h"

namespace tables {

bool PackedKeys::StartAdding(const ThreadStarter& start,
                             std::size_t batch_entries) {
  // Short keys are spaced out to the width the sorter may read, so that reading the last key stays
  // inside the chunk.
  stride_ = std::max(key_.key_length(), kSortKeyReadBytes);
  // A stride of 32 gives 262,144 / 32 = 8,192 keys a chunk, cut to 1,000 for a batch of 1,000. The
  // inner max keeps the upper bound from falling below 1.
  chunk_entries_ = std::clamp<std::size_t>(kKeyChunkBytes / stride_, 1,
                                           std::max<std::size_t>(batch_entries, 1));
  try {
    for (std::size_t i = 0; i < kKeyChunks; ++i) {
      Chunk chunk;
      chunk.keys.assign(chunk_entries_ * stride_, 0);
      empty_.push_back(std::move(chunk));
    }
    filling_ = std::move(empty_.back());
    empty_.pop_back();
    // An earlier StopAdding leaves this set; the new thread would end as soon as it found the
    // queue empty.
    stop_ = false;
    add_failed_ = false;
    adder_ = start([this] { AddChunks(); });
  } catch (const std::exception&) {
    // std::system_error: no thread; std::bad_alloc: no chunks.
    empty_.clear();
    // The sorter is untouched by this failure, so Take can still add to it directly.
    filling_ = Chunk{};
    return false;
  }
  return true;
}

void PackedKeys::AddChunks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    // A stop request alone does not end the loop: chunks still queued are added first.
    if (queued_.empty()) return;
    Chunk chunk = std::move(queued_.front());
    queued_.pop_front();
    // After a failure the remaining chunks are passed through without being added, so they still
    // return to the empty list.
    const bool add = !add_failed_.load();
    // Sorting and run-file writes happen inside Add; the lock is released so that Take can queue
    // further chunks meanwhile.
    lock.unlock();
    for (std::size_t i = 0; add && i < chunk.count; ++i) {
      if (sorter_->Add(chunk.keys.data() + i * stride_,
                       chunk.first_record + static_cast<std::uint32_t>(i)) !=
          kOk) {
        add_failed_ = true;
        break;
      }
    }
    lock.lock();
    chunk.count = 0;
    empty_.push_back(std::move(chunk));
    // One condition variable serves both directions, new work and returned chunks.
    changed_.notify_all();
  }
}

bool PackedKeys::HandOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (filling_.count > 0) queued_.push_back(std::move(filling_));
  changed_.notify_all();
  // The failure test also lets the pack go on when the keys can no longer be completed.
  changed_.wait(lock, [this] { return !empty_.empty() || add_failed_.load(); });
  if (add_failed_.load()) return false;
  filling_ = std::move(empty_.back());
  empty_.pop_back();
  filling_.count = 0;
  // Take counts a key only after this returns, so with 1,000 keys taken the next chunk starts at
  // record 1,001.
  filling_.first_record = taken_ + 1;
  return true;
}

void PackedKeys::StopAdding() {
  // Makes further calls do nothing, which Release, TakeSorter and the destructor rely on.
  if (!adder_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (filling_.count > 0) queued_.push_back(std::move(filling_));
    // Set under the mutex, so the change cannot slip between the thread's test of it and its wait.
    stop_ = true;
  }
  changed_.notify_all();
  adder_.join();
  // After the join no other thread uses these, so no lock is needed.
  queued_.clear();
  empty_.clear();
  filling_ = Chunk{};
}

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
    // Kept as a copy for CompleteFor, which runs after the caller's view may have gone.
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
  // Whole records only: a header of 130 bytes and 10 records of 100 make 1,130 bytes, giving a
  // block of 1,100 where kPackBlockBytes is larger. A record longer than the limit still gets a
  // block of its own length.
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
  // Chunks full while the pack goes on are sorted on these threads.
  sorter_->SetSortThreads(options.sort_threads, options.start_thread,
                          options.core_lender);
  table_ = &table;
  state_ = State::kTaking;
  if (options.start_thread && StartAdding(options.start_thread, entries)) {
    // HandOver numbers the later chunks; the first one is numbered here.
    filling_.first_record = 1;
  }
  return kOk;
}

void PackedKeys::Take(const std::uint8_t* record) {
  if (state_ != State::kTaking) return;
  // The sorter may read kSortKeyReadBytes from a key's first byte; a key
  // taken straight from the record may end where the pack's buffer does.
  std::uint8_t scratch[kMaxKeyLength + kSortKeyReadBytes] = {};
  const std::uint8_t* key = key_.Key(record, scratch);
  if (adder_.joinable()) {
    if (filling_.count == chunk_entries_ && !HandOver()) {
      StopAdding();
      Release();
      // Release sets kIdle, so kBroken has to be set after it.
      state_ = State::kBroken;
      return;
    }
    std::memcpy(filling_.keys.data() + filling_.count * stride_, key,
                key_.key_length());
    ++filling_.count;
    ++taken_;
    return;
  }
  if (key != scratch && key_.key_length() < kSortKeyReadBytes) {
    std::memcpy(scratch, key, key_.key_length());
    key = scratch;
  }
  // The count rises before the call, so the first key gets record number 1.
  if (sorter_->Add(key, ++taken_) != kOk) {
    // The build reads the table instead; what was taken goes.
    Release();
    state_ = State::kBroken;
  }
}

void PackedKeys::AllTaken() {
  if (state_ != State::kTaking) return;
  StopAdding();
  // Read only after the thread has ended, since adding the last queued chunks can still fail.
  if (add_failed_.load()) {
    // The build reads the table instead.
    Release();
    state_ = State::kBroken;
    return;
  }
  state_ = State::kComplete;
}

bool PackedKeys::CompleteFor(const TableHandle& handle,
                             std::string_view expression) const {
  // A table that counts 501 records after 500 keys were taken fails here, and so does another
  // Table object with the same contents.
  return state_ == State::kComplete && handle != nullptr &&
         handle.get() == table_ && handle->IsOpen() &&
         expression == expression_ && handle->RecordCount() == taken_ &&
         handle->RecordsInFile() >= taken_;
}

EntrySorter* PackedKeys::TakeSorter() {
  StopAdding();
  // Makes CompleteFor false from now on, so no second build takes the same sorter. The sorter
  // itself stays here, and the returned pointer holds until Release, a new Prepare or destruction.
  state_ = State::kBroken;
  return &*sorter_;
}

void PackedKeys::Release() {
  // Must come before the reset: the adding thread uses the sorter until it is joined.
  StopAdding();
  add_failed_ = false;
  sorter_.reset();
  state_ = State::kIdle;
  table_ = nullptr;
  taken_ = 0;
}

}  // namespace tables
