// The data directory: the one directory a run or a check works in.
//
// It is opened once, by the name given (links followed), and from then on
// reached through that descriptor only: the files through the POSIX Env on
// it (tables/env_posix.h), the lock beside it (platform/directory_lock.h).
// The process's current directory is never changed nor used. The Env's
// uninterruptible sections hold the ending signals
// (platform/ending_signals.h).

#ifndef ACCTSETUP_PLATFORM_DATA_DIRECTORY_H_
#define ACCTSETUP_PLATFORM_DATA_DIRECTORY_H_

#include <memory>
#include <string>

#include "tables/env.h"
#if defined(_WIN32)
#include "tables/env_win32.h"
#else
#include "tables/env_posix.h"
#endif

namespace platform {

class DataDirectory final : public tables::EnvWrapper {
 public:
  // Opens the directory `dir` for a run: 0, or the host's error number when
  // it cannot be entered (ENOENT, ENOTDIR for a name that is not a
  // directory, EACCES where a part of the name, or the directory itself,
  // may not be searched). A directory that may be searched but not read
  // opens; its listing and lock then fail on their own.
  static int Open(const std::string& dir, std::unique_ptr<DataDirectory>* out);

#if defined(_WIN32)
  // The directory's handle (a HANDLE), for its lock.
  void* directory() const { return handle_; }
  ~DataDirectory() override;
#else
  // The descriptor the files are reached through.
  int directory_fd() const { return files_->directory_fd(); }
  int directory() const { return directory_fd(); }
#endif

  void BeginUninterruptible() override;
  void EndUninterruptible() override;

 private:
#if defined(_WIN32)
  DataDirectory(std::unique_ptr<tables::Env> files, void* handle);

  std::unique_ptr<tables::Env> files_;
  void* handle_;
#else
  explicit DataDirectory(std::unique_ptr<tables::DirectoryEnv> files);

  std::unique_ptr<tables::DirectoryEnv> files_;
#endif
};

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_DATA_DIRECTORY_H_
