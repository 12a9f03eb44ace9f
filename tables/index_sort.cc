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
// on the key bytes at shifts[0..passes) (the bytes in which entries differ,
// least significant first). first_counts[b] is the number of entries whose
// byte at shifts[0] is b; each pass counts the next pass's byte as it moves
// the entries. The result is in entries or in spare, whichever is returned.
template <typename Entry>
Entry* RadixSort(Entry* entries, Entry* spare, std::size_t n,
                 const unsigned* shifts, std::size_t passes,
                 std::uint32_t* first_counts) {
  std::uint32_t counts[2][256];
  std::uint32_t* c = first_counts;
  Entry* from = entries;
  Entry* to = spare;
  for (std::size_t p = 0; p < passes; ++p) {
    std::uint32_t offset = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t count = c[b];
      c[b] = offset;
      offset += count;
    }
    const unsigned shift = shifts[p];
    if (p + 1 < passes) {
      std::uint32_t* next = counts[p % 2];
      std::fill(next, next + 256, 0u);
      const unsigned next_shift = shifts[p + 1];
      for (std::size_t i = 0; i < n; ++i) {
        const Entry e = from[i];
        to[c[(e.key >> shift) & 0xFF]++] = e;
        ++next[(e.key >> next_shift) & 0xFF];
      }
      c = next;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        to[c[(from[i].key >> shift) & 0xFF]++] = from[i];
      }
    }
    std::swap(from, to);
  }
  return from;
}

// Holds each of `count` threads until all have come, again and again.
class Barrier {
 public:
  void Reset(std::size_t count) { count_ = count; }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t round = round_;
    if (++waiting_ == count_) {
      waiting_ = 0;
      ++round_;
      lock.unlock();
      all_came_.notify_all();
      return;
    }
    all_came_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_came_;
  std::size_t count_ = 1;
  std::size_t waiting_ = 0;
  std::uint64_t round_ = 0;
};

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
  void Replay() {
    std::size_t w = winner_;
    for (std::size_t j = (n_ + w) / 2; j >= 1; j /= 2) {
      if (before_(losers_[j], w)) std::swap(losers_[j], w);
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
EntrySorter::~EntrySorter() = default;

ResultCode EntrySorter::Init() {
  const std::size_t n = options_.batch_entries;
  if (packed_) {
    // Left uninitialised: only entries that were added are read.
    if (!entry_memory_.Allocate(n * sizeof(PackedEntry)) ||
        !spare_memory_.Allocate(n * sizeof(PackedEntry)))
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
    const std::uint64_t packed = Pack(key);
    if (batch_count_ == 0) first_key_ = packed;
    differing_bits_ |= packed ^ first_key_;
    ++low_byte_counts_[packed & 0xFF];
    entries_[batch_count_++] = PackedEntry{packed, record_number};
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

void EntrySorter::SetSortThreads(std::size_t threads, ThreadStarter start) {
  const std::size_t cores =
      std::max<std::size_t>(1, std::thread::hardware_concurrency());
  sort_threads_ = start ? std::clamp<std::size_t>(threads, 1, cores) : 1;
  start_thread_ = std::move(start);
}

EntrySorter::PackedEntry* EntrySorter::ParallelRadixSort(
    const unsigned* shifts, std::size_t passes, std::size_t threads) {
  const std::size_t n = batch_count_;
  // [t * 256 + b]: entries of slice t whose byte of the pass is b.
  std::vector<std::uint32_t> counts;
  try {
    counts.assign(threads * 256, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  Barrier barrier;
  // The threads that take part, known once every start has been tried.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool gate_open = false;
  std::size_t taking_part = 1;

  PackedEntry* result = nullptr;
  const auto work = [&](std::size_t t) {
    {
      std::unique_lock<std::mutex> lock(gate_mutex);
      gate.wait(lock, [&] { return gate_open; });
    }
    const std::size_t count = taking_part;
    const std::size_t begin = n * t / count;
    const std::size_t end = n * (t + 1) / count;
    std::uint32_t* own = counts.data() + t * 256;
    PackedEntry* from = entries_;
    PackedEntry* to = spare_;
    for (std::size_t p = 0; p < passes; ++p) {
      const unsigned shift = shifts[p];
      std::fill(own, own + 256, 0u);
      for (std::size_t i = begin; i < end; ++i)
        ++own[(from[i].key >> shift) & 0xFF];
      barrier.Wait();
      // Where this slice's entries of each byte go: after every entry of a
      // lower byte, and after this byte's entries of the slices before.
      std::uint32_t next[256];
      std::uint32_t below = 0;
      for (std::size_t b = 0; b < 256; ++b) {
        std::uint32_t at = below;
        for (std::size_t u = 0; u < count; ++u) {
          const std::uint32_t c = counts[u * 256 + b];
          if (u < t) at += c;
          below += c;
        }
        next[b] = at;
      }
      for (std::size_t i = begin; i < end; ++i) {
        const PackedEntry e = from[i];
        to[next[(e.key >> shift) & 0xFF]++] = e;
      }
      // Every slice is in place, and every count read, before the next
      // pass counts anew.
      barrier.Wait();
      std::swap(from, to);
    }
    if (t == 0) result = from;
  };

  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.push_back(start_thread_([&work, t] { work(t); }));
    } catch (const std::exception&) {
      break;  // the threads started so far share the batch
    }
  }
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    taking_part = helpers.size() + 1;
    barrier.Reset(taking_part);
    gate_open = true;
  }
  gate.notify_all();
  work(0);
  for (std::thread& h : helpers) h.join();
  return result;
}

void EntrySorter::SortBatch() {
  if (batch_count_ == 0) return;
  if (packed_) {
    // The bytes in which keys differ, least significant first; the others
    // take no pass.
    unsigned shifts[8];
    std::size_t passes = 0;
    for (unsigned shift = 0; shift < 64; shift += 8) {
      if ((differing_bits_ >> shift) & 0xFF) shifts[passes++] = shift;
    }
    // Each thread takes a slice of this many entries at least.
    constexpr std::size_t kSliceEntries = std::size_t{1} << 15;
    const std::size_t threads =
        std::min(sort_threads_, batch_count_ / kSliceEntries);
    if (passes > 0 && threads > 1 &&
        batch_count_ >= kParallelSortMinEntries) {
      sorted_ = ParallelRadixSort(shifts, passes, threads);
      if (sorted_ != nullptr) {
        differing_bits_ = 0;
        std::fill(low_byte_counts_, low_byte_counts_ + 256, 0u);
        return;
      }
    }
    std::uint32_t first_counts[256] = {};
    if (passes > 0 && shifts[0] == 0) {
      std::copy(low_byte_counts_, low_byte_counts_ + 256, first_counts);
    } else if (passes > 0) {
      for (std::size_t i = 0; i < batch_count_; ++i)
        ++first_counts[(entries_[i].key >> shifts[0]) & 0xFF];
    }
    sorted_ = RadixSort(entries_, spare_, batch_count_, shifts, passes,
                        first_counts);
    differing_bits_ = 0;
    std::fill(low_byte_counts_, low_byte_counts_ + 256, 0u);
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
  for (std::size_t i = 0; i < batch_count_; ++i) {
    std::uint32_t record_number;
    if (packed_) {
      Unpack(sorted_[i].key, key);
      record_number = sorted_[i].record_number;
    } else {
      DecodeSortRecord(layout_,
                       batch_.data() + order_[i].position * sort_size_, key,
                       &record_number);
    }
    ResultCode r = sink->Put(key, record_number);
    if (r != kOk) return r;
  }
  batch_count_ = 0;
  return kOk;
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
  return WriteRun([this](EntrySink* sink) { return EmitBatch(sink); });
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

ResultCode EntrySorter::Finish(EntrySink* sink) {
  if (runs_.empty()) {
    SortBatch();
    return EmitBatch(sink);
  }
  ResultCode r;
  if (batch_count_ > 0) {
    r = SpillBatch();
    if (r != kOk) return r;
  }
  // The batch's memory is not needed for merging.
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
  return Merge(runs_.size(), sink);
}

}  // namespace tables
