#include "tables/index_sort.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "tables/coding.h"
#include "tables/host_features.h"

#if ACCTSETUP_HAVE_HUGE_PAGES
#include <sys/mman.h>
#endif

namespace tables {

namespace {

constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Blocks from this size on are laid on huge pages.
constexpr std::size_t kHugeBlockBytes = 4 * kHugePageBytes;
// Bytes a run file is read and written in (rounded down to whole records).
constexpr std::size_t kRunBufferBytes = 64 * 1024;

// The bits of a double as an unsigned number in the order of the values;
// -0 is taken as +0.
std::uint64_t OrderedFromDouble(std::uint64_t bits) {
  if (bits == kSignBit) bits = 0;
  return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}

std::uint64_t DoubleFromOrdered(std::uint64_t u) {
  return (u & kSignBit) ? (u & ~kSignBit) : ~u;
}

// Each byte's top bit, for the low `bytes` bytes of a number.
std::uint64_t TopBits(std::size_t bytes) {
  return 0x8080808080808080ull >> (8 * (8 - bytes));
}

// Sorts entries[0..n) stably by key, a least-significant-digit radix sort
// on the key bytes in which they differ, least significant first, through
// spare (room for n). The result is in entries.
template <typename Entry>
void RadixSort(Entry* entries, Entry* spare, std::size_t n) {
  if (n < 2) return;
  // [k][b]: entries whose key byte k (from the least significant) is b.
  std::uint32_t counts[8][256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = entries[i].key;
    for (std::size_t k = 0; k < 8; ++k) ++counts[k][(key >> (8 * k)) & 0xFF];
  }
  const std::uint64_t first = entries[0].key;
  Entry* from = entries;
  Entry* to = spare;
  for (std::size_t k = 0; k < 8; ++k) {
    std::uint32_t* c = counts[k];
    const unsigned shift = static_cast<unsigned>(8 * k);
    // A byte all entries share takes no pass.
    if (c[(first >> shift) & 0xFF] == n) continue;
    std::uint32_t offset = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t count = c[b];
      c[b] = offset;
      offset += count;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Entry e = from[i];
      to[c[(e.key >> shift) & 0xFF]++] = e;
    }
    std::swap(from, to);
  }
  if (from != entries) std::memcpy(entries, from, n * sizeof(Entry));
}

// The first 16 bytes of a sort record as two big-endian numbers (zero
// padded), so most comparisons need no byte loop.
void Heads(const std::uint8_t* rec, std::size_t size, std::uint64_t* h0,
           std::uint64_t* h1) {
  std::uint8_t buf[16] = {};
  std::memcpy(buf, rec, std::min<std::size_t>(size, 16));
  *h0 = DecodeBigEndian64(buf);
  *h1 = DecodeBigEndian64(buf + 8);
}

// Writes entries to one run file, buffered, in the run-file record layout.
class RunWriter : public EntrySink {
 public:
  // REQUIRES: file outlives the writer.
  RunWriter(File* file, const EntryLayout& layout)
      : file_(file), layout_(layout) {}

  ResultCode Init() {
    std::size_t es = layout_.entry_size();
    try {
      buffer_.assign(std::max<std::size_t>(1, kRunBufferBytes / es) * es, 0);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    return kOk;
  }

  ResultCode Put(const std::uint8_t* key,
                 std::uint32_t record_number) override {
    std::size_t es = layout_.entry_size();
    if (used_ + es > buffer_.size()) {
      ResultCode r = Drain();
      if (r != kOk) return r;
    }
    std::uint8_t* rec = buffer_.data() + used_;
    std::memcpy(rec, key, layout_.key_length);
    EncodeFixed32(rec + layout_.key_length, record_number);
    std::memset(rec + layout_.key_length + 4, 0, es - layout_.key_length - 4);
    used_ += es;
    ++entries_;
    return kOk;
  }

  // Writes out what is still buffered; the file stays open for the merge.
  ResultCode Finish() { return Drain(); }

  std::uint64_t entries() const { return entries_; }

 private:
  ResultCode Drain() {
    if (used_ == 0) return kOk;
    ResultCode r = file_->WriteAt(offset_, {buffer_.data(), used_});
    offset_ += used_;
    used_ = 0;
    return r;
  }

  File* file_;
  EntryLayout layout_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t entries_ = 0;
};

// Reads one run file front to back, one record at a time: as it stands in
// the file (record) and, when asked for, as a sort record (current).
class RunReader {
 public:
  RunReader(std::shared_ptr<File> file, const EntryLayout& layout,
            std::uint64_t entries, bool sort_records)
      : file_(std::move(file)),
        layout_(layout),
        remaining_(entries),
        sort_records_(sort_records) {}

  ResultCode Init() {
    std::size_t es = layout_.entry_size();
    try {
      buffer_.assign(std::max<std::size_t>(1, kRunBufferBytes / es) * es, 0);
      if (sort_records_) current_.assign(layout_.sort_size(), 0);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    return kOk;
  }

  // Moves to the next entry; *done when the run has none left.
  ResultCode Next(bool* done) {
    std::size_t es = layout_.entry_size();
    if (remaining_ == 0) {
      *done = true;
      return kOk;
    }
    if (pos_ == filled_) {
      std::uint64_t want64 = std::min<std::uint64_t>(
          remaining_ * es, static_cast<std::uint64_t>(buffer_.size()));
      std::size_t want = static_cast<std::size_t>(want64);
      std::size_t got = 0;
      ResultCode r = file_->ReadAt(offset_, {buffer_.data(), want}, &got);
      if (r != kOk) return r;
      if (got != want) return kShortRead;
      offset_ += want;
      filled_ = want;
      pos_ = 0;
    }
    record_ = buffer_.data() + pos_;
    if (sort_records_) {
      EncodeSortRecord(layout_, record_, record_number(), current_.data());
    }
    pos_ += es;
    --remaining_;
    *done = false;
    return kOk;
  }

  // The current entry's sort record. REQUIRES: sort_records.
  const std::uint8_t* current() const { return current_.data(); }
  // The current entry's record in the run file (the key as stored in a
  // node, then its record number), valid until the next call of Next; an
  // entry's size can be read there.
  const std::uint8_t* record() const { return record_; }
  std::uint32_t record_number() const {
    return DecodeFixed32(record_ + layout_.key_length);
  }
  // Closes the run's file, which is gone with it.
  ResultCode Close() { return file_->Close(); }

 private:
  std::shared_ptr<File> file_;
  EntryLayout layout_;
  std::uint64_t remaining_;
  bool sort_records_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> current_;
  const std::uint8_t* record_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t offset_ = 0;
};

// A tournament over the sources 0..n-1 of a merge: winner() is the source
// whose current entry comes first, by before(a, b) (a strict order over
// the sources' current entries, none alike). After the winner moves on to
// its next entry, Replay finds the next winner with one comparison per
// level of the tree (log2 n), against the losers kept on the winner's
// path, where a heap takes two per level.
template <typename Before>
class LoserTree {
 public:
  // REQUIRES: n >= 1.
  LoserTree(std::size_t n, Before before)
      : n_(n), before_(before), losers_(n) {
    // Node j (1..n-1) has children 2j and 2j+1; leaf i is node n + i.
    std::vector<std::size_t> winners(2 * n);
    for (std::size_t i = 0; i < n; ++i) winners[n + i] = i;
    for (std::size_t j = n; j-- > 1;) {
      const std::size_t a = winners[2 * j];
      const std::size_t b = winners[2 * j + 1];
      const bool b_first = before_(b, a);
      winners[j] = b_first ? b : a;
      losers_[j] = b_first ? a : b;
    }
    winner_ = n == 1 ? 0 : winners[1];
  }

  std::size_t winner() const { return winner_; }

  // The winner's entry changed (it moved on, or its source ran out).
  // Written as selections rather than a swap under a branch: with keys in
  // no order the branch is taken half the time, and mispredicted as often.
  void Replay() {
    std::size_t w = winner_;
    for (std::size_t j = (n_ + w) / 2; j >= 1; j /= 2) {
      const std::size_t l = losers_[j];
      const bool loser_first = before_(l, w);
      losers_[j] = loser_first ? w : l;
      w = loser_first ? l : w;
    }
    winner_ = w;
  }

 private:
  std::size_t n_;
  Before before_;
  std::vector<std::size_t> losers_;  // [j]: the loser at node j
  std::size_t winner_ = 0;
};

}  // namespace

bool BatchMemory::Allocate(std::size_t bytes) {
  Release();
  if (bytes >= kHugeBlockBytes) {
    // Whole huge pages, aligned to them.
    const std::size_t rounded =
        (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
#if defined(_WIN32)
    data_ = _aligned_malloc(rounded, kHugePageBytes);
#else
    data_ = std::aligned_alloc(kHugePageBytes, rounded);
#endif
#if ACCTSETUP_HAVE_HUGE_PAGES && defined(MADV_HUGEPAGE)
    if (data_ != nullptr) madvise(data_, rounded, MADV_HUGEPAGE);
#endif
  } else {
#if defined(_WIN32)
    // One allocator for both sizes, since Windows frees aligned blocks
    // with a call of their own.
    data_ = _aligned_malloc(std::max<std::size_t>(bytes, 1), 16);
#else
    data_ = std::malloc(std::max<std::size_t>(bytes, 1));
#endif
  }
  return data_ != nullptr;
}

void BatchMemory::Release() {
#if defined(_WIN32)
  _aligned_free(data_);
#else
  std::free(data_);
#endif
  data_ = nullptr;
}

void EncodeSortRecord(const EntryLayout& layout, const std::uint8_t* key,
                      std::uint32_t record_number, std::uint8_t* out) {
  if (layout.type == KeyType::kCharacter) {
    for (std::size_t i = 0; i < layout.key_length; ++i)
      out[i] = static_cast<std::uint8_t>(key[i] ^ 0x80);
  } else {
    EncodeBigEndian64(out, OrderedFromDouble(DecodeFixed64(key)));
  }
  EncodeBigEndian32(out + layout.key_length, record_number);
}

void DecodeSortRecord(const EntryLayout& layout, const std::uint8_t* in,
                      std::uint8_t* key, std::uint32_t* record_number) {
  if (layout.type == KeyType::kCharacter) {
    for (std::size_t i = 0; i < layout.key_length; ++i)
      key[i] = static_cast<std::uint8_t>(in[i] ^ 0x80);
  } else {
    EncodeFixed64(key, DoubleFromOrdered(DecodeBigEndian64(in)));
  }
  *record_number = DecodeBigEndian32(in + layout.key_length);
}

EntrySorter::EntrySorter(Env* env, const EntryLayout& layout,
                         const SortOptions& options)
    : env_(env),
      layout_(layout),
      options_(options),
      sort_size_(layout.sort_size()),
      packed_(IsPacked(layout)) {}

// Run files have no names: whatever runs remain after a failure are gone
// when their files are closed with them.
EntrySorter::~EntrySorter() {
  AwaitSpillBehind();
  StopChunkThreads();
}

ResultCode EntrySorter::Init() {
  const std::size_t n = options_.batch_entries;
  if (packed_) {
    // Left uninitialised: only entries that were added are read.
    if (!entry_memory_.Allocate(n * sizeof(PackedEntry)) ||
        !spare_memory_.Allocate(std::min(n, kSortChunkEntries) *
                                sizeof(PackedEntry)))
      return kOutOfMemory;
    entries_ = static_cast<PackedEntry*>(entry_memory_.data());
    spare_ = static_cast<PackedEntry*>(spare_memory_.data());
    return kOk;
  }
  try {
    batch_.assign(n * sort_size_, 0);
    order_.resize(n);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

std::uint64_t EntrySorter::Pack(const std::uint8_t* key) const {
  if (layout_.type == KeyType::kNumeric)
    return OrderedFromDouble(DecodeFixed64(key));
  // The 8 bytes from the key's first, of which the key's are the leading.
  return (DecodeBigEndian64(key) >> (8 * (8 - layout_.key_length))) ^
         TopBits(layout_.key_length);
}

void EntrySorter::Unpack(std::uint64_t packed, std::uint8_t* key) const {
  if (layout_.type == KeyType::kNumeric) {
    EncodeFixed64(key, DoubleFromOrdered(packed));
    return;
  }
  // All 8 bytes: the key's, then zeros.
  EncodeBigEndian64(key, (packed ^ TopBits(layout_.key_length))
                             << (8 * (8 - layout_.key_length)));
}

ResultCode EntrySorter::Add(const std::uint8_t* key,
                            std::uint32_t record_number) {
  if (batch_count_ == options_.batch_entries) {
    ResultCode r = SpillBatch();
    if (r != kOk) return r;
  }
  if (packed_) {
    entries_[batch_count_++] = PackedEntry{Pack(key), record_number};
    if (batch_count_ % kSortChunkEntries == 0) ChunkFilled();
    return kOk;
  }
  std::uint8_t* rec = batch_.data() + batch_count_ * sort_size_;
  EncodeSortRecord(layout_, key, record_number, rec);
  SortSlot& s = order_[batch_count_];
  Heads(rec, sort_size_, &s.head0, &s.head1);
  s.position = static_cast<std::uint32_t>(batch_count_);
  ++batch_count_;
  return kOk;
}

void EntrySorter::SetSortThreads(std::size_t threads, ThreadStarter start,
                                 CoreLender* lender) {
  const std::size_t cores =
      std::max<std::size_t>(1, std::thread::hardware_concurrency());
  sort_threads_ = start ? std::clamp<std::size_t>(threads, 1, cores) : 1;
  lender_ = start ? lender : nullptr;
  start_thread_ = std::move(start);
}

void EntrySorter::SortChunk(PackedEntry* chunk, std::size_t count,
                            PackedEntry* spare) {
  RadixSort(chunk, spare, count);
}

bool EntrySorter::StartChunkThreads() {
  if (!chunk_threads_.empty()) return true;
  if (chunk_threads_tried_ || sort_threads_ < 2 || !start_thread_ ||
      options_.batch_entries < kParallelSortMinEntries)
    return false;
  chunk_threads_tried_ = true;
  const std::size_t wanted =
      std::min(sort_threads_ - 1, kMaxChunkSortThreads);
  try {
    chunk_threads_.reserve(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The merge's buffer; the front of it, kSortChunkEntries for each
  // thread, is the threads' chunk buffers until the merge.
  if (!merge_memory_.Allocate(options_.batch_entries * sizeof(PackedEntry)))
    return false;
  merged_ = static_cast<PackedEntry*>(merge_memory_.data());
  chunk_threads_stop_ = false;
  for (std::size_t t = 0; t < wanted; ++t) {
    try {
      chunk_threads_.push_back(start_thread_([this, t] { ChunkThread(t); }));
    } catch (const std::exception&) {
      break;  // the threads started so far take the chunks
    }
  }
  if (chunk_threads_.empty()) {
    merge_memory_.Release();
    merged_ = nullptr;
    return false;
  }
  return true;
}

void EntrySorter::ChunkThread(std::size_t t) {
  PackedEntry* spare = merged_ + t * kSortChunkEntries;
  if (t == 0) {
    // The merge's buffer beyond the threads' chunk buffers is touched
    // while the table is still being read, so that its pages are there
    // when the merge writes them.
    const std::size_t from = kMaxChunkSortThreads * kSortChunkEntries;
    volatile std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(merged_);
    for (std::size_t at = from * sizeof(PackedEntry);
         at < options_.batch_entries * sizeof(PackedEntry); at += 4096)
      bytes[at] = 0;
  }
  std::unique_lock<std::mutex> lock(chunk_mutex_);
  if (t == 0) {
    merge_memory_touched_ = true;
    work_done_.notify_all();
  }
  for (;;) {
    // A chunk waits while the front of the merge's buffer, where this
    // thread sorts, is still being written to a run file behind.
    chunk_given_.wait(lock, [this] {
      return chunk_threads_stop_ ||
             (chunks_taken_ < chunks_given_ && !spill_front_busy_) ||
             ranges_taken_ < merge_ranges_;
    });
    if (chunks_taken_ < chunks_given_ && !spill_front_busy_) {
      const std::size_t chunk = chunks_taken_++;
      lock.unlock();
      SortChunk(entries_ + chunk * kSortChunkEntries, kSortChunkEntries,
                spare);
      lock.lock();
      if (++chunks_sorted_ == chunks_given_) work_done_.notify_all();
    } else if (ranges_taken_ < merge_ranges_) {
      MergeNextRange(lock);
    } else {
      return;  // stopped, nothing left
    }
  }
}

void EntrySorter::ChunkFilled() {
  const std::size_t chunk = batch_count_ / kSortChunkEntries - 1;
  if (StartChunkThreads()) {
    {
      std::lock_guard<std::mutex> lock(chunk_mutex_);
      chunks_given_ = chunk + 1;
    }
    chunk_given_.notify_one();
    return;
  }
  SortChunk(entries_ + chunk * kSortChunkEntries, kSortChunkEntries, spare_);
}

void EntrySorter::AwaitChunks() {
  std::unique_lock<std::mutex> lock(chunk_mutex_);
  // The merge that follows writes the buffer the first thread touches.
  work_done_.wait(lock, [this] {
    return chunks_sorted_ == chunks_given_ &&
           (merge_memory_touched_ || chunk_threads_.empty());
  });
  chunks_given_ = chunks_taken_ = chunks_sorted_ = 0;
}

void EntrySorter::StopChunkThreads() {
  {
    std::lock_guard<std::mutex> lock(chunk_mutex_);
    chunk_threads_stop_ = true;
  }
  chunk_given_.notify_all();
  for (std::thread& t : chunk_threads_) t.join();
  chunk_threads_.clear();
  merge_memory_.Release();
  merged_ = nullptr;
}

void EntrySorter::SortBatch() {
  if (batch_count_ == 0) return;
  if (packed_) {
    // The full chunks are sorted, or being sorted; the last one, if short,
    // is sorted here.
    const std::size_t tail = batch_count_ % kSortChunkEntries;
    if (tail != 0)
      SortChunk(entries_ + (batch_count_ - tail), tail, spare_);
    AwaitChunks();
    return;
  }
  const std::uint8_t* base = batch_.data();
  std::size_t size = sort_size_;
  auto end = order_.begin() + static_cast<std::ptrdiff_t>(batch_count_);
  if (size <= 16) {
    std::sort(order_.begin(), end, [](const SortSlot& a, const SortSlot& b) {
      return a.head0 != b.head0 ? a.head0 < b.head0 : a.head1 < b.head1;
    });
  } else {
    std::sort(order_.begin(), end,
              [base, size](const SortSlot& a, const SortSlot& b) {
                if (a.head0 != b.head0) return a.head0 < b.head0;
                if (a.head1 != b.head1) return a.head1 < b.head1;
                return std::memcmp(base + a.position * size + 16,
                                   base + b.position * size + 16,
                                   size - 16) < 0;
              });
  }
}

ResultCode EntrySorter::EmitBatch(EntrySink* sink) {
  std::uint8_t key[kMaxKeyLength + kSortKeyReadBytes] = {};
  if (packed_) {
    ResultCode r = kOk;
    if (batch_count_ > kSortChunkEntries) {
      r = MergeChunks(sink);
    } else {
      for (std::size_t i = 0; i < batch_count_ && r == kOk; ++i) {
        Unpack(entries_[i].key, key);
        r = sink->Put(key, entries_[i].record_number);
      }
    }
    if (r != kOk) return r;
    batch_count_ = 0;
    return kOk;
  }
  for (std::size_t i = 0; i < batch_count_; ++i) {
    std::uint32_t record_number;
    DecodeSortRecord(layout_, batch_.data() + order_[i].position * sort_size_,
                     key, &record_number);
    ResultCode r = sink->Put(key, record_number);
    if (r != kOk) return r;
  }
  batch_count_ = 0;
  return kOk;
}

template <typename Put>
ResultCode EntrySorter::MergeSorted(const PackedEntry* const* begins,
                                    const PackedEntry* const* ends,
                                    std::size_t count, const Put& put) {
  if (count == 0) return kOk;
  // Each sequence's current entry as (key, record number), compared without
  // a branch; one that has run out holds a record number past every real
  // one under the highest key, and so comes after every entry. Entries of
  // different sequences are never alike (their record numbers differ).
  struct Head {
    std::uint64_t key;
    std::uint64_t record_number;
  };
  constexpr Head kRunOut{UINT64_MAX, std::uint64_t{1} << 32};
  std::vector<const PackedEntry*> at;
  std::vector<const PackedEntry*> end;
  std::vector<Head> head;
  try {
    at.assign(begins, begins + count);
    end.assign(ends, ends + count);
    head.resize(count);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const auto load = [&](std::size_t s) {
    head[s] = at[s] == end[s] ? kRunOut
                              : Head{at[s]->key, at[s]->record_number};
  };
  for (std::size_t s = 0; s < count; ++s) load(s);
  const auto before = [&head](std::size_t a, std::size_t b) {
    const Head& x = head[a];
    const Head& y = head[b];
    return (x.key < y.key) |
           ((x.key == y.key) & (x.record_number < y.record_number));
  };
  try {
    LoserTree<decltype(before)> tree(count, before);
    for (std::size_t top = tree.winner(); at[top] != end[top];
         top = tree.winner()) {
      const ResultCode r = put(*at[top]);
      if (r != kOk) return r;
      ++at[top];
      load(top);
      tree.Replay();
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

bool EntrySorter::ChunkBounds(std::vector<const PackedEntry*>* begins,
                              std::vector<const PackedEntry*>* ends) const {
  const std::size_t chunks =
      (batch_count_ + kSortChunkEntries - 1) / kSortChunkEntries;
  try {
    begins->resize(chunks);
    ends->resize(chunks);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t c = 0; c < chunks; ++c) {
    (*begins)[c] = entries_ + c * kSortChunkEntries;
    (*ends)[c] = entries_ + std::min((c + 1) * kSortChunkEntries, batch_count_);
  }
  return true;
}

ResultCode EntrySorter::MergeChunks(EntrySink* sink) {
  std::vector<const PackedEntry*> begins;
  std::vector<const PackedEntry*> ends;
  if (!ChunkBounds(&begins, &ends)) return kOutOfMemory;
  const std::size_t chunks = begins.size();
  if (chunk_threads_.empty() && StartChunkThreads()) {
    // Threads to be had only now (cores freed since the batch was filled)
    // merge it; the merge writes the buffer the first one touches.
    std::unique_lock<std::mutex> lock(chunk_mutex_);
    work_done_.wait(lock, [this] { return merge_memory_touched_; });
  }
  if (!chunk_threads_.empty()) {
    ResultCode r = kOk;
    if (MergeRanges(begins, ends, sink, &r)) return r;
  }
  std::uint8_t key[kSortKeyReadBytes] = {};
  return MergeSorted(begins.data(), ends.data(), chunks,
                     [&](const PackedEntry& e) {
                       Unpack(e.key, key);
                       return sink->Put(key, e.record_number);
                     });
}

bool EntrySorter::MergeRanges(const std::vector<const PackedEntry*>& begins,
                              const std::vector<const PackedEntry*>& ends,
                              EntrySink* sink, ResultCode* result) {
  const std::size_t chunks = begins.size();
  constexpr std::size_t kRanges = 64;
  constexpr std::size_t kSamplesPerChunk = 64;
  const auto less = [](const PackedEntry& a, const PackedEntry& b) {
    return a.key != b.key ? a.key < b.key : a.record_number < b.record_number;
  };
  std::vector<PackedEntry> samples;
  // [p * chunks + c]: where range p begins in chunk c (p = kRanges: the
  // chunk's end).
  std::vector<const PackedEntry*> bounds;
  std::vector<std::size_t> starts;  // [p]: where range p goes in merged_
  std::vector<ResultCode> results;
  std::vector<char> done;
  try {
    samples.reserve(chunks * kSamplesPerChunk);
    bounds.resize((kRanges + 1) * chunks);
    starts.resize(kRanges + 1);
    results.assign(kRanges, kOk);
    done.assign(kRanges, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The ranges are split at keys drawn evenly from every chunk.
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t length = static_cast<std::size_t>(ends[c] - begins[c]);
    for (std::size_t j = 0; j < kSamplesPerChunk; ++j)
      samples.push_back(begins[c][j * length / kSamplesPerChunk]);
  }
  std::sort(samples.begin(), samples.end(), less);
  for (std::size_t c = 0; c < chunks; ++c) {
    bounds[c] = begins[c];
    bounds[kRanges * chunks + c] = ends[c];
  }
  for (std::size_t p = 1; p < kRanges; ++p) {
    const PackedEntry& split = samples[p * samples.size() / kRanges];
    for (std::size_t c = 0; c < chunks; ++c) {
      bounds[p * chunks + c] =
          std::lower_bound(bounds[(p - 1) * chunks + c], ends[c], split, less);
    }
  }
  for (std::size_t p = 0; p <= kRanges; ++p) {
    std::size_t at = 0;
    for (std::size_t c = 0; c < chunks; ++c)
      at += static_cast<std::size_t>(bounds[p * chunks + c] - begins[c]);
    starts[p] = at;
  }

  const auto merge_range = [&, chunks](std::size_t p) {
    PackedEntry* out = merged_ + starts[p];
    results[p] = MergeSorted(bounds.data() + p * chunks,
                             bounds.data() + (p + 1) * chunks, chunks,
                             [&out](const PackedEntry& e) {
                               *out++ = e;
                               return kOk;
                             });
  };
  // Made before the lock is taken: a copy that cannot be had leaves the
  // merge to one thread, with nothing handed out.
  std::function<void(std::size_t)> job;
  try {
    job = merge_range;
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(chunk_mutex_);
  merge_range_.swap(job);
  merge_ranges_ = kRanges;
  ranges_taken_ = 0;
  range_done_ = done.data();
  lock.unlock();
  chunk_given_.notify_all();
  // The cores given beyond the sorting threads, and those the lender has
  // free now, take ranges too, on threads that end when none is left.
  std::vector<std::thread> helpers;
  const std::size_t busy = 1 + chunk_threads_.size();
  const std::size_t cores =
      std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t own = sort_threads_ > busy ? sort_threads_ - busy : 0;
  const std::size_t room =
      std::min(kRanges, cores > busy + own ? cores - busy - own : 0);
  const std::size_t borrowed =
      lender_ != nullptr && room > 0 ? lender_->Borrow(room) : 0;
  try {
    helpers.reserve(own + borrowed);
    for (std::size_t t = 0; t < own + borrowed; ++t) {
      helpers.push_back(start_thread_([this] { TakeRanges(); }));
    }
  } catch (const std::exception&) {
    // The threads started so far, and the sorting ones, take the ranges.
  }

  std::uint8_t key[kSortKeyReadBytes] = {};
  ResultCode r = kOk;
  for (std::size_t p = 0; p < kRanges && r == kOk; ++p) {
    lock.lock();
    if (ranges_taken_ == p) {
      ++ranges_taken_;
      lock.unlock();
      merge_range(p);
      lock.lock();
      done[p] = 1;
    } else {
      work_done_.wait(lock, [&] { return done[p] != 0; });
    }
    lock.unlock();
    r = results[p];
    if (sink == nullptr) continue;
    for (std::size_t i = starts[p]; i < starts[p + 1] && r == kOk; ++i) {
      Unpack(merged_[i].key, key);
      r = sink->Put(key, merged_[i].record_number);
    }
  }
  // No range is handed out any more; those taken are waited for, as they
  // work in what is gone on return.
  lock.lock();
  merge_ranges_ = ranges_taken_;
  work_done_.wait(lock, [&] {
    for (std::size_t p = 0; p < ranges_taken_; ++p)
      if (done[p] == 0) return false;
    return true;
  });
  merge_ranges_ = ranges_taken_ = 0;
  merge_range_ = nullptr;
  range_done_ = nullptr;
  lock.unlock();
  for (std::thread& t : helpers) t.join();
  if (borrowed > 0) lender_->GiveBack(borrowed);
  *result = r;
  return true;
}

void EntrySorter::MergeNextRange(std::unique_lock<std::mutex>& lock) {
  const std::size_t p = ranges_taken_++;
  lock.unlock();
  merge_range_(p);
  lock.lock();
  range_done_[p] = 1;
  work_done_.notify_all();
}

void EntrySorter::TakeRanges() {
  std::unique_lock<std::mutex> lock(chunk_mutex_);
  while (ranges_taken_ < merge_ranges_) MergeNextRange(lock);
}

ResultCode EntrySorter::WriteRun(
    const std::function<ResultCode(EntrySink*)>& fill) {
  Run run;
  std::unique_ptr<File> file;
  ResultCode r = env_->CreateScratchFile(&file);
  if (r != kOk) return r;
  ++next_run_;
  run.file = std::move(file);
  RunWriter writer(run.file.get(), layout_);
  r = writer.Init();
  if (r != kOk) return r;
  r = fill(&writer);
  ResultCode c = writer.Finish();
  if (r != kOk) return r;
  if (c != kOk) return c;
  run.entries = writer.entries();
  runs_.push_back(std::move(run));
  return kOk;
}

ResultCode EntrySorter::SpillBatch() {
  SortBatch();
  ResultCode r = AwaitSpillBehind();
  if (r != kOk) return r;
  if (packed_ && !chunk_threads_.empty() && batch_count_ > kSortChunkEntries &&
      start_thread_) {
    bool merged = false;
    r = SpillBehind(&merged);
    if (merged) return r;
  }
  return WriteRun([this](EntrySink* sink) { return EmitBatch(sink); });
}

ResultCode EntrySorter::SpillBehind(bool* merged) {
  *merged = false;
  std::unique_ptr<File> file;
  ResultCode r = env_->CreateScratchFile(&file);
  if (r != kOk) return r;
  ResultCode merge_result = kOk;
  std::vector<const PackedEntry*> begins, ends;
  if (!ChunkBounds(&begins, &ends)) return kOutOfMemory;
  if (!MergeRanges(begins, ends, nullptr, &merge_result)) return kOk;
  *merged = true;
  if (merge_result != kOk) return merge_result;

  Run run;
  run.file = std::move(file);
  run.entries = batch_count_;
  ++next_run_;
  const std::shared_ptr<File> run_file = run.file;
  const std::size_t count = batch_count_;
  const std::size_t front =
      std::min(count, chunk_threads_.size() * kSortChunkEntries);
  const auto write = [this, run_file, count, front] {
    RunWriter writer(run_file.get(), layout_);
    ResultCode w = writer.Init();
    std::uint8_t key[kSortKeyReadBytes] = {};
    for (std::size_t i = 0; i < count && w == kOk; ++i) {
      if (i == front) ReleaseSpillFront();
      Unpack(merged_[i].key, key);
      w = writer.Put(key, merged_[i].record_number);
    }
    ReleaseSpillFront();
    const ResultCode c = writer.Finish();
    spill_result_ = w != kOk ? w : c;
  };
  try {
    runs_.push_back(std::move(run));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  {
    std::lock_guard<std::mutex> lock(chunk_mutex_);
    spill_front_busy_ = true;
  }
  spill_result_ = kOk;
  batch_count_ = 0;
  try {
    spill_thread_ = start_thread_(write);
  } catch (const std::exception&) {
    write();  // no thread to be had: here
    return spill_result_;
  }
  // Its result is the thread's until it is joined.
  return kOk;
}

void EntrySorter::ReleaseSpillFront() {
  {
    std::lock_guard<std::mutex> lock(chunk_mutex_);
    if (!spill_front_busy_) return;
    spill_front_busy_ = false;
  }
  chunk_given_.notify_all();
}

ResultCode EntrySorter::AwaitSpillBehind() {
  if (spill_thread_.joinable()) spill_thread_.join();
  return spill_result_;
}

ResultCode EntrySorter::Merge(std::size_t count, EntrySink* sink) {
  if (count == 0) return kOk;
  std::vector<std::unique_ptr<RunReader>> readers;
  // Per reader: its current entry as a packed key and record number (keys
  // of at most 8 bytes), and whether its run has run out.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> numbers;
  std::vector<std::uint8_t> done;
  try {
    readers.reserve(count);
    keys.assign(count, 0);
    numbers.assign(count, 0);
    done.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Run run = std::move(runs_.front());
    runs_.pop_front();
    std::unique_ptr<RunReader> reader;
    try {
      reader = std::make_unique<RunReader>(std::move(run.file), layout_,
                                           run.entries, !packed_);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    const ResultCode r = reader->Init();
    if (r != kOk) return r;
    readers.push_back(std::move(reader));
  }

  // Moves reader i to its next entry; a run that has run out is closed,
  // which takes its file away.
  const auto advance = [&](std::size_t i) -> ResultCode {
    bool run_out = false;
    ResultCode r = readers[i]->Next(&run_out);
    if (r != kOk) return r;
    if (run_out) {
      done[i] = 1;
      return readers[i]->Close();
    }
    if (packed_) {
      // Pack reads 8 bytes from the key's first: a run record of a key of
      // at most 8 bytes has as many.
      keys[i] = Pack(readers[i]->record());
      numbers[i] = readers[i]->record_number();
    }
    return kOk;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const ResultCode r = advance(i);
    if (r != kOk) return r;
  }

  // Entries of different runs are never alike: their record numbers
  // differ. A run that has run out comes after every other.
  const std::size_t size = sort_size_;
  const auto merge = [&](auto before) -> ResultCode {
    LoserTree<decltype(before)> tree(count, before);
    while (!done[tree.winner()]) {
      const std::size_t top = tree.winner();
      const RunReader& reader = *readers[top];
      ResultCode r = sink->Put(reader.record(), reader.record_number());
      if (r != kOk) return r;
      r = advance(top);
      if (r != kOk) return r;
      tree.Replay();
    }
    return kOk;
  };
  if (packed_) {
    return merge([&](std::size_t a, std::size_t b) {
      if (done[a] != done[b]) return done[b] != 0;
      return keys[a] != keys[b] ? keys[a] < keys[b] : numbers[a] < numbers[b];
    });
  }
  return merge([&](std::size_t a, std::size_t b) {
    if (done[a] != done[b]) return done[b] != 0;
    return std::memcmp(readers[a]->current(), readers[b]->current(), size) < 0;
  });
}

ResultCode EntrySorter::ReadRunEntry(File* file, std::uint64_t index,
                                     PackedEntry* entry) const {
  const std::size_t es = layout_.entry_size();
  std::uint8_t record[kMaxKeyLength + kSortKeyReadBytes + 8] = {};
  std::size_t got = 0;
  const ResultCode r = file->ReadAt(index * es, {record, es}, &got);
  if (r != kOk) return r;
  if (got != es) return kShortRead;
  entry->key = Pack(record);
  entry->record_number = DecodeFixed32(record + layout_.key_length);
  return kOk;
}

bool EntrySorter::MergeRunRanges(EntrySink* sink, ResultCode* result) {
  const std::size_t count = runs_.size();
  std::uint64_t total = 0;
  for (const Run& run : runs_) total += run.entries;
  if (!packed_ || sort_threads_ < 2 || !start_thread_ || count < 2 ||
      total < kParallelSortMinEntries)
    return false;
  const std::size_t helpers = sort_threads_ - 1;
  // Ranges held at once (being merged, or waiting for the sink), each in a
  // slot of two arrays (the entries as read, and merged) of twice a range's
  // share: the sampling below keeps every range within half a share of it.
  // The slots are taken before anything goes to the sink, within the
  // memory the batch had.
  const std::size_t window = helpers + 3;
  const std::size_t budget = options_.batch_entries * BatchBytesPerEntry(layout_);
  const std::size_t range_entries = std::clamp<std::size_t>(
      budget / (window * 4 * sizeof(PackedEntry)), kSortChunkEntries / 8,
      std::size_t{1} << 17);
  const std::size_t ranges =
      static_cast<std::size_t>((total + range_entries - 1) / range_entries);
  if (ranges < 2) return false;
  const auto less = [](const PackedEntry& a, const PackedEntry& b) {
    return a.key != b.key ? a.key < b.key : a.record_number < b.record_number;
  };
  const std::size_t es = layout_.entry_size();

  // Samples of every run, evenly spread: [r] its entries and where they
  // stand; each stands for the entries up to the next, at most a quarter
  // of a range's share in all runs together. A range is cut where the
  // samples before it stand for its share of entries; each cut is then
  // within a quarter of a share of its place.
  struct Sampled {
    PackedEntry entry;
    std::uint64_t weight;
  };
  const std::size_t per_run = 4 * ranges;
  std::vector<std::vector<PackedEntry>> samples(count);
  std::vector<std::vector<std::uint64_t>> positions(count);
  std::vector<Sampled> all;
  std::vector<PackedEntry> splits;  // [p]: where range p begins (p >= 1)
  try {
    all.reserve(count * per_run);
    splits.resize(ranges);
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint64_t n = runs_[r].entries;
      for (std::size_t j = 0; j < per_run; ++j) {
        const std::uint64_t at = j * n / per_run;
        if (!positions[r].empty() && positions[r].back() == at) continue;
        PackedEntry e;
        const ResultCode rc = ReadRunEntry(runs_[r].file.get(), at, &e);
        if (rc != kOk) {
          *result = rc;
          return true;
        }
        samples[r].push_back(e);
        positions[r].push_back(at);
      }
      for (std::size_t j = 0; j < positions[r].size(); ++j) {
        const std::uint64_t next =
            j + 1 < positions[r].size() ? positions[r][j + 1] : n;
        all.push_back({samples[r][j], next - positions[r][j]});
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::sort(all.begin(), all.end(), [&](const Sampled& a, const Sampled& b) {
    return less(a.entry, b.entry);
  });
  {
    std::uint64_t before = 0;
    std::size_t p = 1;
    for (const Sampled& s : all) {
      while (p < ranges && before >= p * total / ranges) splits[p++] = s.entry;
      before += s.weight;
    }
    for (; p < ranges; ++p) splits[p] = all.back().entry;
  }

  // Where entry `split` would stand in run r: the first entry not before
  // it, looked for between the samples around it.
  const auto lower_bound = [&](std::size_t r, const PackedEntry& split,
                               std::uint64_t* at) -> ResultCode {
    const std::vector<PackedEntry>& s = samples[r];
    const std::size_t j = static_cast<std::size_t>(
        std::lower_bound(s.begin(), s.end(), split, less) - s.begin());
    std::uint64_t lo = j == 0 ? 0 : positions[r][j - 1] + 1;
    std::uint64_t hi = j == s.size() ? runs_[r].entries : positions[r][j];
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      PackedEntry e;
      const ResultCode rc = ReadRunEntry(runs_[r].file.get(), mid, &e);
      if (rc != kOk) return rc;
      if (less(e, split)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    *at = lo;
    return kOk;
  };

  // Range p goes to slot p % window: the range before it in that slot has
  // gone to the sink by the time p is taken (see below).
  struct Slot {
    std::vector<PackedEntry> read;
    std::vector<PackedEntry> merged;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint64_t> from;
    std::vector<std::uint64_t> to;
    std::vector<const PackedEntry*> begins;
    std::vector<const PackedEntry*> ends;
  };
  struct Piece {
    std::size_t entries = 0;
    ResultCode result = kOk;
    bool done = false;
  };
  const std::size_t capacity = 2 * range_entries + count;
  std::vector<Slot> slots;
  std::vector<Piece> pieces;
  try {
    pieces.resize(ranges);
    slots.resize(window);
    for (Slot& slot : slots) {
      slot.read.resize(capacity);
      slot.merged.resize(capacity);
      slot.buffer.resize(std::max<std::size_t>(1, kRunBufferBytes / es) * es);
      slot.from.resize(count);
      slot.to.resize(count);
      slot.begins.resize(count);
      slot.ends.resize(count);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Range p: read from every run, then merged into its slot.
  const auto merge_range = [&](std::size_t p) -> ResultCode {
    Slot& slot = slots[p % window];
    std::uint64_t n = 0;
    for (std::size_t r = 0; r < count; ++r) {
      ResultCode rc = kOk;
      slot.from[r] = 0;
      if (p > 0) rc = lower_bound(r, splits[p], &slot.from[r]);
      if (rc != kOk) return rc;
      slot.to[r] = runs_[r].entries;
      if (p + 1 < ranges) rc = lower_bound(r, splits[p + 1], &slot.to[r]);
      if (rc != kOk) return rc;
      n += slot.to[r] - slot.from[r];
    }
    // Beyond what the sampling allows: the runs are not in order.
    if (n > capacity) return kOutOfMemory;
    std::size_t filled = 0;
    for (std::size_t r = 0; r < count; ++r) {
      slot.begins[r] = slot.read.data() + filled;
      std::uint64_t at = slot.from[r];
      while (at < slot.to[r]) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(slot.to[r] - at, slot.buffer.size() / es));
        std::size_t got = 0;
        const ResultCode rc = runs_[r].file->ReadAt(
            at * es, {slot.buffer.data(), want * es}, &got);
        if (rc != kOk) return rc;
        if (got != want * es) return kShortRead;
        for (std::size_t i = 0; i < want; ++i) {
          const std::uint8_t* record = slot.buffer.data() + i * es;
          slot.read[filled++] = PackedEntry{
              Pack(record), DecodeFixed32(record + layout_.key_length)};
        }
        at += want;
      }
      slot.ends[r] = slot.read.data() + filled;
    }
    pieces[p].entries = filled;
    PackedEntry* out = slot.merged.data();
    return MergeSorted(slot.begins.data(), slot.ends.data(), count,
                       [&out](const PackedEntry& e) {
                         *out++ = e;
                         return kOk;
                       });
  };
  const auto run_range = [&](std::size_t p) {
    pieces[p].result = merge_range(p);
  };

  // Ranges are handed out in order, no further than `window` past the one
  // the sink takes.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t taken = 0;
  std::size_t given = 0;  // ranges given to the sink, and let go
  bool stop = false;
  const auto helper = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] {
        return stop || (taken < ranges && taken < given + window);
      });
      if (stop) return;
      const std::size_t p = taken++;
      lock.unlock();
      run_range(p);
      lock.lock();
      pieces[p].done = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(helpers);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.push_back(start_thread_(helper));
    } catch (const std::exception&) {
      break;  // those started so far take the ranges
    }
  }
  if (threads.empty()) return false;

  std::uint8_t key[kSortKeyReadBytes] = {};
  ResultCode r = kOk;
  for (std::size_t p = 0; p < ranges && r == kOk; ++p) {
    std::unique_lock<std::mutex> lock(mutex);
    if (taken == p) {
      ++taken;
      lock.unlock();
      run_range(p);
      lock.lock();
      pieces[p].done = true;
    } else {
      changed.wait(lock, [&] { return pieces[p].done; });
    }
    lock.unlock();
    r = pieces[p].result;
    const PackedEntry* merged = slots[p % window].merged.data();
    for (std::size_t i = 0; i < pieces[p].entries && r == kOk; ++i) {
      Unpack(merged[i].key, key);
      r = sink->Put(key, merged[i].record_number);
    }
    lock.lock();
    ++given;
    changed.notify_all();
  }
  // Nothing more is handed out; the ranges taken are waited for, as they
  // work in what is gone on return.
  {
    std::unique_lock<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  for (Run& run : runs_) {
    const ResultCode c = run.file->Close();
    if (r == kOk) r = c;
  }
  runs_.clear();
  *result = r;
  return true;
}

ResultCode EntrySorter::Finish(EntrySink* sink) {
  if (runs_.empty()) {
    SortBatch();
    const ResultCode r = EmitBatch(sink);
    StopChunkThreads();
    return r;
  }
  ResultCode r;
  if (batch_count_ > 0) {
    r = SpillBatch();
    if (r != kOk) return r;
  }
  r = AwaitSpillBehind();
  if (r != kOk) return r;
  // The batch's memory, and its sorting threads, are not needed for
  // merging.
  StopChunkThreads();
  entry_memory_.Release();
  spare_memory_.Release();
  entries_ = spare_ = nullptr;
  std::vector<std::uint8_t>().swap(batch_);
  std::vector<SortSlot>().swap(order_);

  std::size_t fan_in = options_.merge_fan_in;
  while (runs_.size() > fan_in) {
    std::size_t take = std::min(fan_in, runs_.size() - fan_in + 1);
    r = WriteRun([this, take](EntrySink* run) { return Merge(take, run); });
    if (r != kOk) return r;
  }
  if (MergeRunRanges(sink, &r)) return r;
  return Merge(runs_.size(), sink);
}

}  // namespace tables
