// A layered content against a plain byte vector: the same seeded series of
// writes, truncations and reads over a base file gives the same bytes, and
// a front-to-back rewrite is held as one range.

#include "datafiles/layered_file.h"

#include <chrono>
#include <functional>
#include <random>
#include <thread>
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

// Writes at once, and writes on the content's writer thread from the first
// byte on.
class LayeredContentSeriesTest : public ::testing::TestWithParam<bool> {};

TEST_P(LayeredContentSeriesTest, MatchesAPlainFileOverSeededSeries) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Bytes model(rng() % 3000);
    for (std::uint8_t& b : model) b = static_cast<std::uint8_t>(rng());
    const Bytes original = model;
    tables::MemoryEnv env;
    // Writes behind come from several threads at once: the host's scratch
    // files take them (the memory Env's do not).
    LayeredContent c =
        Over(env, model, GetParam() ? tables::DefaultEnv() : &env);
    if (GetParam()) c.write_behind_from = 0;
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
    EXPECT_EQ(c.writer != nullptr, GetParam() && c.scratch[0] != nullptr);
  }
}


// Writes larger than the writer's chunks, its queue and the stripes of the
// scratch files, some following on from the one before, some not, come out
// as written, in their order, written at once or behind.
TEST_P(LayeredContentSeriesTest, LargeWritesComeOutInTheirOrder) {
  tables::MemoryEnv env;
  LayeredContent c = Over(env, Bytes(1000, 'a'), tables::DefaultEnv());
  if (GetParam()) c.write_behind_from = 0;
  std::mt19937 rng(7);
  Bytes model(1000, 'a');
  const std::size_t span = 6 * kWriteBehindChunkBytes;
  for (int step = 0; step < 60; ++step) {
    const std::size_t at = rng() % span;
    Bytes piece(1 + rng() % (kWriteBehindChunkBytes + 4096),
                static_cast<std::uint8_t>('b' + step));
    ASSERT_EQ(c.Write(at, piece), tables::kOk);
    if (model.size() < at + piece.size()) model.resize(at + piece.size());
    std::copy(piece.begin(), piece.end(), model.begin() + static_cast<long>(at));
    // Front to back, right after it.
    Bytes next(rng() % 70000, static_cast<std::uint8_t>('B' + step));
    ASSERT_EQ(c.Write(at + piece.size(), next), tables::kOk);
    if (model.size() < at + piece.size() + next.size()) {
      model.resize(at + piece.size() + next.size());
    }
    std::copy(next.begin(), next.end(),
              model.begin() + static_cast<long>(at + piece.size()));
  }
  EXPECT_EQ(c.writer != nullptr, GetParam());
  EXPECT_EQ(ReadAll(c), model);
  EXPECT_FALSE(c.failed);
  for (const auto& stripe : c.scratch) EXPECT_NE(stripe, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Writes, LayeredContentSeriesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Behind" : "AtOnce";
                         });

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

// A write the writer thread's scratch file refuses shows on the next call
// that waits for it, or on the next write, and the content is failed.
TEST(LayeredContentTest, AWriteRefusedBehindIsNoted) {
  constexpr tables::ResultCode kNoSpace = 28;
  const auto refused = [](LayeredContent& c) {
    return c.Drain();
  };
  const auto read = [](LayeredContent& c) {
    Bytes piece(4);
    std::size_t got = 0;
    return c.Read(5000, piece, &got);
  };
  const auto write = [](LayeredContent& c) {
    tables::ResultCode r = tables::kOk;
    // Until the writer has met the refusal.
    for (int i = 0; i < 1000 && r == tables::kOk; ++i) {
      r = c.Write(20000 + 10 * static_cast<std::uint64_t>(i), Bytes(5, 'd'));
      if (r == tables::kOk) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return r;
  };
  const std::function<tables::ResultCode(LayeredContent&)> notices[] = {
      refused, read, write};
  for (const auto& notice : notices) {
    tables::MemoryEnv env;
    testing_support::TestEnv failing(tables::DefaultEnv());
    LayeredContent c = Over(env, Bytes(100, 'a'), &failing);
    c.write_behind_from = 0;
    failing.FailWrite(2, kNoSpace);
    ASSERT_EQ(c.Write(0, Bytes(10, 'b')), tables::kOk);
    ASSERT_EQ(c.Drain(), tables::kOk);
    // Apart from the first: a write of its own.
    ASSERT_EQ(c.Write(5000, Bytes(10, 'c')), tables::kOk);
    EXPECT_EQ(notice(c), kNoSpace);
    EXPECT_TRUE(c.failed);
    EXPECT_EQ(c.Drain(), kNoSpace);
  }
}

}  // namespace
}  // namespace datafiles
