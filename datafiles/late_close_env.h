// An Env that closes a large file it is given as replaced
// (Env::CloseReplaced) on a thread of its own, so that the host frees the
// old table's pages beside the index build that follows its pack instead
// of before it. A small file is closed at once. The Env's end waits for
// every close. Every other call goes to the other Env.

#ifndef ACCTSETUP_DATAFILES_LATE_CLOSE_ENV_H_
#define ACCTSETUP_DATAFILES_LATE_CLOSE_ENV_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tables/env.h"

namespace datafiles {

// A replaced file at least this large is closed on a thread of its own.
inline constexpr std::uint64_t kLateCloseBytes = std::uint64_t{8} << 20;

class LateCloseEnv final : public tables::EnvWrapper {
 public:
  // REQUIRES: target outlives this object.
  explicit LateCloseEnv(tables::Env* target) : EnvWrapper(target) {}
  LateCloseEnv(const LateCloseEnv&) = delete;
  LateCloseEnv& operator=(const LateCloseEnv&) = delete;
  // Waits until every file given is closed.
  ~LateCloseEnv() override;

  void CloseReplaced(std::unique_ptr<tables::File> file) override;

 private:
  std::mutex mutex_;
  std::vector<std::thread> closing_;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_LATE_CLOSE_ENV_H_
