#include "datafiles/memory_share_env.h"

#include <algorithm>
#include <functional>

namespace datafiles {

namespace {

// Weights are brought below this (their top sum), so that ScaledBy
// cannot overflow.
constexpr std::uint64_t kWeightBound = std::uint64_t{1} << 32;

// a * b / c rounded down, for b <= c < kWeightBound. REQUIRES: c > 0.
std::uint64_t ScaledBy(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return a / c * b + a % c * b / c;
}

std::uint64_t TopSum(std::vector<std::uint64_t> weights, std::size_t top,
                     unsigned shift) {
  std::partial_sort(weights.begin(),
                    weights.begin() + static_cast<std::ptrdiff_t>(top),
                    weights.end(), std::greater<>());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < top; ++i) {
    const std::uint64_t w = weights[i] >> shift;
    if (w >= kWeightBound - sum) return kWeightBound;
    sum += w;
  }
  return sum;
}

}  // namespace

std::uint64_t SharedMemory(std::uint64_t free_memory, const MemoryShare& share) {
  const std::uint64_t workers = std::max<std::uint64_t>(share.workers, 1);
  const std::uint64_t even = free_memory / workers;
  if (share.top_weight == 0 || share.top_weight >= kWeightBound) return even;
  const std::uint64_t floor = std::min(even, kMemoryFloor);
  const std::uint64_t rest = free_memory - workers * floor;
  const std::uint64_t weight = std::min(share.weight, share.top_weight);
  return floor + ScaledBy(rest, weight, share.top_weight);
}

std::vector<MemoryShare> MemorySharesFor(const std::vector<std::uint64_t>& weights,
                                         std::size_t workers) {
  const std::size_t top =
      std::min(std::max<std::size_t>(workers, 1), weights.size());
  // The weights' low bits go until the largest ones add up below the
  // bound: only the proportions count.
  unsigned shift = 0;
  std::uint64_t top_weight = TopSum(weights, top, shift);
  while (top_weight >= kWeightBound) top_weight = TopSum(weights, top, ++shift);
  // One at a time, each table has all of it.
  if (workers <= 1) top_weight = 0;
  std::vector<MemoryShare> shares;
  shares.reserve(weights.size());
  for (const std::uint64_t w : weights) {
    shares.push_back({std::max<std::uint64_t>(workers, 1), w >> shift, top_weight});
  }
  return shares;
}

}  // namespace datafiles
