// An Env that gives one of several tables worked on at once its share of
// the memory: FreeMemory is the other Env's figure divided by the number
// of shares, so that the index builds running side by side take together
// no more than one build would take alone (each sizes its batch from the
// figure it is told; index.h). An unknown figure stays unknown. Every
// other call goes to the other Env.

#ifndef ACCTSETUP_DATAFILES_MEMORY_SHARE_ENV_H_
#define ACCTSETUP_DATAFILES_MEMORY_SHARE_ENV_H_

#include <cstdint>

#include "tables/env.h"

namespace datafiles {

class MemoryShareEnv final : public tables::EnvWrapper {
 public:
  // REQUIRES: target outlives this object; shares >= 1.
  MemoryShareEnv(tables::Env* target, std::uint64_t shares)
      : EnvWrapper(target), shares_(shares) {}

  std::uint64_t FreeMemory() override {
    const std::uint64_t free = EnvWrapper::FreeMemory();
    return free == kFreeMemoryUnknown ? free : free / shares_;
  }

 private:
  std::uint64_t shares_;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_MEMORY_SHARE_ENV_H_
