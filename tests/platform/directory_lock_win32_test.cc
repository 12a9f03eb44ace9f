// The Windows lock of a data directory: a handle of the directory whose
// sharing keeps other locks out. The host checks sharing between handles,
// not processes; each hold here is still taken and kept on a thread of its
// own, as another process would.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_directory.h"
#include "platform/directory_lock.h"
#include "tables/env.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

// Holds a lock on its own thread until told to let go.
class Holder {
 public:
  Holder(void* directory, LockMode mode) {
    thread_ = std::thread([this, directory, mode] {
      DirectoryLock lock;
      const LockOutcome outcome = lock.TryLock(directory, mode);
      std::unique_lock<std::mutex> hold(mutex_);
      outcome_ = outcome;
      taken_ = true;
      changed_.notify_all();
      changed_.wait(hold, [this] { return let_go_; });
    });
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return taken_; });
  }
  ~Holder() { LetGo(); }
  // Releases the lock and waits until it is released.
  void LetGo() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      let_go_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  LockOutcome outcome() const { return outcome_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool taken_ = false;
  bool let_go_ = false;
  LockOutcome outcome_ = LockOutcome::kUnavailable;
  std::thread thread_;
};

LockOutcome TryOnce(void* directory, LockMode mode) {
  LockOutcome outcome = LockOutcome::kUnavailable;
  std::thread([&] {
    DirectoryLock lock;
    outcome = lock.TryLock(directory, mode);
  }).join();
  return outcome;
}

TEST(DirectoryLockWin32, RunsExcludeEverythingChecksShare) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(dir.path().string(), &data), 0);
  // The same directory by another name is the same lock.
  std::unique_ptr<DataDirectory> again;
  ASSERT_EQ(DataDirectory::Open((dir.path() / ".").string(), &again), 0);
  {
    Holder run(data->directory(), LockMode::kExclusive);
    ASSERT_EQ(run.outcome(), LockOutcome::kLocked);
    EXPECT_EQ(TryOnce(again->directory(), LockMode::kExclusive),
              LockOutcome::kHeld);
    EXPECT_EQ(TryOnce(again->directory(), LockMode::kShared),
              LockOutcome::kHeld);
  }
  {
    Holder check(data->directory(), LockMode::kShared);
    ASSERT_EQ(check.outcome(), LockOutcome::kLocked);
    Holder second(again->directory(), LockMode::kShared);
    EXPECT_EQ(second.outcome(), LockOutcome::kLocked);
    EXPECT_EQ(TryOnce(again->directory(), LockMode::kExclusive),
              LockOutcome::kHeld);
  }
  // Everything let go: a run gets it, and no file was made for it.
  EXPECT_EQ(TryOnce(data->directory(), LockMode::kExclusive),
            LockOutcome::kLocked);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// WaitLock on a fake clock, as on POSIX hosts: a try every
// kRetryMilliseconds (less for the last pause), kHeld only once the
// timeout has passed, the lock as soon as the holder is gone, and no pause
// for a free directory.
TEST(DirectoryLockWin32, WaitLockRetriesUntilFreeOrTimedOut) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(dir.path().string(), &data), 0);
  long long now = 1000;
  std::vector<int> pauses;
  Holder* holder_to_end = nullptr;
  std::size_t end_after = 0;
  const auto clock = [&now] { return now; };
  const auto sleep = [&](int ms) {
    pauses.push_back(ms);
    now += ms;
    if (holder_to_end != nullptr && pauses.size() == end_after) {
      holder_to_end->LetGo();
    }
  };
  DirectoryLock lock;
  {
    Holder run(data->directory(), LockMode::kExclusive);
    ASSERT_EQ(run.outcome(), LockOutcome::kLocked);
    EXPECT_EQ(lock.WaitLock(data->directory(), LockMode::kShared, 120, clock,
                            sleep),
              LockOutcome::kHeld);
    EXPECT_EQ(pauses, (std::vector<int>{50, 50, 20}));
    EXPECT_EQ(now, 1120);
    pauses.clear();
    EXPECT_EQ(lock.WaitLock(data->directory(), LockMode::kExclusive, 0, clock,
                            sleep),
              LockOutcome::kHeld);
    EXPECT_TRUE(pauses.empty());
    // For ever (-1): until the holder lets go, after the third pause.
    holder_to_end = &run;
    end_after = 3;
    EXPECT_EQ(lock.WaitLock(data->directory(), LockMode::kExclusive, -1,
                            clock, sleep),
              LockOutcome::kLocked);
    EXPECT_EQ(pauses.size(), 3u);
    holder_to_end = nullptr;
  }
  // Held by this thread's lock: another thread finds it held.
  EXPECT_EQ(TryOnce(data->directory(), LockMode::kShared), LockOutcome::kHeld);
  lock.Release();
  pauses.clear();
  EXPECT_EQ(lock.WaitLock(data->directory(), LockMode::kExclusive, 5000, clock,
                          sleep),
            LockOutcome::kLocked);
  EXPECT_TRUE(pauses.empty());
}

// The host's own clock and sleep: a short timeout ends in kHeld after
// about that long.
TEST(DirectoryLockWin32, WaitLockOnTheHostsClockTimesOut) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(dir.path().string(), &data), 0);
  Holder run(data->directory(), LockMode::kExclusive);
  ASSERT_EQ(run.outcome(), LockOutcome::kLocked);
  DirectoryLock lock;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock.WaitLock(data->directory(), LockMode::kExclusive, 200),
            LockOutcome::kHeld);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(150));
}

// Any number of checks share a directory, and a run still finds them.
TEST(DirectoryLockWin32, ManyChecksShare) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(dir.path().string(), &data), 0);
  std::vector<std::unique_ptr<DirectoryLock>> checks;
  for (int i = 0; i < 40; ++i) {
    checks.push_back(std::make_unique<DirectoryLock>());
    ASSERT_EQ(checks.back()->TryLock(data->directory(), LockMode::kShared),
              LockOutcome::kLocked)
        << i;
  }
  EXPECT_EQ(TryOnce(data->directory(), LockMode::kExclusive),
            LockOutcome::kHeld);
  checks.clear();
  EXPECT_EQ(TryOnce(data->directory(), LockMode::kExclusive),
            LockOutcome::kLocked);
}

// Under a run's lock the run's own work, and others' listing and entering
// of the directory, go on: none asks for write access to the directory.
TEST(DirectoryLockWin32, TheDirectoryStaysUsableUnderARun) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<DataDirectory> data;
  ASSERT_EQ(DataDirectory::Open(dir.path().string(), &data), 0);
  Holder run(data->directory(), LockMode::kExclusive);
  ASSERT_EQ(run.outcome(), LockOutcome::kLocked);

  std::unique_ptr<tables::File> file;
  ASSERT_EQ(data->CreateFile("LEDGER.TMP", &file), tables::kOk);
  const std::uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(file->WriteAt(0, bytes), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  ASSERT_EQ(data->RenameFile("LEDGER.TMP", "LEDGER.DBF"), tables::kOk);
  std::vector<std::string> names;
  ASSERT_EQ(data->ListNames(&names), tables::kOk);
  EXPECT_EQ(names, std::vector<std::string>{"LEDGER.DBF"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  std::unique_ptr<tables::File> scratch;
  EXPECT_EQ(data->CreateScratchFile(&scratch), tables::kOk);
  scratch.reset();

  wchar_t before[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  EXPECT_TRUE(SetCurrentDirectoryW(dir.path().wstring().c_str()));
  EXPECT_TRUE(SetCurrentDirectoryW(before));
  ASSERT_EQ(data->RemoveFile("LEDGER.DBF"), tables::kOk);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DirectoryLockWin32, OtherDirectoriesAreOtherLocks) {
  TempDir a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::unique_ptr<DataDirectory> first, second;
  ASSERT_EQ(DataDirectory::Open(a.path().string(), &first), 0);
  ASSERT_EQ(DataDirectory::Open(b.path().string(), &second), 0);
  Holder run(first->directory(), LockMode::kExclusive);
  ASSERT_EQ(run.outcome(), LockOutcome::kLocked);
  EXPECT_EQ(TryOnce(second->directory(), LockMode::kExclusive),
            LockOutcome::kLocked);
}

TEST(DataDirectoryWin32, NamesThatAreNoDirectory) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<DataDirectory> data;
  EXPECT_EQ(DataDirectory::Open((dir.path() / "missing").string(), &data),
            ENOENT);
  { std::FILE* f = std::fopen((dir.path() / "file").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f); }
  EXPECT_EQ(DataDirectory::Open((dir.path() / "file").string(), &data),
            ENOTDIR);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace platform
