// An Env that gives one of several tables worked on at once its share of
// the memory, so that the index builds running side by side take together
// no more than one build would take alone (each sizes its batch from the
// figure it is told; index.h). An unknown figure stays unknown. Every
// other call goes to the other Env.
//
// The shares follow the tables' sizes: a table's build needs memory in
// proportion to its entries, and an empty table's almost none. Of the
// free figure F, with W workers at once, each worker first keeps a floor
// of min(F / W, kMemoryFloor); what is left, R = F - W * floor, goes by
// weight: a table of weight w gets floor + R * w / T, where T is the sum of
// the W largest weights. Whichever W tables are at work together, their
// shares add up to at most F. With no weight at all (T = 0) the memory is
// shared evenly, F / W each; one worker at a time has all of it.

#ifndef ACCTSETUP_DATAFILES_MEMORY_SHARE_ENV_H_
#define ACCTSETUP_DATAFILES_MEMORY_SHARE_ENV_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/env.h"

namespace datafiles {

// One table's claim on the memory.
struct MemoryShare {
  std::uint64_t workers = 1;     // tables at work at once, 1..
  std::uint64_t weight = 0;      // this table's
  std::uint64_t top_weight = 0;  // the sum of the `workers` largest weights,
                                 // below 2^32 (else the share is even)
};

// The least share kept for every table, whatever its weight (within F / W).
inline constexpr std::uint64_t kMemoryFloor = 4u << 20;

// The share of `free_memory` (known) that `share` gives.
std::uint64_t SharedMemory(std::uint64_t free_memory, const MemoryShare& share);

// The shares of tables of these weights with `workers` at work at once.
// REQUIRES: workers >= 1.
std::vector<MemoryShare> MemorySharesFor(const std::vector<std::uint64_t>& weights,
                                         std::size_t workers);

class MemoryShareEnv final : public tables::EnvWrapper {
 public:
  // REQUIRES: target outlives this object; share.workers >= 1.
  MemoryShareEnv(tables::Env* target, const MemoryShare& share)
      : EnvWrapper(target), share_(share) {}

  std::uint64_t FreeMemory() override {
    const std::uint64_t free = EnvWrapper::FreeMemory();
    return free == kFreeMemoryUnknown ? free : SharedMemory(free, share_);
  }

 private:
  MemoryShare share_;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_MEMORY_SHARE_ENV_H_
