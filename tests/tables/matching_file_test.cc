// The stand-in that writes only where bytes change: writes equal to the old
// file's go nowhere; the first that differs, reaches past the old end, or
// meets an unreadable old file opens the destination, told how far the
// equal writes reached, and everything from then on goes there.

#include "tables/matching_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace tables {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file over a byte vector whose reads can be made to fail.
class VectorFile : public File {
 public:
  explicit VectorFile(Bytes bytes = {}) : bytes_(std::move(bytes)) {}

  ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                    std::size_t* bytes_read) override {
    ++reads_;
    *bytes_read = 0;
    if (fail_reads_) return ResultFromErrno(EIO);
    if (offset >= bytes_.size()) return kOk;
    const std::size_t n =
        std::min<std::size_t>(dst.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n,
                dst.begin());
    *bytes_read = n;
    return kOk;
  }
  ResultCode WriteAt(std::uint64_t offset,
                     std::span<const std::uint8_t> src) override {
    ++writes_;
    if (bytes_.size() < offset + src.size()) bytes_.resize(offset + src.size());
    std::copy(src.begin(), src.end(),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return kOk;
  }
  ResultCode Close() override { return kOk; }
  ResultCode Size(std::uint64_t* size) override {
    *size = bytes_.size();
    return kOk;
  }
  ResultCode Sync() override {
    ++syncs_;
    return kOk;
  }
  ResultCode SetAccess(std::uint32_t, std::uint32_t, std::uint32_t) override {
    return kOk;
  }

  Bytes bytes_;
  bool fail_reads_ = false;
  int reads_ = 0, writes_ = 0, syncs_ = 0;
};

// 3 pieces of kMatchReadBytes and a little more, every byte different from
// its neighbours.
Bytes OldBytes() {
  Bytes b(3 * kMatchReadBytes + 100);
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  }
  return b;
}

struct Write {
  std::uint64_t offset;
  std::size_t size;
  // The byte at this position within the write is changed; npos: none.
  std::size_t changed = static_cast<std::size_t>(-1);
};

struct MatchCase {
  const char* name;
  std::vector<Write> writes;
  bool fail_reads;
  // -1: the destination is never opened; else the write that opens it and
  // the reached() its opener is told.
  int opening_write;
  std::uint64_t reached_at_opening;
};

class MatchingFileTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchingFileTest, OpensTheDestinationAtTheFirstDifference) {
  const MatchCase& c = GetParam();
  const Bytes old_bytes = OldBytes();
  VectorFile old(old_bytes);
  old.fail_reads_ = c.fail_reads;
  VectorFile destination;
  int openings = 0;
  std::uint64_t told = 0;
  int write_index = 0, opened_at = -1;
  MatchingFile file(&old, old_bytes.size(),
                    [&](std::uint64_t reached, File** out) {
                      ++openings;
                      told = reached;
                      opened_at = write_index;
                      *out = &destination;
                      return kOk;
                    });
  Bytes expected_destination;
  for (const Write& w : c.writes) {
    Bytes data(w.size, 0x11);
    for (std::size_t i = 0; i < w.size; ++i) {
      if (w.offset + i < old_bytes.size()) data[i] = old_bytes[w.offset + i];
    }
    if (w.changed < w.size) data[w.changed] ^= 0xFF;
    ASSERT_EQ(file.WriteAt(w.offset, data), kOk);
    if (opened_at >= 0) {
      if (expected_destination.size() < w.offset + w.size) {
        expected_destination.resize(w.offset + w.size);
      }
      std::copy(data.begin(), data.end(),
                expected_destination.begin() +
                    static_cast<std::ptrdiff_t>(w.offset));
    }
    ++write_index;
  }
  EXPECT_EQ(file.Sync(), kOk);
  if (c.opening_write < 0) {
    EXPECT_EQ(openings, 0);
    EXPECT_TRUE(file.matching());
    EXPECT_EQ(destination.writes_ + destination.syncs_, 0);
    EXPECT_TRUE(file.MatchesWhole(old_bytes.size()));
  } else {
    EXPECT_EQ(openings, 1);
    EXPECT_EQ(opened_at, c.opening_write);
    EXPECT_EQ(told, c.reached_at_opening);
    EXPECT_FALSE(file.matching());
    EXPECT_FALSE(file.MatchesWhole(old_bytes.size()));
    // Every write from the opening one on, the equal ones too, and the
    // flush, went to the destination.
    EXPECT_EQ(destination.bytes_, expected_destination);
    EXPECT_EQ(destination.syncs_, 1);
  }
  EXPECT_EQ(old.writes_, 0);
}

constexpr std::uint64_t kPiece = kMatchReadBytes;
constexpr std::uint64_t kEnd = 3 * kMatchReadBytes + 100;

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchingFileTest,
    ::testing::Values(
        // Equal writes out of order that cover the file: nothing opened.
        MatchCase{"AllEqual",
                  {{kPiece, kEnd - kPiece}, {0, kPiece}}, false, -1, 0},
        MatchCase{"FirstWriteDiffers", {{0, 512, 3}, {512, 512}}, false, 0, 0},
        // Reached is the furthest end of the equal writes, not the last.
        MatchCase{"LaterWriteDiffers",
                  {{kPiece, 1000}, {0, 512}, {512, 512, 511}},
                  false, 2, kPiece + 1000},
        // A write longer than one read piece that differs in its last piece.
        MatchCase{"DifferenceInALaterPiece",
                  {{0, 512}, {512, 2 * kPiece + 10, 2 * kPiece + 5}},
                  false, 1, 512},
        MatchCase{"WritePastTheOldEnd", {{0, 512}, {kEnd - 10, 20}}, false, 1,
                  512},
        MatchCase{"WriteBeyondTheOldEnd", {{kEnd + 512, 512}}, false, 0, 0},
        MatchCase{"UnreadableOldFile", {{0, 512}}, true, 0, 0}),
    [](const ::testing::TestParamInfo<MatchCase>& p) { return p.param.name; });

TEST(MatchingFileLength, WholeOnlyForTheOldLengthReachedExactly) {
  const Bytes old_bytes = OldBytes();
  VectorFile old(old_bytes);
  MatchingFile file(&old, old_bytes.size(), [](std::uint64_t, File**) {
    ADD_FAILURE() << "nothing differs";
    return kOk;
  });
  const std::span<const std::uint8_t> all(old_bytes);
  ASSERT_EQ(file.WriteAt(0, all.first(kPiece)), kOk);
  EXPECT_EQ(file.reached(), kPiece);
  EXPECT_FALSE(file.MatchesWhole(old_bytes.size()));  // not all written
  EXPECT_FALSE(file.MatchesWhole(kPiece));            // the old file is longer
  ASSERT_EQ(file.WriteAt(kPiece, all.subspan(kPiece)), kOk);
  EXPECT_TRUE(file.MatchesWhole(old_bytes.size()));
}

TEST(MatchingFileOpening, AFailedOpeningIsGivenByEveryLaterCall) {
  const Bytes old_bytes = OldBytes();
  VectorFile old(old_bytes);
  int openings = 0;
  MatchingFile file(&old, old_bytes.size(), [&](std::uint64_t, File**) {
    ++openings;
    return ResultFromErrno(ENOSPC);
  });
  const Bytes different(512, 0xAB);
  EXPECT_EQ(file.WriteAt(0, different), ResultFromErrno(ENOSPC));
  const std::span<const std::uint8_t> all(old_bytes);
  EXPECT_EQ(file.WriteAt(512, all.subspan(512, 512)), ResultFromErrno(ENOSPC));
  EXPECT_EQ(file.Sync(), ResultFromErrno(ENOSPC));
  EXPECT_EQ(file.Diverge(), ResultFromErrno(ENOSPC));
  EXPECT_EQ(openings, 1);
  EXPECT_FALSE(file.matching());
  EXPECT_EQ(old.writes_, 0);
}

TEST(MatchingFileOpening, DivergeOpensAtTheReachedOffsetOnce) {
  const Bytes old_bytes = OldBytes();
  VectorFile old(old_bytes);
  VectorFile destination;
  std::vector<std::uint64_t> told;
  MatchingFile file(&old, old_bytes.size(),
                    [&](std::uint64_t reached, File** out) {
                      told.push_back(reached);
                      *out = &destination;
                      return kOk;
                    });
  ASSERT_EQ(file.WriteAt(0, std::span(old_bytes).first(700)), kOk);
  ASSERT_EQ(file.Diverge(), kOk);
  ASSERT_EQ(file.Diverge(), kOk);
  EXPECT_EQ(told, std::vector<std::uint64_t>{700});
  // The old file is not read once the destination is open.
  const int reads = old.reads_;
  ASSERT_EQ(file.WriteAt(700, std::span(old_bytes).subspan(700, 10)), kOk);
  EXPECT_EQ(old.reads_, reads);
  EXPECT_EQ(destination.writes_, 1);
}

}  // namespace
}  // namespace tables
