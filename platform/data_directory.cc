#include "platform/data_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ending_signals.h"
#include "tables/host_features.h"

namespace platform {

DataDirectory::DataDirectory(std::unique_ptr<tables::DirectoryEnv> files)
    : EnvWrapper(files.get()), files_(std::move(files)) {}

int DataDirectory::Open(const std::string& dir,
                        std::unique_ptr<DataDirectory>* out) {
  out->reset();
  int fd;
  do {
    fd = ::open(dir.c_str(), tables::kDirectoryHoldFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // A name looked up in the directory needs its search permission, "."
  // as much as any other: the test that entering it would make.
  struct stat st;
  if (::fstatat(fd, ".", &st, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  out->reset(new DataDirectory(tables::NewPosixEnvOn(fd)));
  return 0;
}

void DataDirectory::BeginUninterruptible() { HoldEndingSignals(); }

void DataDirectory::EndUninterruptible() { ReleaseEndingSignals(); }

}  // namespace platform
