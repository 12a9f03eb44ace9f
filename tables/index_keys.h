// Index keys taken from the records a pack passes (tables/record_sink.h),
// so that the index build after the pack need not read the table again.
//
// Prepare compiles the key expression and takes the sorter's batch with the
// memory the build itself would take (tables/index.h; the pack's two block
// buffers count among the build's other buffers). The pack then gives each
// record of the packed table to Take, which adds its key to the sorter; a
// full batch goes to a run file exactly as in the build. A build given the
// keys (IndexBuildOptions::keys) takes the sorter in place of reading the
// table when the keys are complete: the pack called AllTaken, the build's
// table is the one prepared for, its expression is the prepared one byte
// for byte, and the table still counts exactly the records taken, all whole
// in its file. Anything else (no preparation, a failure while taking, a
// pack that ended another way) leaves the build to read the table as it
// does without them; the index comes out the same either way, as its bytes
// do not depend on the batch size or the run files.
//
// Where the options give a thread starter (IndexBuildOptions::start_thread),
// the keys are added to the sorter on a thread of their own, so that the
// pack goes on while full batches are sorted and written to run files:
// Take copies each key into a chunk of the queue (at most kKeyChunks chunks
// of kKeyChunkBytes, or of a batch's entries where that is fewer), which
// that thread empties into the sorter in order; Take waits while every
// chunk is full. AllTaken, CompleteFor's use (TakeSorter), Release and the
// end wait for the thread, and a failure there breaks the keys as one on
// the pack's thread does. Without a starter, or where no thread can be had,
// Take adds to the sorter itself. Either way the sorter ends with the same
// entries.
//
// A PackedKeys belongs to one table's maintenance: it holds no state shared
// with any other, so several tables may be maintained at once, each with its
// own.

#ifndef ACCTSETUP_TABLES_INDEX_KEYS_H_
#define ACCTSETUP_TABLES_INDEX_KEYS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <string>
#include <string_view>

#include "tables/index.h"
#include "tables/index_sort.h"
#include "tables/key_expression.h"
#include "tables/record_sink.h"
#include "tables/result_code.h"
#include "tables/table.h"

namespace tables {

inline constexpr std::size_t kKeyChunkBytes = std::size_t{256} << 10;
inline constexpr std::size_t kKeyChunks = 4;

class PackedKeys final : public RecordSink {
 public:
  PackedKeys() = default;
  PackedKeys(const PackedKeys&) = delete;
  PackedKeys& operator=(const PackedKeys&) = delete;
  ~PackedKeys() override { StopAdding(); }

  // Gets ready to take the keys of `expression` over the records of the
  // open table, with the batch limits of `options` (batch_entries,
  // merge_fan_in) and its sort threads (sort_threads, start_thread: full
  // chunks of the batch are sorted on them while the pack goes on). The work area must stay as the compilation leaves it
  // until the pack is over. kOk when ready; else the expression's
  // compilation result (kNoSuchField, kBadExpression) or kOutOfMemory, or
  // kNotOpen, and the keys take nothing. A preparation replaces any before.
  ResultCode Prepare(const TableHandle& handle, std::string_view expression,
                     ExpressionWorkArea work_area, int slot_count,
                     const IndexBuildOptions& options = IndexBuildOptions{});

  void Take(const std::uint8_t* record) override;
  void AllTaken() override;

  // True when the keys are complete (see above) for a build of `expression`
  // over `handle`.
  bool CompleteFor(const TableHandle& handle,
                   std::string_view expression) const;

  // The sorter holding every key, for the one build that uses it; the keys
  // count as used from then on. REQUIRES: CompleteFor(handle, expression).
  EntrySorter* TakeSorter();

  // Lets the batch memory and any run files go.
  void Release();

 private:
  enum class State { kIdle, kTaking, kComplete, kBroken };
  // Keys in a row, stride_ bytes apart, of records first_record, ...
  struct Chunk {
    std::vector<std::uint8_t> keys;
    std::size_t count = 0;
    std::uint32_t first_record = 0;
  };

  // Starts the adding thread; false (and none) when it cannot be had.
  bool StartAdding(const ThreadStarter& start, std::size_t batch_entries);
  // The adding thread's work: the chunks queued, into the sorter.
  void AddChunks();
  // Queues the chunk being filled; waits for an empty one to fill next.
  // False once the adding thread has failed.
  bool HandOver();
  // Lets the adding thread add what is queued and end, and joins it.
  void StopAdding();

  State state_ = State::kIdle;
  const Table* table_ = nullptr;
  std::string expression_;
  KeyExpression key_;
  std::optional<EntrySorter> sorter_;
  std::uint32_t taken_ = 0;

  // The adding thread and its queue; the sorter is that thread's alone
  // while it runs.
  std::thread adder_;
  std::size_t stride_ = 0;
  std::size_t chunk_entries_ = 0;
  Chunk filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queued_;
  std::vector<Chunk> empty_;
  bool stop_ = false;
  std::atomic<bool> add_failed_{false};
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_KEYS_H_
