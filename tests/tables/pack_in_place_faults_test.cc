// A pack in place (a table of two hard links) on a disk that fails one
// write, one flush or one cut: whichever fails, the table afterwards is
// either as it was or on its way, and one clean opening and pack leave
// exactly the table a pack without the failure leaves, every live record
// once and in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FaultKind;
using tables::kOk;

constexpr int kRecordLength = 100;

// 60,000 records of 100 bytes (more than one batch of the journal), about
// one in three marked deleted, the rest numbered in order.
Bytes LargeTable(std::vector<Bytes>* live) {
  testing_support::DbfBuilder builder({{"SEQ", 'C', 10}, {"TEXT", 'C', 89}});
  std::mt19937 rng(77);
  for (int i = 0; i < 60000; ++i) {
    const bool deleted = rng() % 3 == 0;
    const std::string seq = std::to_string(1000000000 + i);
    builder.Add(deleted ? '*' : ' ', {seq, "text of " + seq});
  }
  const Bytes bytes = builder.FileBytes();
  const std::size_t h = testing_support::HeaderOf(bytes).header_length;
  for (int i = 0; i < 60000; ++i) {
    const auto at = static_cast<std::ptrdiff_t>(h + std::size_t{100} *
                                                        static_cast<std::size_t>(i));
    if (bytes[static_cast<std::size_t>(at)] != '*') {
      live->emplace_back(bytes.begin() + at, bytes.begin() + at + kRecordLength);
    }
  }
  return bytes;
}

std::vector<Bytes> Records(const Bytes& file) {
  const tables::format::TableHeader header = testing_support::HeaderOf(file);
  const std::size_t h = header.header_length;
  const std::uint32_t count = header.record_count;
  std::vector<Bytes> records;
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::size_t at = h + std::size_t{n} * kRecordLength;
    if (at + kRecordLength > file.size()) break;
    records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at) +
                             kRecordLength);
  }
  return records;
}

// Opens, packs and closes the table through `env`; the pack's result.
tables::ResultCode OpenPackClose(const std::string& path, tables::Env* env) {
  tables::TableHandle handle;
  tables::ResultCode rc = tables::OpenTable(path, 0, &handle, env);
  if (rc != kOk) return rc;
  rc = tables::PackTable(handle);
  const tables::ResultCode closed = tables::CloseTable(&handle);
  return rc != kOk ? rc : closed;
}

TEST(PackInPlaceFaultsTest, EachWriteFlushAndCutFailingOnceLosesNothing) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = (dir.path() / "T.DBF").string();
  const std::string other = (dir.path() / "OTHER.DBF").string();
  std::vector<Bytes> live;
  const Bytes original = LargeTable(&live);
  auto fresh = [&] {
    fs::remove(path);
    fs::remove(other);
    testing_support::WriteFileBytes(path, original);
    fs::create_hard_link(path, other);  // no new file can take the name
  };

  // The clean pack, counting what there is to fail.
  fresh();
  testing_support::TestEnv counter(tables::DefaultEnv());
  ASSERT_EQ(OpenPackClose(path, &counter), kOk);
  const Bytes expected = testing_support::ReadFileBytes(path);
  ASSERT_EQ(expected.size(), 65 + 32 + live.size() * kRecordLength + 1);
  ASSERT_EQ(Records(expected), live);
  ASSERT_EQ(fs::hard_link_count(path), 2u);

  for (FaultKind kind : {FaultKind::kWrite, FaultKind::kShortWrite,
                         FaultKind::kSync, FaultKind::kTruncate}) {
    const long total = counter.count(kind);
    ASSERT_GT(total, 0) << testing_support::FaultKindName(kind);
    for (long k = 1; k <= total; ++k) {
      fresh();
      testing_support::TestEnv env(tables::DefaultEnv());
      env.Arm(kind, k);
      const tables::ResultCode failed = OpenPackClose(path, &env);
      EXPECT_TRUE(env.fired());
      if (failed == kOk) {
        // A journal that found no room (a failed write or flush of its
        // start gives ENOSPC) is begun again with a smaller batch area.
        EXPECT_EQ(testing_support::ReadFileBytes(path), expected)
            << testing_support::FaultKindName(kind) << " " << k;
      }
      ASSERT_EQ(OpenPackClose(path, tables::DefaultEnv()), kOk)
          << testing_support::FaultKindName(kind) << " " << k;
      const Bytes after = testing_support::ReadFileBytes(path);
      ASSERT_EQ(after, expected)
          << testing_support::FaultKindName(kind) << " " << k << " of "
          << total << ": " << Records(after).size() << " records";
      EXPECT_EQ(testing_support::ReadFileBytes(other), after);
    }
  }
}

}  // namespace
