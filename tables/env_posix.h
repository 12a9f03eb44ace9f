// The POSIX Env, working in one directory through its descriptor.
//
// Every name without a leading '/' is looked up from the directory's
// descriptor (openat, renameat, renameat2, unlinkat, fstatat, readlinkat,
// statx), never from the process's current directory: the Env stays in the
// directory it was given even when that directory is renamed meanwhile or
// the current directory is another. A name with a leading '/' is used as it
// is. ListNames reads the directory through a new descriptor opened from
// the one held, so the held one needs no read access (O_PATH will do).
//
// Temporary files noted (Env::NoteTemporaryFile) are removed by
// RemoveTemporaryFiles with unlinkat on the directory's descriptor, from
// names copied in advance; nothing else is called, so a signal handler may
// call it.
//
// Nothing here holds off an interruption: BeginUninterruptible is the
// default's, which the program wraps with its own (platform/).

#ifndef ACCTSETUP_TABLES_ENV_POSIX_H_
#define ACCTSETUP_TABLES_ENV_POSIX_H_

#include <memory>

#include "tables/env.h"

namespace tables {

// An Env on a directory's descriptor.
class DirectoryEnv : public Env {
 public:
  // The descriptor the Env works from (for a lock on the directory).
  virtual int directory_fd() const = 0;
};

// A POSIX Env on the open directory directory_fd, which it takes over and
// closes when it goes. REQUIRES: directory_fd is a directory's descriptor
// (opened with O_DIRECTORY, for reading or O_PATH).
std::unique_ptr<DirectoryEnv> NewPosixEnvOn(int directory_fd);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_ENV_POSIX_H_
