// LateCloseEnv: a large replaced file is closed beside the caller, and the
// Env's end waits for it; a small one is closed before the call returns.

#include "datafiles/late_close_env.h"

#include <atomic>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "tables/memory_env.h"

namespace datafiles {
namespace {

// A file of a given size whose close waits for `gate`, when it has one.
class GatedFile final : public tables::File {
 public:
  GatedFile(std::uint64_t size, std::shared_future<void> gate,
            std::atomic<int>* closes)
      : size_(size), gate_(std::move(gate)), closes_(closes) {}
  tables::ResultCode ReadAt(std::uint64_t, std::span<std::uint8_t>,
                            std::size_t* bytes_read) override {
    *bytes_read = 0;
    return tables::kOk;
  }
  tables::ResultCode WriteAt(std::uint64_t,
                             std::span<const std::uint8_t>) override {
    return tables::kOk;
  }
  tables::ResultCode Close() override {
    if (gate_.valid()) gate_.wait();
    ++*closes_;
    return tables::kOk;
  }
  tables::ResultCode Size(std::uint64_t* size) override {
    *size = size_;
    return tables::kOk;
  }
  tables::ResultCode Sync() override { return tables::kOk; }
  tables::ResultCode SetAccess(std::uint32_t, std::uint32_t,
                               std::uint32_t) override {
    return tables::kOk;
  }

 private:
  std::uint64_t size_;
  std::shared_future<void> gate_;
  std::atomic<int>* closes_;
};

TEST(LateCloseEnvTest, ALargeFileIsClosedBesideTheCallerAndWaitedForAtTheEnd) {
  tables::MemoryEnv memory;
  std::atomic<int> closes{0};
  std::promise<void> open_gate;
  {
    LateCloseEnv env(&memory);
    env.CloseReplaced(std::make_unique<GatedFile>(
        kLateCloseBytes, open_gate.get_future().share(), &closes));
    // The close waits for the gate on its own thread; the caller went on.
    EXPECT_EQ(closes.load(), 0);
    open_gate.set_value();
  }
  EXPECT_EQ(closes.load(), 1);
}

TEST(LateCloseEnvTest, ASmallFileIsClosedAtOnce) {
  tables::MemoryEnv memory;
  std::atomic<int> closes{0};
  LateCloseEnv env(&memory);
  env.CloseReplaced(std::make_unique<GatedFile>(kLateCloseBytes - 1,
                                                std::shared_future<void>(),
                                                &closes));
  EXPECT_EQ(closes.load(), 1);
  env.CloseReplaced(nullptr);  // nothing to close
  EXPECT_EQ(closes.load(), 1);
}

}  // namespace
}  // namespace datafiles
