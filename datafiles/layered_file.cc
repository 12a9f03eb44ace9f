/*
 * Serves reads and writes of a file whose changes must not reach the directory.
 * LayeredContent::Write puts bytes in scratch files, directly or through ScratchWriter's queue,
 * and records in a range map what they cover. Read walks that map to choose, stretch by stretch,
 * between scratch, base and zeros, so the map must agree with what the scratch files were given.
 * ScratchWriter's callers and threads share one queue under one mutex and one condition variable.
 * Queued bytes are not yet in the scratch file, so Drain must come before a scratch read, and the
 * writer must end before the files do.
 */
#include "datafiles/layered_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <system_error>

#include "platform/ending_signals.h"

namespace datafiles {

namespace {

std::size_t StripeOf(std::uint64_t offset) {
  // With 1 MiB stripes and four files, offset 5 MiB is in stripe 5 and so in file 5 % 4 = 1.
  return static_cast<std::size_t>(offset / kStripeBytes % kScratchStripes);
}

// Bytes from offset to the end of its stripe.
std::uint64_t ToStripeEnd(std::uint64_t offset) {
  // On a stripe boundary this is a whole stripe, never 0, so the loops that step by it always
  // advance.
  return kStripeBytes - offset % kStripeBytes;
}

// Runs work on a new thread that takes no signal; false when none can be
// had.
bool StartQuiet(std::vector<std::thread>* threads, std::function<void()> work) {
  try {
    threads->push_back(platform::StartQuietThread(std::move(work)));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

using Ranges = std::map<std::uint64_t, std::uint64_t>;

// Adds [start, stop) to ranges; ranges that overlap or touch it merge into
// it.
void AddRange(Ranges* ranges, std::uint64_t start, std::uint64_t stop) {
  // upper_bound finds the first range starting after start, but the one before it may still reach
  // start, hence the step back. Adding [10, 20) to {0->10, 20->30} steps back to 0->10, absorbs
  // both neighbours and leaves 0->30.
  auto it = ranges->upper_bound(start);
  if (it != ranges->begin() && std::prev(it)->second >= start) --it;
  while (it != ranges->end() && it->first <= stop) {
    start = std::min(start, it->first);
    stop = std::max(stop, it->second);
    it = ranges->erase(it);
  }
  ranges->emplace(start, stop);
}

// Cuts every range at new_size.
void CutRanges(Ranges* ranges, std::uint64_t new_size) {
  ranges->erase(ranges->lower_bound(new_size), ranges->end());
  // The ranges are apart, so only the last one left can cross the cut: {0->10, 20->30} cut at 25
  // leaves 20->25 at its end.
  if (!ranges->empty() && ranges->rbegin()->second > new_size) {
    ranges->rbegin()->second = new_size;
  }
}

// True when [start, stop) shares a byte with one of ranges.
bool Overlaps(const Ranges& ranges, std::uint64_t start, std::uint64_t stop) {
  // Among the ranges starting before stop, the last also ends last, so testing that one is enough.
  // Ends are exclusive: 0->10 does not overlap [10, 20).
  auto it = ranges.lower_bound(stop);
  return it != ranges.begin() && std::prev(it)->second > start;
}

}  // namespace

ScratchWriter::ScratchWriter() {
  // The threads take no signal: the one starting them may take them all.
  // Fewer threads where no more can be had; none: written at once.
  for (std::size_t i = 0; i < kWriteBehindThreads; ++i) {
    if (!StartQuiet(&threads_, [this] { Run(); })) break;
  }
}

ScratchWriter::~ScratchWriter() {
  if (threads_.empty()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set under the mutex, so that a writer between testing its condition and going to sleep
    // cannot miss the wake-up.
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

tables::ResultCode ScratchWriter::Put(tables::File* file,
                                      std::uint64_t offset,
                                      std::span<const std::uint8_t> src) {
  if (threads_.empty()) {
    if (status_ == tables::kOk) status_ = file->WriteAt(offset, src);
    return status_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (!src.empty()) {
    // Tested on every round because the wait below releases the lock. The code may belong to an
    // earlier write, and kOk from here means queued, not stored.
    if (status_ != tables::kOk) return status_;
    // The last chunk queued takes what follows on from it, unless a writer
    // has it.
    if (!queued_.empty() && !queued_.back().writing) {
      Chunk& last = queued_.back();
      const std::size_t room = kWriteBehindChunkBytes - last.bytes.size();
      if (last.file == file && last.offset + last.bytes.size() == offset &&
          room > 0) {
        const std::size_t n = std::min(room, src.size());
        last.bytes.insert(last.bytes.end(), src.begin(),
                          src.begin() + static_cast<std::ptrdiff_t>(n));
        offset += n;
        src = src.subspan(n);
        // A full chunk is ready for a writer.
        if (last.bytes.size() == kWriteBehindChunkBytes) changed_.notify_all();
        continue;
      }
    }
    if (spare_.empty() && chunks_ < kWriteBehindChunks) {
      try {
        Chunk chunk;
        chunk.bytes.reserve(kWriteBehindChunkBytes);
        spare_.push_back(std::move(chunk));
        ++chunks_;
      } catch (const std::bad_alloc&) {
        // With at least one chunk in existence, the call can wait for it to come back instead of
        // failing.
        if (chunks_ == 0) return tables::kOutOfMemory;
      }
    }
    if (spare_.empty()) {
      changed_.wait(lock, [this] {
        return !spare_.empty() || status_ != tables::kOk;
      });
      continue;
    }
    Chunk chunk = std::move(spare_.back());
    spare_.pop_back();
    chunk.file = file;
    chunk.offset = offset;
    // Clearing keeps the reserved capacity, so a chunk used again needs no new allocation.
    chunk.bytes.clear();
    chunk.writing = false;
    // The chunk is queued empty and filled by the next round through the append path above. The
    // lock is held throughout, so no writer sees it empty.
    queued_.push_back(std::move(chunk));
    changed_.notify_all();
  }
  return tables::kOk;
}

tables::ResultCode ScratchWriter::Drain() {
  if (threads_.empty()) return status_;
  std::unique_lock<std::mutex> lock(mutex_);
  // A chunk leaves the queue only after its write has returned, so an empty queue also means that
  // no write is under way.
  changed_.wait(lock, [this] { return queued_.empty(); });
  return status_;
}

std::deque<ScratchWriter::Chunk>::iterator ScratchWriter::NextToWrite() {
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if (it->writing) continue;
    const std::uint64_t start = it->offset;
    const std::uint64_t end = start + it->bytes.size();
    // Chunks being written count too. With [0, 100) being written, and [50, 150) and [200, 300)
    // behind it, the second is held back and the third is chosen. Files are not compared, since
    // equal offsets belong to the same file.
    const bool overlapped = std::any_of(queued_.begin(), it, [&](const Chunk& c) {
      return c.offset < end && start < c.offset + c.bytes.size();
    });
    if (!overlapped) return it;
  }
  return queued_.end();
}

void ScratchWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto next = queued_.end();
    changed_.wait(lock, [&] {
      next = NextToWrite();
      return next != queued_.end() || (stop_ && queued_.empty());
    });
    if (next == queued_.end()) return;  // stopped, nothing left
    next->writing = true;
    // The chunk is this writer's alone while it is marked (nothing is
    // added to it). Its bytes stay where they are while the queue changes
    // around it, though the chunk itself may move: they name it.
    const std::span<const std::uint8_t> bytes(next->bytes);
    const std::uint64_t offset = next->offset;
    tables::File* const file = next->file;
    // After a failure the remaining chunks pass through unwritten, so that the queue still empties
    // and neither Drain nor the destructor waits forever.
    const bool write = status_ == tables::kOk;
    lock.unlock();
    const tables::ResultCode r =
        write ? file->WriteAt(offset, bytes) : tables::kOk;
    lock.lock();
    if (status_ == tables::kOk) status_ = r;
    // Find it again: chunks before it may have gone.
    auto done = std::find_if(queued_.begin(), queued_.end(), [&](const Chunk& c) {
      return c.writing && c.bytes.data() == bytes.data();
    });
    done->writing = false;
    spare_.push_back(std::move(*done));
    queued_.erase(done);
    // Wakes everyone who may be waiting: Put for a spare chunk, Drain for an empty queue, and the
    // other writer for a chunk that this one overlapped.
    changed_.notify_all();
  }
}

tables::ResultCode LayeredContent::Read(std::uint64_t offset,
                                        std::span<std::uint8_t> dst,
                                        std::size_t* bytes_read) {
  *bytes_read = 0;
  if (offset >= size) return tables::kOk;
  const std::uint64_t end =
      offset + std::min<std::uint64_t>(dst.size(), size - offset);
  // The whole request is checked before any byte is copied, so a read only partly inside a
  // forgotten range fails too.
  if (Overlaps(forgotten, offset, end)) {
    forgot = true;
    return tables::ResultFromErrno(EIO);
  }
  std::uint64_t at = offset;
  // With base_size 100, size 150 and written {40->60}, a read of 200 bytes from 0 ends at 150. It
  // takes 0-40 from base, 40-60 from scratch, 60-100 from base, and zeros for the last 50.
  while (at < end) {
    std::uint8_t* out = dst.data() + (at - offset);
    auto next = written.upper_bound(at);
    const bool inside = next != written.begin() && std::prev(next)->second > at;
    if (inside) {
      if (writer != nullptr) {
        const tables::ResultCode d = Drain();
        if (d != tables::kOk) return d;
      }
      // Stops at the stripe's end because the next stripe is in another scratch file.
      const std::uint64_t stop = std::min(
          {end, std::prev(next)->second, at + ToStripeEnd(at)});
      std::size_t got = 0;
      const std::unique_ptr<tables::File>& file = scratch[StripeOf(at)];
      const tables::ResultCode r =
          file == nullptr
              ? tables::kShortRead
              : file->ReadAt(
                    at, std::span(out, static_cast<std::size_t>(stop - at)),
                    &got);
      // Bytes in a written range were all handed to the scratch file, so a short read is an error
      // here, unlike one from base, which is filled with zeros.
      if (r != tables::kOk || got != stop - at) {
        failed = true;
        return r != tables::kOk ? r : tables::kShortRead;
      }
      at = stop;
      continue;
    }
    const std::uint64_t stop =
        next == written.end() ? end : std::min(end, next->first);
    const std::uint64_t from_base =
        at < base_size ? std::min(stop, base_size) - at : 0;
    std::size_t got = 0;
    if (from_base > 0) {
      const tables::ResultCode r = base->ReadAt(
          at, std::span(out, static_cast<std::size_t>(from_base)), &got);
      if (r != tables::kOk) return r;
    }
    // What the directory's file no longer holds, or never held, is zeros.
    std::memset(out + got, 0, static_cast<std::size_t>(stop - at - got));
    at = stop;
  }
  *bytes_read = static_cast<std::size_t>(end - offset);
  return tables::kOk;
}

tables::ResultCode LayeredContent::Write(std::uint64_t offset,
                                         std::span<const std::uint8_t> src) {
  if (src.empty()) return tables::kOk;
  const std::uint64_t end = offset + src.size();
  // With forget_from 4096, a write of [4000, 5000) records 4096->5000 as forgotten and stores only
  // the first 96 bytes. end keeps its full value, so the size still grows to 5000.
  if (end > forget_from) {
    AddRange(&forgotten, std::max(offset, forget_from), end);
    if (offset >= forget_from) {
      size = std::max(size, end);
      return tables::kOk;
    }
    src = src.first(static_cast<std::size_t>(forget_from - offset));
  }
  // Once made, the writer takes every later write, low offsets included, so a direct write cannot
  // overtake a queued one to the same bytes.
  if (writer == nullptr && offset + src.size() > write_behind_from) {
    try {
      writer = std::make_unique<ScratchWriter>();
    } catch (const std::bad_alloc&) {
      // Written at once.
    }
  }
  // Stripe by stripe.
  for (std::uint64_t at = offset; at < offset + src.size();) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(ToStripeEnd(at), offset + src.size() - at));
    const std::span<const std::uint8_t> piece =
        src.subspan(static_cast<std::size_t>(at - offset), n);
    tables::ResultCode r = tables::kOk;
    tables::File* const file = ScratchOf(at, &r);
    if (file != nullptr) {
      r = writer != nullptr ? writer->Put(file, at, piece)
                            : file->WriteAt(at, piece);
    }
    if (r != tables::kOk) {
      failed = true;
      return r;
    }
    at += n;
  }
  // Recorded once every piece is accepted, even if some are still queued; Read drains before it
  // relies on the range.
  AddRange(&written, offset, offset + src.size());
  size = std::max(size, end);
  return tables::kOk;
}

tables::ResultCode LayeredContent::Truncate(std::uint64_t new_size) {
  if (new_size < size) {
    // Lowering base_size keeps cut bytes from coming back: a base of 100 bytes cut to 50 and
    // lengthened to 80 reads zeros from 50 on. Stale scratch bytes stay stored, but no range leads
    // to them.
    base_size = std::min(base_size, new_size);
    CutRanges(&written, new_size);
    CutRanges(&forgotten, new_size);
  }
  size = new_size;
  return tables::kOk;
}

tables::File* LayeredContent::ScratchOf(std::uint64_t offset,
                                        tables::ResultCode* r) {
  std::unique_ptr<tables::File>& file = scratch[StripeOf(offset)];
  if (file == nullptr) {
    *r = scratch_env->CreateScratchFile(&file);
    if (*r != tables::kOk) {
      // Left null so that a later write to this stripe tries again to make the file.
      file.reset();
      return nullptr;
    }
  }
  *r = tables::kOk;
  return file.get();
}

LayeredContent::~LayeredContent() {
  // Its destructor finishes the queued writes, which use raw pointers to the scratch files closed
  // below.
  writer.reset();
  if (size < kParallelCloseBytes) return;
  // A large content's pages are freed side by side, a file each.
  std::vector<std::thread> closing;
  for (std::size_t i = 1; i < kScratchStripes; ++i) {
    // Null for a stripe never written, and for every stripe of a content that was moved from,
    // whose size stays as it was.
    if (scratch[i] == nullptr) continue;
    // Released to a raw pointer because std::function needs a copyable callable. Ownership passes
    // to the thread, or stays here when none starts.
    tables::File* const file = scratch[i].release();
    if (!StartQuiet(&closing, [file] { delete file; })) delete file;
  }
  scratch[0].reset();
  for (std::thread& thread : closing) thread.join();
}

tables::ResultCode LayeredContent::Drain() {
  if (writer == nullptr) return tables::kOk;
  const tables::ResultCode r = writer->Drain();
  if (r != tables::kOk) failed = true;
  return r;
}

}  // namespace datafiles
