// PackTable against the record-at-a-time loop it replaces, followed by the
// one cut the pack adds (a pack that removed records ends the file right
// after the last record with one end byte): over thousands of random
// tables, every byte of the file afterwards is the same, whether the pack
// writes a new file or works in place.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tables/env.h"
#include "tables/file_replace.h"
#include "tables/memory_env.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::Bytes;
using tables::kOk;

// Reads record 1, 2, ... up to the count taken at the start; a record
// marked deleted is removed and, when the removal succeeds, the same number
// is read again.
void RemoveByRecord(const tables::TableHandle& handle) {
  std::vector<std::uint8_t> buffer(handle->RecordLength());
  const tables::RecordNumber bound = handle->RecordCount();
  tables::DeletionFlag flag = 0;
  for (tables::RecordNumber n = 1; n <= bound; ++n) {
    if (tables::ReadRecord(handle, n, buffer, &flag) == kOk && flag == 1 &&
        tables::RemoveRecord(handle, n) == kOk) {
      --n;
    }
  }
}

// A table file of `count` records promised, `whole` of them in the file,
// then `tail` bytes: fields of record length R from one or two C fields.
struct TableSpec {
  int record_length = 2;
  std::uint32_t count = 0;
  std::uint32_t whole = 0;
  std::vector<std::uint8_t> flags;  // first byte of each whole record
  Bytes tail;                       // bytes after the whole records
};

Bytes BuildTable(const TableSpec& layout, std::mt19937& rng) {
  const int data = layout.record_length - 1;
  std::vector<testing_support::DbfField> fields;
  if (data <= 254) {
    fields = {{"F0", 'C', data}};
  } else {
    fields = {{"F0", 'C', 254}, {"F1", 'C', data - 254}};
  }
  Bytes b = testing_support::DbfBuilder(fields).HeaderBytes(layout.count);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::uint32_t i = 0; i < layout.whole; ++i) {
    b.push_back(layout.flags[i]);
    for (int j = 1; j < layout.record_length; ++j) {
      b.push_back(static_cast<std::uint8_t>(byte(rng)));
    }
  }
  b.insert(b.end(), layout.tail.begin(), layout.tail.end());
  return b;
}

// A table of whole records with these first bytes and `end_bytes` 0x1A
// after them, its other bytes drawn from `seed`.
Bytes SmallTable(int record_length, const std::string& flags,
                 std::size_t end_bytes, unsigned seed) {
  TableSpec layout;
  layout.record_length = record_length;
  layout.whole = layout.count = static_cast<std::uint32_t>(flags.size());
  for (char f : flags) layout.flags.push_back(static_cast<std::uint8_t>(f));
  layout.tail.assign(end_bytes, 0x1A);
  std::mt19937 rng(seed);
  return BuildTable(layout, rng);
}

TableSpec RandomSpec(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  TableSpec layout;
  // Short records come often: their end bytes run past the record.
  layout.record_length = pick(0, 3) == 0 ? pick(2, 6) : pick(2, 300);
  layout.whole = static_cast<std::uint32_t>(pick(0, 3) == 0 ? pick(0, 3)
                                                          : pick(0, 40));
  const int shape = pick(0, 9);
  for (std::uint32_t i = 0; i < layout.whole; ++i) {
    std::uint8_t flag = ' ';
    switch (shape) {
      case 0:  // none deleted
        break;
      case 1:  // all deleted
        flag = '*';
        break;
      case 2:  // only the last deleted
        flag = i + 1 == layout.whole ? '*' : ' ';
        break;
      case 3:  // runs of deleted records
        flag = (i / 3) % 2 == 1 ? '*' : ' ';
        break;
      case 4:  // other first bytes among them
        flag = std::array<std::uint8_t, 4>{' ', '*', 0x00, 'A'}[static_cast<std::size_t>(pick(0, 3))];
        break;
      default:
        flag = pick(0, 2) == 0 ? '*' : ' ';
    }
    layout.flags.push_back(flag);
  }
  layout.count = layout.whole;
  if (pick(0, 5) == 0) {
    // The count promises more than the file holds; maybe part of a record.
    layout.count = layout.whole + static_cast<std::uint32_t>(pick(1, 5));
    const int partial = pick(0, layout.record_length - 1);
    for (int i = 0; i < partial; ++i) {
      layout.tail.push_back(static_cast<std::uint8_t>(pick(0, 255)));
    }
  } else {
    // Whatever follows the records: end bytes, fewer, more, other bytes.
    const int tail = pick(0, 12);
    for (int i = 0; i < tail; ++i) {
      layout.tail.push_back(pick(0, 2) == 0
                              ? static_cast<std::uint8_t>(pick(0, 255))
                              : std::uint8_t{0x1A});
    }
  }
  return layout;
}

enum class Way { kLoop, kNewFile, kInPlace };

// The file's bytes after opening it, packing it one way, and closing it.
Bytes PackedBytes(const std::filesystem::path& dir, const Bytes& file,
                  Way way) {
  const std::filesystem::path path = dir / "T.DBF";
  const std::filesystem::path link = dir / "T2.DBF";
  std::filesystem::remove(path);
  std::filesystem::remove(link);
  testing_support::WriteFileBytes(path.string(), file);
  // A second hard link makes a new file unusable: the work is in place.
  if (way == Way::kInPlace) std::filesystem::create_hard_link(path, link);
  tables::TableHandle handle;
  EXPECT_EQ(tables::OpenTable(path.string(), 0, &handle), kOk);
  if (handle == nullptr) return {};
  const std::uint32_t count_before = handle->RecordCount();
  const std::uint64_t end_of_records =
      handle->HeaderLength() +
      std::uint64_t{handle->RecordLength()} * count_before;
  if (way == Way::kLoop) {
    RemoveByRecord(handle);
  } else {
    EXPECT_EQ(tables::PackTable(handle), kOk);
  }
  const std::uint32_t count_after = handle->RecordCount();
  const std::uint64_t end_of_kept =
      handle->HeaderLength() +
      std::uint64_t{handle->RecordLength()} * count_after;
  EXPECT_EQ(tables::CloseTable(&handle), kOk);
  EXPECT_FALSE(std::filesystem::exists(
      tables::TemporaryNameFor(path.string())));
  Bytes bytes = testing_support::ReadFileBytes(path.string());
  if (way == Way::kLoop && count_after < count_before) {
    // Records went: the file ends after the last of them, with one end byte.
    EXPECT_LE(end_of_kept, end_of_records);
    bytes.resize(end_of_kept);
    bytes.push_back(0x1A);
  }
  return bytes;
}

TEST(PackTableTest, SameBytesAsTheRecordLoopOverRandomTables) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(20261223);
  for (int i = 0; i < 3000; ++i) {
    const TableSpec layout = RandomSpec(rng);
    std::mt19937 fill(static_cast<unsigned>(i));
    const Bytes file = BuildTable(layout, fill);
    const Bytes expected = PackedBytes(dir.path(), file, Way::kLoop);
    const Way way = i % 2 == 0 ? Way::kNewFile : Way::kInPlace;
    ASSERT_EQ(PackedBytes(dir.path(), file, way), expected)
        << "case " << i << ": record length " << layout.record_length
        << ", count " << layout.count << ", whole records " << layout.whole
        << ", tail " << layout.tail.size()
        << (way == Way::kNewFile ? ", new file" : ", in place");
  }
}

// Worked cases whose bytes are easy to follow by hand.
struct WorkedCase {
  const char* name;
  int record_length;
  std::string flags;  // one character per record
  std::size_t tail;   // 0x1A bytes after the records
};

class PackWorkedTest : public testing::TestWithParam<WorkedCase> {};

TEST_P(PackWorkedTest, MatchesTheLoop) {
  const WorkedCase& c = GetParam();
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes file = SmallTable(c.record_length, c.flags, c.tail, 7);
  const Bytes expected = PackedBytes(dir.path(), file, Way::kLoop);
  EXPECT_EQ(PackedBytes(dir.path(), file, Way::kNewFile), expected);
  EXPECT_EQ(PackedBytes(dir.path(), file, Way::kInPlace), expected);
  // Every case removes records: the file ends after the kept ones with one
  // end byte.
  const std::size_t kept = static_cast<std::size_t>(
      std::count_if(c.flags.begin(), c.flags.end(),
                    [](char f) { return f != '*'; }));
  const std::size_t header = 65 + (c.record_length > 255 ? 32 : 0);
  EXPECT_EQ(expected.size(),
            header + kept * static_cast<std::size_t>(c.record_length) + 1);
  EXPECT_EQ(expected.back(), 0x1A);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PackWorkedTest,
    testing::Values(WorkedCase{"Second_and_third_deleted", 34, " ** ", 5},
                    WorkedCase{"All_deleted", 34, "****", 5},
                    WorkedCase{"Last_deleted", 34, "  *", 5},
                    WorkedCase{"Last_two_deleted", 34, "  **", 5},
                    WorkedCase{"First_deleted_no_end_bytes", 34, "*  ", 0},
                    WorkedCase{"Two_byte_records", 2, " * * ", 5},
                    WorkedCase{"Two_byte_records_no_end_bytes", 2, "** ", 0},
                    WorkedCase{"Four_byte_records_last_deleted", 4, " **", 1},
                    WorkedCase{"Other_first_bytes", 10, "A*\x1a*", 5}),
    [](const testing::TestParamInfo<WorkedCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(PackTableTest, FiveRecordsWithTheSecondAndThirdDeleted) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes file = SmallTable(34, " **  ", 5, 3);
  const Bytes packed = PackedBytes(dir.path(), file, Way::kNewFile);
  const std::size_t h = 65, r = 34;
  auto record = [&](const Bytes& b, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(h + (n - 1) * r),
                 b.begin() + static_cast<long>(h + n * r));
  };
  // The header, the three kept records, one end byte; nothing of the
  // removed records stays.
  ASSERT_EQ(packed.size(), h + 3 * r + 1);
  EXPECT_EQ(testing_support::HeaderOf(packed).record_count, 3u);
  EXPECT_TRUE(std::equal(packed.begin() + 8, packed.begin() + h,
                         file.begin() + 8));
  EXPECT_EQ(record(packed, 1), record(file, 1));
  EXPECT_EQ(record(packed, 2), record(file, 4));
  EXPECT_EQ(record(packed, 3), record(file, 5));
  EXPECT_EQ(packed.back(), 0x1A);
}

TEST(PackTableTest, AHugeCountIsPackedInTimeOfTheFile) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  TableSpec layout;
  layout.record_length = 20;
  layout.whole = 6;
  layout.count = UINT32_MAX;
  layout.flags = {' ', '*', ' ', '*', '*', ' '};
  std::mt19937 rng(5);
  const Bytes file = BuildTable(layout, rng);
  // The loop would take 2^32 reads; the one pass takes one per block.
  const Bytes packed = PackedBytes(dir.path(), file, Way::kNewFile);
  ASSERT_EQ(packed.size(), file.size());
  EXPECT_EQ(testing_support::HeaderOf(packed).record_count, UINT32_MAX);
  // Each removal moved the rest forward and failed at the file's end: a
  // deleted record's place took its unexamined successor.
  const std::size_t h = 65, r = 20;
  auto record = [&](const Bytes& b, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(h + (n - 1) * r),
                 b.begin() + static_cast<long>(h + n * r));
  };
  EXPECT_EQ(record(packed, 1), record(file, 1));
  EXPECT_EQ(record(packed, 2), record(file, 3));
  EXPECT_EQ(record(packed, 3), record(file, 5));
  EXPECT_EQ(record(packed, 4), record(file, 6));
  EXPECT_EQ(record(packed, 5), record(file, 6));
  EXPECT_EQ(record(packed, 6), record(file, 6));
}

// Permission bits and inode numbers: POSIX hosts only.
#if !defined(_WIN32)
TEST(PackTableTest, TheNewFileKeepsTheOldPermissionsAndTheHandleGoesOn) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path path = dir.path() / "T.DBF";
  testing_support::WriteFileBytes(path.string(), SmallTable(10, "*  ", 5, 9));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  tables::TableHandle handle;
  ASSERT_EQ(tables::OpenTable(path.string(), 0, &handle), kOk);
  ASSERT_EQ(tables::PackTable(handle), kOk);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(handle->RecordCount(), 2u);
  // The handle reads and appends through the new file.
  std::vector<std::uint8_t> buffer(10);
  tables::DeletionFlag flag = -1;
  EXPECT_EQ(tables::ReadRecord(handle, 2, buffer, &flag), kOk);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(tables::AppendRecord(handle, buffer), kOk);
  EXPECT_EQ(tables::CloseTable(&handle), kOk);
  const Bytes bytes = testing_support::ReadFileBytes(path.string());
  EXPECT_EQ(testing_support::HeaderOf(bytes).record_count, 3u);
}

TEST(PackTableTest, ATableWithNothingDeletedIsNotRewritten) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path path = dir.path() / "T.DBF";
  testing_support::WriteFileBytes(path.string(), SmallTable(10, " x ", 0, 11));
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  tables::TableHandle handle;
  ASSERT_EQ(tables::OpenTable(path.string(), 0, &handle), kOk);
  EXPECT_EQ(tables::PackTable(handle), kOk);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(tables::CloseTable(&handle), kOk);
}
#endif  // !defined(_WIN32)

// Over an Env that notes what a pack hands it: the write-behind hints of
// its new file, with the bytes written when each came, and the old file
// let go of once the new one has the name.
class HandOffEnv final : public tables::EnvWrapper {
 public:
  struct Hint {
    std::uint64_t offset = 0, length = 0, written = 0;
  };
  explicit HandOffEnv(tables::Env* target) : EnvWrapper(target) {}

  tables::ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                                   std::unique_ptr<tables::File>* file) override {
    const tables::ResultCode r = EnvWrapper::CreateNewFile(name, mode, file);
    if (r == kOk) *file = std::make_unique<HintedFile>(std::move(*file), this);
    return r;
  }
  void CloseReplaced(std::unique_ptr<tables::File> file) override {
    replaced.push_back(std::move(file));
  }

  // WriteBehind's ranges, and AwaitWriteBehind's.
  std::vector<Hint> hints;
  std::vector<Hint> waits;
  std::vector<std::unique_ptr<tables::File>> replaced;

 private:
  class HintedFile final : public tables::FileWrapper {
   public:
    HintedFile(std::unique_ptr<tables::File> target, HandOffEnv* env)
        : FileWrapper(std::move(target)), env_(env) {}
    tables::ResultCode WriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> src) override {
      written_ = std::max<std::uint64_t>(written_, offset + src.size());
      return FileWrapper::WriteAt(offset, src);
    }
    void WriteBehind(std::uint64_t offset, std::uint64_t length) override {
      env_->hints.push_back({offset, length, written_});
      FileWrapper::WriteBehind(offset, length);
    }
    void AwaitWriteBehind(std::uint64_t offset, std::uint64_t length) override {
      env_->waits.push_back({offset, length, written_});
      FileWrapper::AwaitWriteBehind(offset, length);
    }

   private:
    HandOffEnv* env_;
    std::uint64_t written_ = 0;
  };
};

// A pack into a new file hands the disk what it wrote up to 4 MiB behind
// the bytes it has written, and waits for what it wrote up to 64 MiB
// behind, each front to back without a gap and the waits only for bytes
// handed over, so that the disk has many bytes at work and a fast disk is
// never waited for; the old file goes to the Env to close, still
// holding the old table, and the handle goes on with the packed one.
TEST(PackTableTest, HintsLagTheWritesAndTheOldFileGoesToTheEnv) {
  constexpr std::uint64_t kStart = std::uint64_t{4} << 20;
  constexpr std::uint64_t kLag = std::uint64_t{64} << 20;
  constexpr int kRecordLength = 250;
  constexpr std::uint32_t kRecords = 300000;  // 75 MB, every 20th deleted
  Bytes file =
      testing_support::DbfBuilder({{"F0", 'C', kRecordLength - 1}})
          .HeaderBytes(kRecords);
  const std::size_t header = file.size();
  file.resize(header + std::size_t{kRecordLength} * kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    std::uint8_t* record = file.data() + header + std::size_t{kRecordLength} * i;
    record[0] = i % 20 == 7 ? '*' : ' ';
    std::fill(record + 1, record + kRecordLength,
              static_cast<std::uint8_t>('A' + i % 26));
  }
  file.push_back(0x1A);
  tables::MemoryEnv memory;
  memory.SetFile("T.DBF", file);
  HandOffEnv env(&memory);
  tables::TableHandle handle;
  ASSERT_EQ(tables::OpenTable("T.DBF", 0, &handle, &env), kOk);
  ASSERT_EQ(tables::PackTable(handle), kOk);
  const std::uint64_t kept = kRecords - kRecords / 20;
  EXPECT_EQ(handle->RecordCount(), kept);
  const std::uint64_t packed_size = header + kRecordLength * kept + 1;

  // Each stream front to back from 0, without a gap, each range at least
  // its distance behind the bytes written when it came; the last within
  // one block of that distance from the end of the writes.
  const auto check_stream = [&](const std::vector<HandOffEnv::Hint>& stream,
                                std::uint64_t behind) {
    EXPECT_FALSE(stream.empty());
    std::uint64_t next = 0;
    for (const HandOffEnv::Hint& hint : stream) {
      EXPECT_EQ(hint.offset, next);
      EXPECT_GT(hint.length, 0u);
      EXPECT_LE(hint.offset + hint.length + behind, hint.written);
      next = hint.offset + hint.length;
    }
    EXPECT_GE(next + behind + tables::kPackBlockBytes, packed_size);
    return next;
  };
  const std::uint64_t handed = check_stream(env.hints, kStart);
  const std::uint64_t waited = check_stream(env.waits, kLag);
  EXPECT_LE(waited, handed);
  // Nothing is waited for before it was handed over.
  std::size_t h = 0;
  std::uint64_t handed_so_far = 0;
  for (const HandOffEnv::Hint& wait : env.waits) {
    while (h < env.hints.size() && env.hints[h].written <= wait.written) {
      handed_so_far = env.hints[h].offset + env.hints[h].length;
      ++h;
    }
    EXPECT_LE(wait.offset + wait.length, handed_so_far);
  }

  ASSERT_EQ(env.replaced.size(), 1u);
  std::vector<std::uint8_t> first(header + kRecordLength);
  std::size_t got = 0;
  ASSERT_EQ(env.replaced[0]->ReadAt(0, first, &got), kOk);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), file.begin()));
  EXPECT_EQ(env.replaced[0]->Close(), kOk);
  EXPECT_EQ(tables::CloseTable(&handle), kOk);
  const std::optional<Bytes> after = memory.GetFile("T.DBF");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size(), packed_size);
  EXPECT_EQ(testing_support::HeaderOf(*after).record_count, kept);
}

TEST(PackTableTest, ATableNotOpenIsRefused) {
  tables::TableHandle handle;
  EXPECT_EQ(tables::PackTable(handle), tables::kNotOpen);
}

}  // namespace

namespace {

// A table that is a symbolic link is packed through the link, in place: the
// link stays, the file it names holds the packed table.
TEST(PackTableTest, ATableThatIsALinkIsPackedInPlaceThroughIt) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes file = SmallTable(12, " * *", 5, 13);
  const Bytes expected = PackedBytes(dir.path(), file, Way::kLoop);

  std::filesystem::create_directory(dir.path() / "elsewhere");
  const std::filesystem::path target = dir.path() / "elsewhere" / "T.DBF";
  const std::filesystem::path link = dir.path() / "L.DBF";
  testing_support::WriteFileBytes(target.string(), file);
  std::filesystem::create_symlink(target, link);
  tables::TableHandle handle;
  ASSERT_EQ(tables::OpenTable(link.string(), 0, &handle), kOk);
  ASSERT_EQ(tables::PackTable(handle), kOk);
  ASSERT_EQ(tables::CloseTable(&handle), kOk);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing_support::ReadFileBytes(target.string()), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "elsewhere"),
                          std::filesystem::directory_iterator{}),
            1);
}

// A file of two names is packed in place, so both names see the result.
TEST(PackTableTest, AFileOfTwoNamesIsPackedInPlace) {
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path path = dir.path() / "T.DBF";
  const std::filesystem::path other = dir.path() / "OTHER.DBF";
  testing_support::WriteFileBytes(path.string(), SmallTable(12, "*  ", 5, 17));
  std::filesystem::create_hard_link(path, other);
  tables::TableHandle handle;
  ASSERT_EQ(tables::OpenTable(path.string(), 0, &handle), kOk);
  ASSERT_EQ(tables::PackTable(handle), kOk);
  ASSERT_EQ(tables::CloseTable(&handle), kOk);
  EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
  EXPECT_EQ(testing_support::ReadFileBytes(other.string()),
            testing_support::ReadFileBytes(path.string()));
  EXPECT_EQ(testing_support::HeaderOf(
                testing_support::ReadFileBytes(other.string()))
                .record_count, 2u);
}

}  // namespace
