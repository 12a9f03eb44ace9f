// Ordering the entries of an index build: batches sorted in memory, run
// files for tables larger than one batch, and merges of the runs.
//
// Key order: character keys byte by byte as signed 8-bit values (0x80..0xFF
// before 0x00..0x7F), numeric keys by value; equal keys by ascending record
// number. The order is total, so the entries come out the same whatever the
// batch size and whether run files were used.
//
// A key of at most 8 bytes is held in a batch as one 64-bit number whose
// order is the key order (each character byte's top bit flipped, the double
// mapped to an order-keeping integer), beside its record number: 12 bytes
// an entry. The batch is a row of chunks of kSortChunkEntries entries, each
// put in order on its own as soon as it is full, while later entries are
// still being added: by a least-significant-digit radix sort on the bytes
// in which the chunk's keys differ, through a second buffer of one chunk,
// so that both stay in the processor's cache and no memory the size of the
// batch is needed twice. That sort is stable and entries arrive by
// ascending record number, so equal keys keep that order. The chunks are
// then merged into the sink; a chunk holds lower record numbers than every
// later one, so equal keys are taken from the earlier chunk first. A longer
// key is held as a sort record whose plain byte order (memcmp) is the key
// order: the key with each byte's top bit flipped, then the record number
// big-endian; such batches, and the merges of run files, compare sort
// records.
//
// A batch of packed keys of at least kParallelSortMinEntries has its full
// chunks sorted on other threads when the sorter is given them
// (SetSortThreads): each such thread takes the chunks in turn as the adding
// thread fills them, with a second buffer of its own, so the sorting goes
// on beside the reading of the table. Each chunk is sorted the same way on
// whatever thread, so the order comes out the same whatever the count of
// threads.
//
// A full batch of packed keys with sorting threads is merged on them (and
// on cores borrowed for the moment from the run's CoreLender) into the
// merge's buffer, and written from there to its run file on a thread of
// its own, while the adding goes on into the batch: the threads sort the
// next batch's chunks in the front of the merge's buffer only once that
// writing has passed it, and the next spill waits for it.
//
// Run files: scratch files of the Env, with no name that anyone could open,
// follow or replace (Env::CreateScratchFile), so a build that fails or is
// killed leaves none behind. Each holds its entries in key order as fixed
// records of entry-size bytes:
//   key bytes, record number (4, little-endian), 4 zero bytes,
//   and for character keys 2 more zero bytes.
// Merges take at most `merge_fan_in` runs at once, through a tournament
// tree of the runs (one comparison per level for each entry): packed keys
// compare as their numbers and record numbers, longer ones as sort records. When there are more runs
// than that, runs are merged into new, longer run files first: each pass
// takes the oldest runs, as many as bring the count down to the fan-in (at
// most the fan-in of them), and adds the result as the newest run, until
// one last merge of at most fan-in runs feeds the tree. A run file is closed,
// and so gone, as soon as its last entry is taken; whatever run files remain
// when the sorter is destroyed (after a failure) go with it.
//
// With sorting threads, the last merge of runs of packed keys goes side by
// side: the key order is cut into ranges at keys sampled from every run,
// each range is read from every run and merged in memory on one of the
// threads (the calling one among them), and the ranges go to the sink in
// order as each is done. At most a few ranges more than there are threads
// are held at once, within the memory the batch had; the run files are
// closed once every range is given.

#ifndef ACCTSETUP_TABLES_INDEX_SORT_H_
#define ACCTSETUP_TABLES_INDEX_SORT_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tables/env.h"
#include "tables/index_format.h"
#include "tables/key_expression.h"
#include "tables/result_code.h"

namespace tables {

// Uninitialised memory for a batch. A block of several megabytes is laid on
// huge pages where the host offers them: touching fresh memory one small
// page at a time costs about as much as sorting what it holds.
class BatchMemory {
 public:
  BatchMemory() = default;
  BatchMemory(const BatchMemory&) = delete;
  BatchMemory& operator=(const BatchMemory&) = delete;
  ~BatchMemory() { Release(); }

  // False when the memory cannot be had.
  bool Allocate(std::size_t bytes);
  void Release();
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
};

// Bytes Add may read from a key's first byte, whatever its length.
inline constexpr std::size_t kSortKeyReadBytes = 8;

struct EntryLayout {
  KeyType type = KeyType::kCharacter;
  std::size_t key_length = 0;  // 8 for numeric keys
  // Bytes of an entry in a node and of a record in a run file.
  std::size_t entry_size() const { return IndexEntrySize(type, key_length); }
  // Bytes of a sort record.
  std::size_t sort_size() const { return key_length + 4; }
};

// Turns a key (as stored in a node) and its record number into a sort
// record, and back.
void EncodeSortRecord(const EntryLayout& layout, const std::uint8_t* key,
                      std::uint32_t record_number, std::uint8_t* out);
void DecodeSortRecord(const EntryLayout& layout, const std::uint8_t* in,
                      std::uint8_t* key, std::uint32_t* record_number);

// Where ordered entries go: the tree writer, or a run file. Put may read
// max(key length, kSortKeyReadBytes) bytes from the key's first (a merge
// gives keys as they stand in a run file's records, which have as many).
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual ResultCode Put(const std::uint8_t* key,
                         std::uint32_t record_number) = 0;
};

// Starts a thread that runs work, to be joined by the caller; throws
// std::system_error, as std::thread does, when the host gives none.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Entries of packed keys sorted on their own at once (a chunk).
inline constexpr std::size_t kSortChunkEntries = std::size_t{1} << 15;
// Batches of packed keys from this size on may be sorted on several threads.
inline constexpr std::size_t kParallelSortMinEntries = std::size_t{1} << 17;
// Threads beside the adding one that sort the chunks of one batch at most:
// a chunk is sorted in a fraction of the time its entries take to read, and
// each thread's second buffer counts within the batch's memory.
inline constexpr std::size_t kMaxChunkSortThreads =
    kParallelSortMinEntries / kSortChunkEntries - 1;

// Cores lent for a moment beyond a build's sort threads, to a merge that
// can use them (the merge of a batch's chunks). Safe for several builds'
// threads at once.
class CoreLender {
 public:
  virtual ~CoreLender() = default;
  // Takes up to `wanted` cores, as many as are free; returns how many.
  virtual std::size_t Borrow(std::size_t wanted) = 0;
  // Gives back cores borrowed before.
  virtual void GiveBack(std::size_t cores) = 0;
};

struct SortOptions {
  std::size_t batch_entries = 1;  // 1..
  std::size_t merge_fan_in = 2;   // 2..
};

class EntrySorter {
 public:
  // REQUIRES: env outlives the sorter; options within the ranges above.
  EntrySorter(Env* env, const EntryLayout& layout, const SortOptions& options);
  EntrySorter(const EntrySorter&) = delete;
  EntrySorter& operator=(const EntrySorter&) = delete;
  // Deletes any run file still there.
  ~EntrySorter();

  // Takes the batch's memory: kOutOfMemory when it cannot be had.
  ResultCode Init();

  // Bytes of batch memory one entry of this layout takes at most: for
  // packed keys, the entry, its room in the merge's buffer (which the
  // sorting threads' chunk buffers are part of) and its share of the adding
  // thread's chunk buffer (a quarter of a batch that has sorting threads,
  // all of a smaller one, which has no merge's buffer).
  static std::size_t BatchBytesPerEntry(const EntryLayout& layout) {
    return IsPacked(layout) ? 2 * sizeof(PackedEntry) + 4
                            : layout.sort_size() + sizeof(SortSlot);
  }

  // Adds one entry (key as stored in a node). A full batch is sorted and
  // written to a new run file first.
  // REQUIRES: record numbers ascend from one call to the next; at least
  // max(key length, kSortKeyReadBytes) bytes can be read at key.
  ResultCode Add(const std::uint8_t* key, std::uint32_t record_number);

  // Gives every entry added, in key order, to sink; no run file is left
  // once it succeeds.
  ResultCode Finish(EntrySink* sink);

  // Lets batches from now on be sorted on up to `threads` threads in all
  // (the calling one among them; never more than the host's cores),
  // the others started through `start` (none when it is empty). A thread
  // that cannot be had leaves its share to the others. Given after the
  // last Add, before Finish, the threads merge what is left: the batch in
  // memory and the runs. REQUIRES: no Add runs meanwhile. A merge of a
  // batch's chunks may also borrow cores of lender, when not null, for the
  // time it runs (never more than the host's cores in all).
  void SetSortThreads(std::size_t threads, ThreadStarter start,
                      CoreLender* lender = nullptr);

  // Run files written so far in this build.
  std::size_t runs_written() const { return next_run_ - 1; }

 private:
  struct Run {
    std::shared_ptr<File> file;  // open from its writing to its merge
    std::uint64_t entries = 0;
  };
  // A key of at most 8 bytes as one number in key order, in 12 bytes.
#pragma pack(push, 4)
  struct PackedEntry {
    std::uint64_t key;
    std::uint32_t record_number;
  };
#pragma pack(pop)
  static_assert(sizeof(PackedEntry) == 12);
  // A longer key: the first 16 bytes of its sort record as two big-endian
  // numbers (zero padded), so that most comparisons need no byte loop.
  struct SortSlot {
    std::uint64_t head0;
    std::uint64_t head1;
    std::uint32_t position;
  };

  static bool IsPacked(const EntryLayout& layout) {
    return layout.key_length <= 8;
  }
  // Pack reads kSortKeyReadBytes from key; Unpack writes as many.
  std::uint64_t Pack(const std::uint8_t* key) const;
  void Unpack(std::uint64_t packed, std::uint8_t* key) const;

  void SortBatch();
  // Sorts the chunk of `count` entries at `chunk` through `spare` (room for
  // as many).
  static void SortChunk(PackedEntry* chunk, std::size_t count,
                        PackedEntry* spare);
  // The chunk that ends at batch_count_ is full: it is sorted, or given to
  // the sorting threads.
  void ChunkFilled();
  // Starts the sorting threads for this batch, when it may have them and
  // none run yet; false when there are none to give chunks to.
  bool StartChunkThreads();
  // Waits until every chunk given to the sorting threads is sorted.
  void AwaitChunks();
  // Lets the sorting threads go.
  void StopChunkThreads();
  // Sorting thread t (0..): sorts the chunks and merges the ranges it takes.
  void ChunkThread(std::size_t t);
  ResultCode EmitBatch(EntrySink* sink);
  // Where each chunk of the batch begins and ends; false when the memory
  // for the lists cannot be had.
  bool ChunkBounds(std::vector<const PackedEntry*>* begins,
                   std::vector<const PackedEntry*>* ends) const;
  // Gives the batch's sorted chunks (two or more) to sink, merged.
  ResultCode MergeChunks(EntrySink* sink);
  // Merges count sorted sequences [begins[i], ends[i]) into put, entry by
  // entry in key order.
  template <typename Put>
  static ResultCode MergeSorted(const PackedEntry* const* begins,
                                const PackedEntry* const* ends,
                                std::size_t count, const Put& put);
  // The merge on the sorting threads: the key order is cut into ranges,
  // which the threads (this one among them) merge side by side into
  // merged_, and which go to sink in order as each is done. False, and
  // nothing given to sink, when the memory for it cannot be had; else
  // *result is the merge's.
  // Beside the sorting threads, MergeRanges starts as many more as the cores
  // given allow and the lender lends (SetSortThreads): each runs
  // TakeRanges, which merges ranges until none is left to take.
  void TakeRanges();
  // Takes the next range of the merge and merges it. REQUIRES: lock holds
  // chunk_mutex_ and a range is left to take; it holds it again on return.
  void MergeNextRange(std::unique_lock<std::mutex>& lock);
  bool MergeRanges(const std::vector<const PackedEntry*>& begins,
                   const std::vector<const PackedEntry*>& ends,
                   EntrySink* sink, ResultCode* result);
  ResultCode SpillBatch();
  // With sorting threads: merges the batch into the merge's buffer on them
  // and writes that to a new run file on a thread of its own, so that the
  // adding goes on meanwhile (the run counts among runs_ at once). *merged
  // false, and nothing done, when the merge on threads cannot be had; else
  // the merge's result, or that of the write when it had to be done here.
  ResultCode SpillBehind(bool* merged);
  // Lets the sorting threads use the front of the merge's buffer again.
  void ReleaseSpillFront();
  // Waits for the run file being written behind, if any: its result (kOk
  // when there is none).
  ResultCode AwaitSpillBehind();
  // Creates the next run file, has `fill` put its entries into it, closes
  // it and adds it as the newest run.
  ResultCode WriteRun(const std::function<ResultCode(EntrySink*)>& fill);
  // Merges the `count` oldest runs into sink.
  ResultCode Merge(std::size_t count, EntrySink* sink);
  // The last merge of the runs of packed keys on the sorting threads (see
  // above). False, with nothing given to sink and the runs as they were,
  // when it cannot be had: too few entries, no thread, no memory; else
  // *result is the merge's (a run that cannot be read gives its code).
  bool MergeRunRanges(EntrySink* sink, ResultCode* result);
  // The packed entry `index` of a run.
  ResultCode ReadRunEntry(File* file, std::uint64_t index,
                          PackedEntry* entry) const;

  Env* env_;
  EntryLayout layout_;
  SortOptions options_;
  std::size_t sort_size_;
  bool packed_;
  // Packed keys: the batch, and the adding thread's second buffer.
  BatchMemory entry_memory_;
  BatchMemory spare_memory_;
  PackedEntry* entries_ = nullptr;
  PackedEntry* spare_ = nullptr;
  // The sorting threads of packed chunks, and their second buffers.
  std::vector<std::thread> chunk_threads_;
  // The merge's buffer of batch_entries entries, while they run.
  BatchMemory merge_memory_;
  PackedEntry* merged_ = nullptr;
  bool chunk_threads_tried_ = false;  // for this sorter
  std::mutex chunk_mutex_;
  std::condition_variable chunk_given_;   // to the sorting threads
  std::condition_variable work_done_;     // to the adding thread
  // Chunks of the batch given to the sorting threads, taken by them, and
  // sorted by them; all under chunk_mutex_.
  std::size_t chunks_given_ = 0;
  std::size_t chunks_taken_ = 0;
  std::size_t chunks_sorted_ = 0;
  bool chunk_threads_stop_ = false;
  // Set once the first sorting thread has touched the merge's buffer, which
  // the merge writes only after that.
  bool merge_memory_touched_ = false;
  // The merge's ranges: merges range p; ranges to take, taken so far, and
  // [p] set once range p is merged.
  std::function<void(std::size_t)> merge_range_;
  std::size_t merge_ranges_ = 0;
  std::size_t ranges_taken_ = 0;
  char* range_done_ = nullptr;
  // Longer keys: the sort records and their order.
  std::vector<std::uint8_t> batch_;
  std::vector<SortSlot> order_;
  std::size_t batch_count_ = 0;
  std::size_t sort_threads_ = 1;
  ThreadStarter start_thread_;
  CoreLender* lender_ = nullptr;
  std::size_t next_run_ = 1;
  std::deque<Run> runs_;              // not yet merged, oldest first
  // The writing of the last batch's run file from the merge's buffer,
  // behind the adding, and its result (read once it is joined).
  std::thread spill_thread_;
  ResultCode spill_result_ = kOk;
  // Under chunk_mutex_: that writing still reads the front of the merge's
  // buffer, the sorting threads' chunk buffers.
  bool spill_front_busy_ = false;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_SORT_H_
