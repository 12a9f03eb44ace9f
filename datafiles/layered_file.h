// One file of the check's overlay (overlay_env.h), held without a copy of
// its bytes: the directory's file, read where nothing was written over it,
// and the bytes written, kept at their own offsets in a scratch file (which
// has no name anyone can see) with the ranges they cover.
//
// A file read and written this way takes memory for its list of written
// ranges only; a front-to-back rewrite (a pack, an index build) is one
// range. Bytes past the directory's end that nothing wrote read as zeros,
// as a file lengthened by a write or a truncation does.
//
// The scratch storage is kScratchStripes files, made as first needed: the
// bytes of offset o are in file (o / kStripeBytes) % kScratchStripes, at
// offset o, so that neighbouring stripes are stored, and their pages freed
// at the end, side by side (the host takes the writes of one file one at
// a time, and frees its pages on one thread).
//
// A file made in the check (one the directory does not have) may be told to
// forget its bytes from forget_from on: the engine writes the bulk of such
// a file (a packed table's new file, a rebuilt index) once, front to back,
// and mostly never reads it again, and the check needs of it only its
// length and its first bytes (the header, and where the file first differs
// from the one it replaces, in most cases). The bytes written there are not
// stored, only the ranges they cover; a read that reaches into one of those
// ranges fails and marks the content `forgot`, so that the check can run
// again keeping every byte. Bytes nothing wrote read as zeros as before.
//
// Once a file's writes reach past write_behind_from bytes, they go to the
// scratch files on threads of their own (ScratchWriter), so
// that the engine's thread goes on with its work while the bytes are
// stored: a write is then copied into a queue of at most kWriteBehindChunks
// chunks of kWriteBehindChunkBytes (a write waits while all are taken); a
// chunk is written only when no chunk queued before it overlaps it, so
// bytes written twice end as the later write left them. A read that needs the scratch file, a close of the
// content's last File (the overlay's) and the content's end wait for the
// queue first; a write the scratch file refused marks the content failed
// from then on, as one refused at once does.

#ifndef ACCTSETUP_DATAFILES_LAYERED_FILE_H_
#define ACCTSETUP_DATAFILES_LAYERED_FILE_H_

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tables/env.h"

namespace datafiles {

inline constexpr std::size_t kWriteBehindChunkBytes = std::size_t{1} << 20;
inline constexpr std::size_t kWriteBehindChunks = 4;
inline constexpr std::size_t kWriteBehindThreads = 2;
inline constexpr std::size_t kScratchStripes = 4;
inline constexpr std::uint64_t kStripeBytes = kWriteBehindChunkBytes;
// A content at least this large lets its scratch files go side by side.
inline constexpr std::uint64_t kParallelCloseBytes = std::uint64_t{64} << 20;

// Writes to one file, applied on kWriteBehindThreads threads of their own
// as if in the order given.
class ScratchWriter {
 public:
  // Writes at once, on the caller's thread, when no thread can be had.
  ScratchWriter();
  ScratchWriter(const ScratchWriter&) = delete;
  ScratchWriter& operator=(const ScratchWriter&) = delete;
  // Waits for the writes queued.
  ~ScratchWriter();

  // Queues a copy of src for offset of file: kOk unless an earlier write
  // failed (its code) or the copy cannot be had (kOutOfMemory). REQUIRES:
  // file outlives the writer; the bytes of an offset always go to the same
  // file; a file takes writes from several threads at once at offsets
  // apart (as the host's files do).
  tables::ResultCode Put(tables::File* file, std::uint64_t offset,
                         std::span<const std::uint8_t> src);
  // Waits until every write queued is done: the first failure's code.
  tables::ResultCode Drain();

 private:
  struct Chunk {
    tables::File* file = nullptr;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;  // capacity kWriteBehindChunkBytes
    bool writing = false;             // a writer thread has it
  };
  void Run();
  // The first chunk queued that no writer has and that no chunk before it
  // overlaps; queued_.end() when there is none.
  std::deque<Chunk>::iterator NextToWrite();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queued_;   // oldest first, until written
  std::vector<Chunk> spare_;   // chunks to fill again
  std::size_t chunks_ = 0;     // made so far, at most kWriteBehindChunks
  bool stop_ = false;
  tables::ResultCode status_ = tables::kOk;
  std::vector<std::thread> threads_;
};

struct LayeredContent {
  // The directory's file, opened for reading only; null for a file made in
  // the overlay. Its first base_size bytes show where nothing was written.
  std::unique_ptr<tables::File> base;
  std::uint64_t base_size = 0;
  // Where scratch files come from, the scratch file once something was
  // written, and the ranges written (start -> end, apart and not touching).
  tables::Env* scratch_env = nullptr;
  std::array<std::unique_ptr<tables::File>, kScratchStripes> scratch;
  // Writes past this many bytes of the file go through writer.
  std::uint64_t write_behind_from = 8 * kWriteBehindChunkBytes;
  std::unique_ptr<ScratchWriter> writer;
  std::map<std::uint64_t, std::uint64_t> written;
  // Bytes written at or past forget_from are not kept: forgotten holds the
  // ranges they cover (start -> end, as written), and forgot is set once a
  // read reached into one. Every written range lies below forget_from.
  std::uint64_t forget_from = UINT64_MAX;
  std::map<std::uint64_t, std::uint64_t> forgotten;
  bool forgot = false;
  std::uint64_t size = 0;
  std::uint32_t mode = 0644;
  // Which file it is, for a file made in the overlay (device 0 and this).
  std::uint64_t inode = 0;
  // Set once a read or write of the scratch file failed: the overlay's own
  // trouble, not the file's.
  bool failed = false;

  // Files open on it, the one holding a write lease (through base, for a
  // file of the directory) and whether another open waits for it.
  int open_files = 0;
  const tables::File* lease_holder = nullptr;
  bool lease_broken = false;
  bool base_leased = false;

  tables::ResultCode Read(std::uint64_t offset, std::span<std::uint8_t> dst,
                          std::size_t* bytes_read);
  tables::ResultCode Write(std::uint64_t offset,
                           std::span<const std::uint8_t> src);
  tables::ResultCode Truncate(std::uint64_t new_size);
  // Waits until the writes queued are in the scratch file: kOk, or the
  // code of one that failed (the content is then failed).
  tables::ResultCode Drain();

  LayeredContent() = default;
  LayeredContent(LayeredContent&&) = default;
  LayeredContent& operator=(LayeredContent&&) = delete;
  // The writer goes before the scratch files it writes.
  ~LayeredContent();

 private:
  // The scratch file of the stripe of offset, made if need be; null, and
  // the content failed, when it cannot be made.
  tables::File* ScratchOf(std::uint64_t offset, tables::ResultCode* r);
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_LAYERED_FILE_H_
