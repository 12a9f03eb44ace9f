// One file of the check's overlay (overlay_env.h), held without a copy of
// its bytes: the directory's file, read where nothing was written over it,
// and the bytes written, kept at their own offsets in a scratch file (which
// has no name anyone can see) with the ranges they cover.
//
// A file read and written this way takes memory for its list of written
// ranges only; a front-to-back rewrite (a pack, an index build) is one
// range. Bytes past the directory's end that nothing wrote read as zeros,
// as a file lengthened by a write or a truncation does.

#ifndef ACCTSETUP_DATAFILES_LAYERED_FILE_H_
#define ACCTSETUP_DATAFILES_LAYERED_FILE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "tables/env.h"

namespace datafiles {

struct LayeredContent {
  // The directory's file, opened for reading only; null for a file made in
  // the overlay. Its first base_size bytes show where nothing was written.
  std::unique_ptr<tables::File> base;
  std::uint64_t base_size = 0;
  // Where scratch files come from, the scratch file once something was
  // written, and the ranges written (start -> end, apart and not touching).
  tables::Env* scratch_env = nullptr;
  std::unique_ptr<tables::File> scratch;
  std::map<std::uint64_t, std::uint64_t> written;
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
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_LAYERED_FILE_H_
