// Helpers shared by the benchmarks that work on whole files: scratch
// directories on a chosen file system, the copy a user's cp makes, syncing,
// and the comparison of the program's time with a reference's time taken
// in the same iterations, in alternating order.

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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tables/host_features.h"
#include "testing/temp_dir.h"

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

// A fresh directory under a root, removed with its content at the end.
using ScratchDir = testing_support::TempDir;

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
#if ACCTSETUP_HAVE_SYNCFS
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
#else
  (void)path;
  sync();
#endif
}

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The times one side of a comparison took, one per iteration.
class Samples {
 public:
  void Add(double seconds) { seconds_.push_back(seconds); }
  bool empty() const { return seconds_.empty(); }
  // The middle time (the mean of the two middle ones of an even count).
  double Median() const {
    if (seconds_.empty()) return 0;
    std::vector<double> sorted = seconds_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid]
                                  : (sorted[mid - 1] + sorted[mid]) / 2;
  }
  double Min() const {
    return seconds_.empty() ? 0 : *std::min_element(seconds_.begin(), seconds_.end());
  }
  double Max() const {
    return seconds_.empty() ? 0 : *std::max_element(seconds_.begin(), seconds_.end());
  }

 private:
  std::vector<double> seconds_;
};

// One timed part of an iteration: its seconds, or nothing when it failed.
using TimedPart = std::function<std::optional<double>()>;

// Times f() (which returns true on success) as one part.
template <typename F>
std::optional<double> TimeOf(F&& f) {
  const Clock::time_point start = Clock::now();
  if (!f()) return std::nullopt;
  return SecondsSince(start);
}

// A reference of a comparison: the counter key its figures are reported
// under ("cp_r") and the command or work it stands for ("cp -r").
struct Reference {
  std::string key;
  std::string what;
};

// The program's time beside the times of one or more references measured
// in the same iterations. The machines these run on are shared and their
// speed drifts from minute to minute, so a figure means something only next
// to a reference taken at the same time, and only their ratio carries over
// to another run.
//
// Within an iteration the program and the references take turns, and the
// order alternates: the program goes first in the even iterations and last
// in the odd ones, so that with an even count of iterations each side goes
// first half of the time and neither always meets the caches the other
// left. The report gives each side's median with its range (min..max) and
// the ratio of the program's median to each reference's median: counters
// <key>_ms and ratio_<key> (program_ms for the program), and the same
// figures with the ranges spelled out in the label. The benchmark's own
// time column is the mean of the program's times (the manual time); the
// counters are the figures to read.
class Comparison {
 public:
  Comparison(std::string program, std::vector<Reference> references)
      : program_(std::move(program)),
        references_(std::move(references)),
        reference_samples_(references_.size()) {}

  // Runs the parts of one iteration in its turn's order, each reference
  // part matching references[i]. On success records the times and returns
  // the program's seconds; on a failure returns nothing and sets *failed to
  // what failed.
  std::optional<double> Iteration(const TimedPart& program,
                                  const std::vector<TimedPart>& references,
                                  std::string* failed) {
    const bool program_first = iterations_ % 2 == 0;
    std::optional<double> program_seconds;
    std::vector<double> reference_seconds(references.size());
    auto run_program = [&] {
      program_seconds = program();
      if (!program_seconds) *failed = program_;
      return program_seconds.has_value();
    };
    auto run_references = [&] {
      for (std::size_t i = 0; i < references.size(); ++i) {
        const std::optional<double> seconds = references[i]();
        if (!seconds) {
          *failed = i < references_.size() ? references_[i].what : "a reference";
          return false;
        }
        reference_seconds[i] = *seconds;
      }
      return true;
    };
    const bool ok = program_first ? run_program() && run_references()
                                  : run_references() && run_program();
    if (!ok) return std::nullopt;
    program_samples_.Add(*program_seconds);
    for (std::size_t i = 0; i < references.size() && i < references_.size(); ++i) {
      reference_samples_[i].Add(reference_seconds[i]);
    }
    ++iterations_;
    return program_seconds;
  }

  // The counters and the label, the label starting with `place` and ending
  // with `more`.
  void Report(benchmark::State& state, const std::string& place,
              const std::string& more = std::string()) const {
    const double program_median = program_samples_.Median();
    state.counters["program_ms"] = program_median * 1e3;
    std::string label = place + ": " + program_ + " " + Figure(program_samples_);
    for (std::size_t i = 0; i < references_.size(); ++i) {
      const double reference_median = reference_samples_[i].Median();
      const double ratio =
          reference_median > 0 ? program_median / reference_median : 0;
      state.counters[references_[i].key + "_ms"] = reference_median * 1e3;
      state.counters["ratio_" + references_[i].key] = ratio;
      char ratio_text[32];
      std::snprintf(ratio_text, sizeof ratio_text, "%.2f", ratio);
      label += ", beside " + references_[i].what + " " +
               Figure(reference_samples_[i]) + " ratio " + ratio_text;
    }
    label += " (medians of " + std::to_string(iterations_) + ")" + more;
    state.SetLabel(label);
  }

 private:
  // "812 ms (790..840)", with decimals for short times: "0.88 ms (0.81..1.90)".
  static std::string Figure(const Samples& samples) {
    const double median_ms = samples.Median() * 1e3;
    const int decimals = median_ms < 10 ? 2 : median_ms < 100 ? 1 : 0;
    char text[96];
    std::snprintf(text, sizeof text, "%.*f ms (%.*f..%.*f)", decimals,
                  median_ms, decimals, samples.Min() * 1e3, decimals,
                  samples.Max() * 1e3);
    return text;
  }

  std::string program_;
  std::vector<Reference> references_;
  Samples program_samples_;
  std::vector<Samples> reference_samples_;
  std::int64_t iterations_ = 0;
};

}  // namespace bench_support

#endif  // ACCTSETUP_BENCH_BENCH_SUPPORT_H_
