// Fixtures shared by the index tests: a test directory that is also the
// current directory (run files are made there), tables written straight to
// disk, and the key order worked out independently of the index builder.

#ifndef ACCTSETUP_TESTING_INDEX_TEST_UTIL_H_
#define ACCTSETUP_TESTING_INDEX_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tables/index.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/tree_checker.h"

namespace testing_support {

// Six-digit account numbers, with repeats, for record i (0-based).
inline std::string AccountKey(std::uint32_t seed, std::uint32_t i,
                              std::uint32_t distinct) {
  std::uint64_t x = (static_cast<std::uint64_t>(i) + 1) * 2654435761u + seed;
  x ^= x >> 13;
  x *= 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  std::uint32_t v = static_cast<std::uint32_t>(x % distinct);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06u", v % 1000000u);
  return buf;
}

// Record numbers of `keys` (key of record i + 1 at i) in key order:
// signed bytes, ties by record number.
inline std::vector<std::uint32_t> ExpectedOrder(
    const std::vector<std::string>& keys) {
  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) order[i] = i + 1;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     const std::string& x = keys[a - 1];
                     const std::string& y = keys[b - 1];
                     for (std::size_t i = 0; i < x.size(); ++i) {
                       auto cx = static_cast<signed char>(x[i]);
                       auto cy = static_cast<signed char>(y[i]);
                       if (cx != cy) return cx < cy;
                     }
                     return false;
                   });
  return order;
}

inline std::vector<std::uint32_t> RecordsOf(const IndexView& view) {
  std::vector<std::uint32_t> r;
  for (const IndexEntryView& e : view.entries) r.push_back(e.record);
  return r;
}

// Each test runs in a fresh directory that is the current directory for
// its length, so index and run files land there and nowhere else.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Writes a one-field table KEYS.DBF (field KEY, C, key length) holding
  // these keys and opens it.
  void MakeKeyTable(const std::vector<std::string>& keys, std::size_t length,
                    char type = 'C', std::vector<char> flags = {}) {
    DbfBuilder table({{"KEY", type, static_cast<int>(length)}});
    for (std::size_t i = 0; i < keys.size(); ++i) {
      table.Add(i < flags.size() ? flags[i] : ' ', {keys[i]});
    }
    ASSERT_TRUE(table.WriteTo(dir_.Path("KEYS.DBF")));
    ASSERT_EQ(tables::OpenTable("KEYS.DBF", 0, &table_, &env_), tables::kOk);
  }

  // Reads and checks KEYS.NDX over the open table; fails the test on a
  // broken rule.
  IndexView CheckedIndex(const std::string& name = "KEYS.NDX") {
    IndexView view;
    std::string error =
        CheckIndexFile(ReadFileBytes(dir_.Path(name)), table_->RecordCount(), &view);
    EXPECT_EQ(error, "");
    return view;
  }

  // True when the directory holds anything but tables and indexes: a run
  // file or a temporary file left by a build.
  bool AnyRunFileLeft() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string ext = e.path().extension().string();
      if (ext != ".DBF" && ext != ".NDX") return true;
    }
    return false;
  }

  tables::ExpressionWorkArea WorkArea() { return work_area_; }

  TempDir dir_{TempDir::kEnter};
  TestEnv env_;
  tables::TableHandle table_;
  std::vector<std::uint8_t> work_area_ =
      std::vector<std::uint8_t>(50 * tables::kExpressionSlotBytes);
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_INDEX_TEST_UTIL_H_
