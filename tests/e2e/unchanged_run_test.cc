// A run over a directory that a run has just left clean, on the same day,
// leaves every file as it was: the same inode, modification and change
// times (the directory's too), while its lines are those of the run before.
// Backup tools that go by modification time then copy nothing again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tables/host_features.h"
#include "testing/data_directory.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

UtilityRun RunIn(const fs::path& dir, const std::string& wrapper) {
  return RunUtility({.cwd = dir,
                     .args = {"-y"},
                     .limit = std::chrono::minutes(10),
                     .output = Output::kPipe,
                     .wrapper = ShellWrapper(wrapper + " "),
                     .error = ErrorOutput::kNull});
}

struct Identity {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const Identity&) const = default;
};

std::int64_t Nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Every entry of dir and dir itself (as "."), without following links.
void AddIdentities(const fs::path& dir, std::map<std::string, Identity>* out) {
  std::vector<fs::path> paths = {dir};
  for (const auto& entry : fs::directory_iterator(dir)) {
    paths.push_back(entry.path());
  }
  for (const fs::path& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    (*out)[path.string()] = {st.st_ino, st.st_size, Nanoseconds(st.st_mtim),
                             Nanoseconds(st.st_ctim)};
  }
}

enum class Place { kFresh, kPopulated, kLinked, kWriteSearchOnly };

class UnchangedRunTest : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.ok());
    fs::permissions(work_.path(), fs::perms::all);  // for another user's run
  }
  void TearDown() override {
    if (!restore_.empty()) RunCommand(restore_ + " 2>/dev/null");
  }
  TempDir work_;
  std::string restore_;
};

TEST_P(UnchangedRunTest, ASecondRunChangesNoFile) {
  const fs::path dir = work_.path() / "data";
  const fs::path elsewhere = work_.path() / "elsewhere";
  fs::create_directory(dir);
  fs::create_directory(elsewhere);
  std::string wrapper;
  if (GetParam() == Place::kFresh) {
    ASSERT_EQ(RunIn(dir, "").exit_code, 0);
  } else {
    // Tables with records marked deleted, which the next run packs.
    Populate(dir, 400);
  }
  if (GetParam() == Place::kLinked) {
    // A table and an index whose names are links to files elsewhere.
    for (const char* name : {"LEDGER.DBF", "LEGBYNUM.NDX"}) {
      fs::rename(dir / name, elsewhere / name);
      fs::create_symlink(fs::path("../elsewhere") / name, dir / name);
    }
  }
  if (GetParam() == Place::kWriteSearchOnly) {
    // No new file can be used where the directory cannot be read: the
    // runs work in place.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the files over";
    if (!tables::kHoldsSearchOnlyDirectories) {
      GTEST_SKIP() << "this build cannot hold a directory it may not read "
                      "(no O_PATH, no O_SEARCH)";
    }
    ASSERT_TRUE(RunCommand("chown -R 65534:65534 " + Quoted(dir) +
                           " && chmod 0300 " + Quoted(dir))
                    .ok());
    wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    restore_ = "chmod 0700 " + Quoted(dir);
  }
  const UtilityRun cleaning = RunIn(dir, wrapper);
  ASSERT_EQ(cleaning.exit_code, 0) << cleaning.out;
  ASSERT_NE(cleaning.out.find("Indexing File (LEGBYNUM.NDX) ... OK"),
            std::string::npos)
      << cleaning.out;

  std::map<std::string, Identity> before;
  AddIdentities(dir, &before);
  AddIdentities(elsewhere, &before);
  // Past the file system's clock step, so that any write would show in a
  // modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const UtilityRun second = RunIn(dir, wrapper);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, cleaning.out);
  std::map<std::string, Identity> after;
  AddIdentities(dir, &after);
  AddIdentities(elsewhere, &after);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [path, identity] : before) {
    EXPECT_TRUE(after.count(path) == 1 && after[path] == identity) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnchangedRunTest,
    ::testing::Values(Place::kFresh, Place::kPopulated, Place::kLinked,
                      Place::kWriteSearchOnly),
    [](const ::testing::TestParamInfo<Place>& p) {
      switch (p.param) {
        case Place::kFresh: return std::string("Fresh");
        case Place::kPopulated: return std::string("Populated");
        case Place::kLinked: return std::string("Linked");
        case Place::kWriteSearchOnly: return std::string("WriteSearchOnly");
      }
      return std::string("Unknown");
    });

}  // namespace
}  // namespace testing_support
