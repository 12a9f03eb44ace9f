// Index builds that cannot put a new file in place: the index file itself
// is rewritten with its header block kept until the new index is complete,
// so that a failure or a kill at any write leaves a header that still names
// the key; and a new file that cannot take the name is copied in place
// without leaving a temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tables/file_replace.h"
#include "tables/index.h"
#include "tables/index_format.h"
#include "testing/files.h"
#include "testing/index_test_util.h"

namespace tables {
namespace {

using testing_support::AccountKey;
using testing_support::Bytes;
using testing_support::ExpectedOrder;
using testing_support::FileExists;
using testing_support::IndexTest;
using testing_support::ReadFileBytes;
using testing_support::RecordsOf;
using testing_support::WriteFileBytes;

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class IndexInPlaceTest : public IndexTest {
 protected:
  // A table of 3,000 keys and its index as a fresh build writes it; then
  // that index grown by stale blocks, with a second hard link, which keeps
  // the build in place.
  void SetUp() override {
    IndexTest::SetUp();
    for (std::uint32_t i = 0; i < 3000; ++i) keys_.push_back(AccountKey(7, i, 900));
    MakeKeyTable(keys_, 6);
    ASSERT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
              kOk);
    fresh_ = ReadFileBytes(dir_.Path("KEYS.NDX"));
    ASSERT_GT(fresh_.size(), 4 * kIndexBlockSize);
    old_ = fresh_;
    old_.resize(fresh_.size() + 10 * kIndexBlockSize, 0xEE);
    // A stale copy of a node where the new tree's first blocks go.
    std::copy(fresh_.end() - kIndexBlockSize, fresh_.end(),
              old_.begin() + kIndexBlockSize);
    ASSERT_TRUE(WriteFileBytes(dir_.Path("KEYS.NDX"), old_));
    std::filesystem::create_hard_link(dir_.Path("KEYS.NDX"),
                                      dir_.Path("LINK.NDX"));
    inode_ = InodeOf(dir_.Path("KEYS.NDX"));
  }

  std::vector<std::string> keys_;
  Bytes fresh_;
  Bytes old_;
  ino_t inode_ = 0;
};

TEST_F(IndexInPlaceTest, RebuildWritesTheHeaderLastAndEndsAsAFreshBuild) {
  env_.ClearLog();
  ASSERT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
  EXPECT_EQ(InodeOf(dir_.Path("KEYS.NDX")), inode_);
  EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), fresh_);
  std::vector<std::uint64_t> offsets;
  for (const auto& w : env_.write_log()) {
    if (w.file == "KEYS.NDX") offsets.push_back(w.offset);
  }
  ASSERT_GE(offsets.size(), 2u);
  EXPECT_EQ(offsets.back(), 0u);
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
    EXPECT_GE(offsets[i], kIndexBlockSize) << "write " << i;
  }
  EXPECT_FALSE(AnyRunFileLeft());
}

TEST_F(IndexInPlaceTest, AFailureAtAnyWriteLeavesAHeaderThatNamesTheKey) {
  env_.ClearLog();
  ASSERT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
  const long writes = static_cast<long>(env_.write_log().size());
  const Bytes old_header(old_.begin(), old_.begin() + kIndexBlockSize);
  for (long nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(WriteFileBytes(dir_.Path("KEYS.NDX"), old_));
    env_.ClearLog();
    env_.FailWrite(static_cast<int>(nth), ResultFromErrno(EIO));
    EXPECT_NE(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
    env_.ClearFaults();
    const Bytes left = ReadFileBytes(dir_.Path("KEYS.NDX"));
    ASSERT_GE(left.size(), kIndexBlockSize);
    // The header of the old index (the one that failed was the new one's).
    EXPECT_EQ(Bytes(left.begin(), left.begin() + kIndexBlockSize), old_header);
    // The next rebuild finds its key there.
    ASSERT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
    EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), fresh_);
  }
}

// A host where no new file can take a name: a rename of a file bound onto
// the name, or in a directory that keeps its names.
class NoRenameEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  ResultCode RenameFile(std::string_view, std::string_view) override {
    return ResultFromErrno(EBUSY);
  }
};

TEST_F(IndexTest, ANewIndexThatCannotTakeItsNameIsWrittenInPlace) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 2000; ++i) keys.push_back(AccountKey(3, i, 500));
  MakeKeyTable(keys, 6);
  ASSERT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false), kOk);
  const Bytes fresh = ReadFileBytes(dir_.Path("KEYS.NDX"));
  ASSERT_EQ(CloseTable(&table_), kOk);

  NoRenameEnv env(&env_);
  ASSERT_EQ(OpenTable("KEYS.DBF", 0, &table_, &env), kOk);
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over an older index" : "where none stood");
    if (existed) {
      Bytes longer(fresh.size() + 3 * kIndexBlockSize, 0xEE);
      std::copy(fresh.begin(), fresh.begin() + kIndexBlockSize, longer.begin());
      ASSERT_TRUE(WriteFileBytes(dir_.Path("KEYS.NDX"), longer));
      EXPECT_EQ(Reindex(table_, "KEYS.NDX", WorkArea(), 50), kOk);
    } else {
      std::filesystem::remove(dir_.Path("KEYS.NDX"));
      EXPECT_EQ(CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
                kOk);
    }
    EXPECT_EQ(ReadFileBytes(dir_.Path("KEYS.NDX")), fresh);
    EXPECT_FALSE(FileExists(dir_.Path(TemporaryNameFor("KEYS.NDX"))));
    EXPECT_FALSE(AnyRunFileLeft());
  }
}

}  // namespace
}  // namespace tables
