// The table library's view of the host: files and today's date.
//
// All file access of the library goes through Env and File so that tests can
// put a failing or short-writing disk in place of the real one. DefaultEnv()
// is the POSIX implementation, working on names relative to the current
// directory exactly as given.

#ifndef ACCTSETUP_TABLES_ENV_H_
#define ACCTSETUP_TABLES_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "tables/result_code.h"

namespace tables {

// An open file, positioned by absolute offsets.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;  // closes the file if Close() was not called

  // Reads up to dst.size() bytes at offset into dst and stores the count read
  // in *bytes_read. Fewer bytes than asked for means the end of the file; that
  // is not an error here (callers decide whether it is kShortRead).
  virtual ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* bytes_read) = 0;

  // Writes all of src at offset. A write that is cut short (a full disk)
  // gives kShortWrite.
  virtual ResultCode WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> src) = 0;

  // Closes the file. Later calls on the object fail.
  virtual ResultCode Close() = 0;
};

struct CalendarDate {
  int year = 1900;   // four digits
  int month = 1;     // 1-12
  int day = 1;       // 1-31
};

class Env {
 public:
  virtual ~Env() = default;

  // Creates the file, replacing any file of that name, open for reading and
  // writing.
  virtual ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<File>* file) = 0;

  // Opens an existing file for reading and writing.
  virtual ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<File>* file) = 0;

  // Deletes the file.
  virtual ResultCode RemoveFile(std::string_view name) = 0;

  // The host's date today, in local time.
  virtual CalendarDate Today() = 0;

  // Bytes of memory the host has free now. Index builds size their batches
  // from it. An Env that cannot tell reports kFreeMemoryUnknown, which sets
  // no bound.
  virtual std::uint64_t FreeMemory() { return kFreeMemoryUnknown; }

  static constexpr std::uint64_t kFreeMemoryUnknown = UINT64_MAX;
};

// The POSIX implementation; a process-wide object that is never destroyed.
Env* DefaultEnv();

}  // namespace tables

#endif  // ACCTSETUP_TABLES_ENV_H_
