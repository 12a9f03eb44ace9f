// A file written only where its bytes change: the stand-in a writer fills
// in place of the real file while its content may turn out to be what the
// existing file already holds.
//
// While every write carries the bytes the old file holds at that place,
// nothing is written anywhere: the old file is read, kMatchReadBytes at a
// time, and compared, and the end of the furthest write is noted
// (reached()). The first write that differs or reaches past the old file's
// end, a failed or short read of the old file, and Diverge, open the
// destination: the opener is told reached() and hands back the File that
// takes every call from then on. The bytes before reached() that were
// written equal the old file's there, so an opener that makes a new file
// gives it the old file's bytes before that offset (places among them not
// yet written are the writer's to write later), while the old file itself
// as destination holds them already. The old file is not read once the
// opener is called, which may close it.
//
// A writer that writes every byte of its content and ends with
// MatchesWhole(length) true has left everything as it was.

#ifndef ACCTSETUP_TABLES_MATCHING_FILE_H_
#define ACCTSETUP_TABLES_MATCHING_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tables/env.h"
#include "tables/result_code.h"

namespace tables {

// Bytes of the old file read at once for a comparison.
inline constexpr std::size_t kMatchReadBytes = 32 * 1024;

class MatchingFile : public File {
 public:
  // Opens the destination; *destination must outlive the MatchingFile.
  using Opener =
      std::function<ResultCode(std::uint64_t reached, File** destination)>;

  // REQUIRES: old, `old_size` bytes long, stays open until the opener is
  // called or the MatchingFile is destroyed.
  MatchingFile(File* old, std::uint64_t old_size, Opener opener)
      : old_(old), old_size_(old_size), opener_(std::move(opener)) {}

  // Before the destination is opened: compares, writing nothing. After: the
  // destination's write. A failed opening is given by this and every later
  // call.
  ResultCode WriteAt(std::uint64_t offset,
                     std::span<const std::uint8_t> src) override;

  // Before the destination is opened, reads the old file (whose bytes
  // equal those written so far where they were written).
  ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                    std::size_t* bytes_read) override;

  // Nothing to flush or close while nothing is written; the destination's
  // afterwards.
  ResultCode Sync() override;
  ResultCode Close() override;
  // reached() while nothing is written.
  ResultCode Size(std::uint64_t* size) override;
  // These change the file: the destination is opened first.
  ResultCode Truncate(std::uint64_t size) override;
  ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                       std::uint32_t group) override;

  // Opens the destination now (once; later calls give the first result).
  ResultCode Diverge();

  // True while nothing has been written anywhere.
  bool matching() const { return destination_ == nullptr && status_ == kOk; }

  // The end of the furthest write so far.
  std::uint64_t reached() const { return reached_; }

  // True while nothing has been written and the writes reached exactly the
  // old file's length, which is `length`.
  bool MatchesWhole(std::uint64_t length) const {
    return matching() && old_size_ == length && reached_ == length;
  }

 private:
  // True when the old file holds src at offset; false on any difference,
  // a read that fails or ends early, or memory for the comparison lacking.
  bool OldHolds(std::uint64_t offset, std::span<const std::uint8_t> src);

  File* old_;
  std::uint64_t old_size_;
  Opener opener_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t reached_ = 0;
  File* destination_ = nullptr;
  ResultCode status_ = kOk;  // a failed opening
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_MATCHING_FILE_H_
