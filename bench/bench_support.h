// Helpers shared by the benchmarks that work on whole files: scratch
// directories on a chosen file system, the copy a user's cp makes, syncing,
// and per-iteration timing of a figure beside its reference.

#ifndef ACCTSETUP_BENCH_BENCH_SUPPORT_H_
#define ACCTSETUP_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where the benchmarks work: a memory file system and the disk. The disk
// directory is /var/tmp unless ACCTSETUP_BENCH_DISK names another.
enum Place : std::int64_t { kMemory = 0, kDisk = 1 };

inline fs::path PlaceRoot(std::int64_t place) {
  if (place == kMemory) return "/dev/shm";
  const char* disk = std::getenv("ACCTSETUP_BENCH_DISK");
  return disk != nullptr && *disk != '\0' ? fs::path(disk) : fs::path("/var/tmp");
}

inline const char* PlaceName(std::int64_t place) {
  return place == kMemory ? "memory" : "disk";
}

// A fresh directory under root, removed with its content at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& root) {
    std::string pattern = (root / "acctsetup-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The block size cp uses for a plain read and write: 128 KiB, or the file
// system's preferred size when that is larger.
inline std::size_t CopyBlockBytes(int fd) {
  constexpr std::size_t kCopyBufferBytes = 128 * 1024;
  struct stat st = {};
  if (fstat(fd, &st) != 0 || st.st_blksize <= 0) return kCopyBufferBytes;
  return std::max(kCopyBufferBytes, static_cast<std::size_t>(st.st_blksize));
}

// Reads `from` whole and writes it to a new file `to`, in cp's blocks;
// with `sync` the copy is flushed to the disk before it is closed.
inline bool PlainCopy(const fs::path& from, const fs::path& to, bool sync) {
  const int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  std::vector<char> buffer(CopyBlockBytes(in));
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put =
          write(out, buffer.data() + done, static_cast<std::size_t>(got) - done);
      if (put <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(put);
    }
    if (!ok) break;
  }
  if (ok && sync) ok = fsync(out) == 0;
  close(in);
  return close(out) == 0 && ok;
}

// Flushes one file or directory to the disk.
inline bool SyncPath(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Flushes the whole file system that holds path, so that writes left from
// a restore do not run on into the next timed part.
inline void SyncFileSystem(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sums of the program's time and the reference's time over the iterations,
// reported as per-iteration means in milliseconds beside their ratio.
class Pair {
 public:
  void Add(double program_seconds, double reference_seconds) {
    program_ += program_seconds;
    reference_ += reference_seconds;
  }
  double program_seconds() const { return program_; }
  void Report(benchmark::State& state, const char* reference_name) const {
    using benchmark::Counter;
    state.counters["program_ms"] =
        Counter(program_ * 1e3, Counter::kAvgIterations);
    state.counters[reference_name] =
        Counter(reference_ * 1e3, Counter::kAvgIterations);
    state.counters["ratio"] = reference_ > 0 ? program_ / reference_ : 0;
  }

 private:
  double program_ = 0;
  double reference_ = 0;
};

}  // namespace bench_support

#endif  // ACCTSETUP_BENCH_BENCH_SUPPORT_H_
