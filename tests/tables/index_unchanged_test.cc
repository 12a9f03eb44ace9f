// Rebuilds that would write what the index already holds: the file is left
// alone (no new file, write, flush or rename; the same inode). Rebuilds over
// an index that differs somewhere end with the bytes of a fresh build, by a
// new file or in place, and a failure at any write leaves the old index
// whole.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tables/file_replace.h"
#include "tables/index.h"
#include "tables/index_format.h"
#include "testing/files.h"
#include "testing/index_test_util.h"
#include "testing/test_env.h"

namespace tables {
namespace {

using testing_support::AccountKey;
using testing_support::Bytes;
using testing_support::ChangeCounts;
using testing_support::FileExists;
using testing_support::IndexTest;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

struct FileIdentity {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino,
          std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The index tests' directory, with the table opened through its TestEnv,
// whose change counts tell what index builds change.
class UnchangedIndexTest : public IndexTest {
 protected:
  void OpenCounted(const std::vector<std::string>& keys, std::size_t length,
                   char type = 'C') {
    MakeKeyTable(keys, length, type);
    table_.reset();
    ASSERT_EQ(OpenTable("KEYS.DBF", 0, &table_, &env_), kOk);
  }
  std::string Index() const { return dir_.Path("KEYS.NDX"); }
};

struct ShapeCase {
  const char* name;
  std::size_t records;
  std::size_t key_length;
  char type;
  bool unique;
  std::size_t batch_entries;  // 0: one batch
  bool lease;
};

class UnchangedShapeTest : public UnchangedIndexTest,
                           public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(UnchangedShapeTest, RebuildOfAnIdenticalIndexChangesNothing) {
  const ShapeCase& c = GetParam();
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < c.records; ++i) {
    if (c.type == 'N') {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%8d",
                    static_cast<int>((i * 7919) % 5000) - 2500);
      keys.push_back(digits);
    } else {
      std::string key = AccountKey(5, i, 900);
      key.resize(c.key_length, 'x');
      keys.push_back(key);
    }
  }
  OpenCounted(keys, c.key_length, c.type);
  IndexBuildOptions options;
  options.batch_entries = c.batch_entries;
  options.lease = c.lease;
  ASSERT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, c.unique,
                        options),
            kOk);
  const Bytes built = ReadFileBytes(Index());
  const FileIdentity identity = IdentityOf(Index());
  const std::vector<std::string> names = Names(dir_.path());
  env_.ClearChanges();

  for (int rebuild = 1; rebuild <= 2; ++rebuild) {
    SCOPED_TRACE(rebuild);
    ASSERT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50, options), kOk);
    ChangeCounts counts = env_.changes();
    // Run files of the sort are no file of the directory.
    counts.scratch_files = counts.scratch_writes = 0;
    EXPECT_EQ(counts, ChangeCounts{});
    EXPECT_EQ(ReadFileBytes(Index()), built);
    EXPECT_EQ(IdentityOf(Index()), identity);
    EXPECT_EQ(Names(dir_.path()), names);
  }
  if (c.batch_entries != 0) {
    EXPECT_GT(env_.changes().scratch_files, 0);  // run files were used
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, UnchangedShapeTest,
    ::testing::Values(
        ShapeCase{"NoRecords", 0, 6, 'C', false, 0, false},
        ShapeCase{"OneLeaf", 20, 6, 'C', false, 0, false},
        ShapeCase{"ThreeLevels", 3000, 6, 'C', false, 0, false},
        // More blocks than the tree writer's window holds.
        ShapeCase{"PastTheWriteWindow", 20000, 6, 'C', false, 0, false},
        ShapeCase{"RunFiles", 3000, 6, 'C', false, 100, false},
        ShapeCase{"LongKeys", 600, 40, 'C', false, 0, false},
        ShapeCase{"NumericKeys", 700, 8, 'N', false, 0, false},
        ShapeCase{"Unique", 500, 6, 'C', true, 0, false},
        ShapeCase{"Leased", 3000, 6, 'C', false, 0, true}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) { return p.param.name; });

// 20,000 six-character keys: 646 leaves, past the first window of 256 blocks.
class ChangedIndexTest : public UnchangedIndexTest {
 protected:
  void SetUp() override {
    UnchangedIndexTest::SetUp();
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < 20000; ++i) {
      keys.push_back(AccountKey(9, i, 5000));
    }
    OpenCounted(keys, 6);
    ASSERT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
              kOk);
    fresh_ = ReadFileBytes(Index());
    ASSERT_GT(fresh_.size(), 400 * kIndexBlockSize);
  }
  Bytes fresh_;
};

struct ChangeCase {
  const char* name;
  // Turns the fresh index into the old one.
  void (*change)(Bytes* index);
  // The change lies past the first window of blocks: a rewrite in place
  // leaves the first leaf unwritten.
  bool past_first_window;
};

void FlipByteAt(Bytes* index, std::size_t offset) { (*index)[offset] ^= 0x40; }

const ChangeCase kChanges[] = {
    {"FirstLeaf", [](Bytes* b) { FlipByteAt(b, kIndexBlockSize + 12); }, false},
    {"PastTheFirstWindow",
     [](Bytes* b) { FlipByteAt(b, 300 * kIndexBlockSize + 40); }, true},
    {"LastBlock", [](Bytes* b) { FlipByteAt(b, b->size() - 500); }, true},
    // A byte of the header's zero tail, which no reader looks at.
    {"HeaderOnly", [](Bytes* b) { FlipByteAt(b, 300); }, true},
    {"LongerFile",
     [](Bytes* b) { b->resize(b->size() + kIndexBlockSize, 0xEE); }, true},
    {"ShorterFile", [](Bytes* b) { b->resize(b->size() - kIndexBlockSize); },
     true},
};

class ChangedIndexCaseTest
    : public ChangedIndexTest,
      public ::testing::WithParamInterface<std::tuple<ChangeCase, bool>> {};

TEST_P(ChangedIndexCaseTest, RebuildEndsAsAFreshBuild) {
  const auto& [change, in_place] = GetParam();
  Bytes old = fresh_;
  change.change(&old);
  ASSERT_TRUE(WriteFileBytes(Index(), old));
  // A second hard link keeps the rebuild in place.
  if (in_place) {
    std::filesystem::create_hard_link(Index(), dir_.Path("LINK.NDX"));
  }
  const ino_t inode = IdentityOf(Index()).inode;
  env_.ClearChanges();
  env_.ClearLog();

  ASSERT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
  EXPECT_EQ(ReadFileBytes(Index()), fresh_);
  const ChangeCounts counts = env_.changes();
  EXPECT_EQ(counts.file_syncs, 1);
  EXPECT_FALSE(FileExists(dir_.Path(TemporaryNameFor("KEYS.NDX"))));
  if (in_place) {
    EXPECT_EQ(IdentityOf(Index()).inode, inode);
    EXPECT_EQ(counts.renames, 0);
    EXPECT_EQ(counts.creates, 0);
    bool first_leaf_written = false;
    for (const auto& w : env_.write_log()) {
      if (w.file == "KEYS.NDX" && w.offset <= kIndexBlockSize &&
          w.offset + w.bytes.size() > kIndexBlockSize) {
        first_leaf_written = true;
      }
    }
    EXPECT_EQ(first_leaf_written, !change.past_first_window);
    // The header, which names the key, is written last (an old file that
    // is only longer is cut, not written).
    if (!env_.write_log().empty()) {
      EXPECT_EQ(env_.write_log().back().offset, 0u);
    }
  } else {
    EXPECT_NE(IdentityOf(Index()).inode, inode);
    EXPECT_EQ(counts.creates, 1);
    EXPECT_EQ(counts.renames, 1);
    EXPECT_EQ(counts.directory_syncs, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedIndexCaseTest,
    ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ChangeCase, bool>>& p) {
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) ? "_InPlace" : "_NewFile");
    });

// The old index differs past the first window, so the new file starts as a
// copy of the blocks compared before: a failure at any write of the
// rebuild, the copy's included, leaves the old index as it was and no
// temporary file.
TEST_F(ChangedIndexTest, AFailureAtAnyWriteLeavesTheOldIndexWhole) {
  Bytes old = fresh_;
  FlipByteAt(&old, 300 * kIndexBlockSize + 40);
  ASSERT_TRUE(WriteFileBytes(Index(), old));
  env_.ClearChanges();
  ASSERT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
  const long writes = env_.changes().writes;
  ASSERT_GT(writes, 2);
  for (long nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(WriteFileBytes(Index(), old));
    env_.FailWrite(static_cast<int>(nth), ResultFromErrno(EIO));
    EXPECT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50),
              ResultFromErrno(EIO));
    env_.ClearFaults();
    EXPECT_EQ(ReadFileBytes(Index()), old);
    EXPECT_FALSE(FileExists(dir_.Path(TemporaryNameFor("KEYS.NDX"))));
  }
  ASSERT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
  EXPECT_EQ(ReadFileBytes(Index()), fresh_);
}

}  // namespace
}  // namespace tables
