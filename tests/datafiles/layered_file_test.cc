// A layered content against a plain byte vector: the same seeded series of
// writes, truncations and reads over a base file gives the same bytes, and
// a front-to-back rewrite is held as one range.

#include "datafiles/layered_file.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_env.h"
#include "tables/memory_env.h"

namespace datafiles {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A content over a base of `base` bytes in env's file "BASE".
LayeredContent Over(tables::MemoryEnv& env, const Bytes& base,
                    tables::Env* scratch_env) {
  env.SetFile("BASE", base);
  LayeredContent c;
  EXPECT_EQ(env.OpenFile("BASE", &c.base), tables::kOk);
  c.base_size = c.size = base.size();
  c.scratch_env = scratch_env;
  return c;
}

Bytes ReadAll(LayeredContent& c) {
  Bytes all(c.size + 7);
  std::size_t got = 0;
  EXPECT_EQ(c.Read(0, all, &got), tables::kOk);
  all.resize(got);
  return all;
}

TEST(LayeredContentTest, MatchesAPlainFileOverSeededSeries) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Bytes model(rng() % 3000);
    for (std::uint8_t& b : model) b = static_cast<std::uint8_t>(rng());
    const Bytes original = model;
    tables::MemoryEnv env;
    LayeredContent c = Over(env, model, &env);
    for (int step = 0; step < 40; ++step) {
      const std::uint64_t at = rng() % 4000;
      switch (rng() % 3) {
        case 0: {
          Bytes piece(1 + rng() % 700);
          for (std::uint8_t& b : piece) b = static_cast<std::uint8_t>(rng());
          ASSERT_EQ(c.Write(at, piece), tables::kOk);
          if (model.size() < at + piece.size()) model.resize(at + piece.size());
          std::copy(piece.begin(), piece.end(),
                    model.begin() + static_cast<long>(at));
          break;
        }
        case 1:
          ASSERT_EQ(c.Truncate(at), tables::kOk);
          model.resize(at);
          break;
        default: {
          Bytes got(rng() % 900);
          std::size_t n = 0;
          ASSERT_EQ(c.Read(at, got, &n), tables::kOk);
          const std::size_t expected =
              at >= model.size()
                  ? 0
                  : std::min<std::size_t>(got.size(), model.size() - at);
          ASSERT_EQ(n, expected);
          for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(got[i], model[at + i]) << "at " << at + i;
          }
        }
      }
      ASSERT_EQ(c.size, model.size());
    }
    EXPECT_EQ(ReadAll(c), model);
    // The base is never written.
    EXPECT_EQ(*env.GetFile("BASE"), original);
  }
}

TEST(LayeredContentTest, AFrontToBackRewriteIsOneRange) {
  tables::MemoryEnv env;
  LayeredContent c = Over(env, Bytes(10000, 'a'), &env);
  for (std::uint64_t at = 0; at < 20000; at += 512) {
    ASSERT_EQ(c.Write(at, Bytes(512, 'b')), tables::kOk);
  }
  EXPECT_EQ(c.written.size(), 1u);
  EXPECT_EQ(ReadAll(c), Bytes(20480, 'b'));
  EXPECT_EQ(*env.GetFile("BASE"), Bytes(10000, 'a'));
}

// A scratch file that cannot be made or written is the content's own
// failure, noted apart from the file's.
TEST(LayeredContentTest, AScratchFailureIsNoted) {
  tables::MemoryEnv env;
  testing_support::TestEnv failing(&env);
  failing.Arm(testing_support::FaultKind::kCreate, 1);
  LayeredContent c = Over(env, Bytes(100, 'a'), &failing);
  EXPECT_NE(c.Write(10, Bytes(5, 'b')), tables::kOk);
  EXPECT_TRUE(c.failed);
  EXPECT_EQ(ReadAll(c), Bytes(100, 'a'));
}

}  // namespace
}  // namespace datafiles
