// An index built here, read by an independent dBASE index reader (the Perl
// module XBase::Index), must give every record number in key order.
//
// That reader takes an inner node of count 0 (one child pointer) as empty,
// so the table size is one where every inner node holds a key: 300 records
// with 31 keys per block make ten leaves under a root of count 9.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tables/index.h"
#include "testing/index_test_util.h"
#include "testing/run_command.h"

namespace tables {
namespace {

using testing_support::AccountKey;
using testing_support::RunCommand;
using testing_support::ExpectedOrder;
using testing_support::IndexTest;
using testing_support::IndexView;

bool PerlReaderPresent() {
  return RunCommand("perl -MXBase::Index -e 1 >/dev/null 2>&1").ok();
}

// Runs the reader over `ndx` and gives the record numbers it returned.
std::vector<std::uint32_t> ReadWithPerl(const std::string& ndx) {
  {
    std::ofstream script("read_ndx.pl");
    script << "use strict; use XBase::Index;\n"
              "my $index = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr;\n"
              "$index->prepare_select;\n"
              "while (my ($key, $record) = $index->fetch) { print \"$record\\n\"; }\n";
  }
  const auto [exit_code, output] =
      RunCommand("perl read_ndx.pl '" + ndx + "' 2> read_ndx.err");
  EXPECT_EQ(exit_code, 0) << std::ifstream("read_ndx.err").rdbuf();
  std::vector<std::uint32_t> records;
  std::istringstream out(output);
  std::uint32_t r;
  while (out >> r) records.push_back(r);
  return records;
}

TEST_F(IndexTest, PerlXBaseIndexReadsEveryRecordInKeyOrder) {
  if (!PerlReaderPresent()) GTEST_SKIP() << "perl with XBase::Index not installed";
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 300; ++i) keys.push_back(AccountKey(11, i, 120));
  MakeKeyTable(keys, 6);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  IndexView view = CheckedIndex();
  ASSERT_EQ(view.inner_levels, 1);
  EXPECT_EQ(ReadWithPerl(dir_.Path("KEYS.NDX")), ExpectedOrder(keys));
}

TEST_F(IndexTest, PerlXBaseIndexReadsThreeByteKeysOverTwoLevels) {
  if (!PerlReaderPresent()) GTEST_SKIP() << "perl with XBase::Index not installed";
  // 38 keys per block: 1,600 records make 43 leaves, two level-1 nodes
  // (count 38 and count 3) and a root of count 1.
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 1600; ++i) keys.push_back(AccountKey(12, i, 500).substr(3));
  MakeKeyTable(keys, 3);
  ASSERT_EQ(tables::CreateIndex(table_, "KEYS.NDX", "KEY", WorkArea(), 50, false),
            tables::kOk);
  IndexView view = CheckedIndex();
  ASSERT_EQ(view.inner_levels, 2);
  EXPECT_EQ(ReadWithPerl(dir_.Path("KEYS.NDX")), ExpectedOrder(keys));
}

}  // namespace
}  // namespace tables
