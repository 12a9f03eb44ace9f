#include "datafiles/memory_share_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "tables/memory_env.h"

namespace datafiles {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kFree = 192 * kMiB;

std::vector<std::uint64_t> SharesOf(std::uint64_t free_memory,
                                    const std::vector<std::uint64_t>& weights,
                                    std::size_t workers) {
  std::vector<std::uint64_t> got;
  for (const MemoryShare& share : MemorySharesFor(weights, workers)) {
    got.push_back(SharedMemory(free_memory, share));
  }
  return got;
}

TEST(MemoryShareTest, SharesFollowTheWeightsAboveTheFloor) {
  struct Case {
    const char* name;
    std::uint64_t free_memory;
    std::vector<std::uint64_t> weights;
    std::size_t workers;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      // One large table among empty ones takes all but the others' floors.
      {"one large", kFree, {1000, 0, 0, 0, 0, 0}, 6,
       {kFree - 5 * kMemoryFloor, kMemoryFloor, kMemoryFloor, kMemoryFloor,
        kMemoryFloor, kMemoryFloor}},
      // Equal tables share evenly.
      {"equal", kFree, {7, 7, 7, 7, 7, 7}, 6,
       {32 * kMiB, 32 * kMiB, 32 * kMiB, 32 * kMiB, 32 * kMiB, 32 * kMiB}},
      // Above the floors, in proportion: 172 MiB - 4 MiB floors = 168 MiB
      // left over two tables of weights 1 and 3 (with four empty ones).
      {"proportion", kFree, {1, 3, 0, 0, 0, 0}, 6,
       {4 * kMiB + 168 * kMiB / 4, 4 * kMiB + 168 * kMiB * 3 / 4, 4 * kMiB,
        4 * kMiB, 4 * kMiB, 4 * kMiB}},
      // No weight at all: even shares.
      {"no weight", kFree, {0, 0, 0}, 3, {64 * kMiB, 64 * kMiB, 64 * kMiB}},
      // Too little for the floors: even shares of what there is.
      {"short", 6 * kMiB, {9, 0, 0}, 3, {2 * kMiB, 2 * kMiB, 2 * kMiB}},
      // One at a time: each has everything.
      {"one worker", kFree, {100, 50, 0}, 1, {kFree, kFree, kFree}},
      // Two at a time: weights over the two largest.
      {"two workers", kFree, {30, 10, 10}, 2,
       {4 * kMiB + 184 * kMiB * 3 / 4, 4 * kMiB + 184 * kMiB / 4,
        4 * kMiB + 184 * kMiB / 4}},
      // Weights beyond 32 bits keep their proportions.
      {"huge weights", kFree, {3ull << 50, 1ull << 50}, 2,
       {4 * kMiB + 184 * kMiB * 3 / 4, 4 * kMiB + 184 * kMiB / 4}},
      {"no memory", 0, {5, 1}, 2, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharesOf(c.free_memory, c.weights, c.workers), c.expected)
        << c.name;
  }
}

// Whichever tables are at work together, their shares fit in the memory.
TEST(MemoryShareTest, AnyTablesAtWorkTogetherFitInTheMemory) {
  const std::vector<std::vector<std::uint64_t>> weight_sets = {
      {1, 2, 3, 4, 5, 6},
      {0, 0, 0, 0, 0, 1},
      {~0ull, ~0ull, 1, 0, 17, ~0ull / 3},
      {123456789, 987654321, 5, 5, 5, 5},
  };
  for (const auto& weights : weight_sets) {
    for (std::size_t workers = 1; workers <= weights.size(); ++workers) {
      for (const std::uint64_t free_memory :
           {kFree, 7 * kMiB + 3, workers * kMemoryFloor, std::uint64_t{12345}}) {
        std::vector<std::uint64_t> shares =
            SharesOf(free_memory, weights, workers);
        std::sort(shares.begin(), shares.end(), std::greater<>());
        const std::uint64_t largest = std::accumulate(
            shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(workers),
            std::uint64_t{0});
        EXPECT_LE(largest, free_memory) << workers << " workers";
        if (workers == 1) {
          EXPECT_EQ(largest, free_memory);
        }
      }
    }
  }
}

TEST(MemoryShareTest, TheEnvTellsItsShareAndKeepsUnknownUnknown) {
  tables::MemoryEnv inner;
  const MemoryShare share = MemorySharesFor({3, 1}, 2)[0];
  MemoryShareEnv env(&inner, share);
  inner.SetFreeMemory(kFree);
  EXPECT_EQ(env.FreeMemory(), SharedMemory(kFree, share));
  EXPECT_EQ(env.FreeMemory(), 4 * kMiB + 184 * kMiB * 3 / 4);
  inner.SetFreeMemory(tables::Env::kFreeMemoryUnknown);
  EXPECT_EQ(env.FreeMemory(), tables::Env::kFreeMemoryUnknown);
}

}  // namespace
}  // namespace datafiles
