// OpenTable on well-formed and damaged files: which it accepts, what it
// refuses with which code, and that nothing it reads from a damaged file
// makes the library read or write outside a buffer or change the file.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>

#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace tables {
namespace {

using testing_support::AcctnoDescRecord;
using testing_support::Bytes;
using testing_support::DbfBuilder;
using testing_support::DbfField;
using testing_support::EmptyAcctnoDescBytes;
using testing_support::TestEnv;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// A 204-byte ACCTNO/DESC table holding records "1", "2" and "3".
Bytes ThreeRecordTable() {
  // The tests below change bytes by position, so this layout must stay as it is: header at 0,
  // ACCTNO descriptor at 32, DESC descriptor at 64, terminator at 96, records at 97, 131 and 165,
  // and five end bytes from 199 on.
  DbfBuilder table({{"ACCTNO", 'C', 3}, {"DESC", 'C', 30}});
  for (const char* number : {"1", "2", "3"}) table.Add(' ', {number, "Row"});
  return table.FileBytes();
}

// Stores the low byte first, as the header does: 205 becomes CD 00. Both at and at + 1 must lie
// inside b; values above 0xFFFF lose their upper bits.
void Put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Reads every record and fills every field with a long text, through
// buffers of exactly the record length, so that the sanitizers catch any
// access outside them. Returns the codes of the reads.
std::vector<ResultCode> Exercise(const TableHandle& table) {
  std::vector<ResultCode> codes;
  Bytes buffer(table->RecordLength());
  // Longer than any length one byte can state, so PutField has to cut the text to the field, or it
  // would run past the buffer.
  const std::string text(300, 'x');
  for (const FieldInfo& f : table->Fields()) {
    // Names stored with lower-case letters cannot be found.
    const ResultCode rc = PutField(table, f.name, buffer, text);
    EXPECT_TRUE(rc == kOk || rc == kNoSuchField) << f.name;
  }
  // Starts at 0 and goes one past the count, so both ends of the valid range are tried: three
  // records give reads 0 to 4. The cap of 10 keeps a damaged count of billions from turning this
  // into an endless loop; the last read is then 11.
  const RecordNumber last =
      std::min<RecordNumber>(table->RecordCount(), 10) + 1;
  for (RecordNumber n = 0; n <= last; ++n) {
    DeletionFlag flag;
    codes.push_back(ReadRecord(table, n, buffer, &flag));
  }
  return codes;
}

// The function edits the intact file image in place and may also shorten it.
struct DamageCase {
  const char* what;
  std::function<void(Bytes&)> damage;
  ResultCode expected;
};

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFileTest, OpenGivesCodeAndChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("DAMAGED.DBF");
  Bytes file = ThreeRecordTable();
  GetParam().damage(file);
  WriteFileBytes(path, file);

  TestEnv env;
  TableHandle table;
  EXPECT_EQ(OpenTable(path, 0, &table, &env), GetParam().expected);
  // The handle must be set exactly when the open succeeds; a refused file leaves nothing to work
  // with.
  EXPECT_EQ((table != nullptr), GetParam().expected == kOk);
  if (table != nullptr) Exercise(table);
  // Released before the checks below, so a write made while letting go of the table would be
  // counted as well.
  table.reset();
  EXPECT_EQ(env.writes(), 0);
  EXPECT_EQ(ReadFileBytes(path), file);
}

// Positions in the image: 0 is the version, 7 the top byte of the count, 8 the header length, 10
// the record length. In a descriptor the type is at 11 and the length at 16, hence 43 and 48 for
// ACCTNO and 80 for DESC. The fields need 1 + 3 + 30 = 34 bytes, so a record length of 33 is
// refused and 60 passes. The header length must reach past the terminator, at least 97, and stay
// within the 204 bytes of the file: 96 and 205 are refused, 98 passes.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamageCase{"intact", [](Bytes&) {}, kOk},
        DamageCase{"version 0x83", [](Bytes& b) { b[0] = 0x83; }, kOk},
        DamageCase{"version 0x04", [](Bytes& b) { b[0] = 0x04; },
                   kNotDbaseFile},
        DamageCase{"version 0x00", [](Bytes& b) { b[0] = 0x00; },
                   kNotDbaseFile},
        DamageCase{"version 0x7F", [](Bytes& b) { b[0] = 0x7F; },
                   kNotDbaseFile},
        DamageCase{"empty file", [](Bytes& b) { b.clear(); }, kShortRead},
        DamageCase{"31 bytes", [](Bytes& b) { b.resize(31); }, kShortRead},
        DamageCase{"header only", [](Bytes& b) { b.resize(32); },
                   kNotDbaseFile},
        DamageCase{"terminator at 32", [](Bytes& b) { b[32] = 0x0D; },
                   kNotDbaseFile},
        DamageCase{"cut inside descriptor 2",
                   [](Bytes& b) { b.resize(80); }, kNotDbaseFile},
        DamageCase{"cut before terminator", [](Bytes& b) { b.resize(96); },
                   kNotDbaseFile},
        DamageCase{"record length 0", [](Bytes& b) { Put16(b, 10, 0); },
                   kNotDbaseFile},
        DamageCase{"record length 1", [](Bytes& b) { Put16(b, 10, 1); },
                   kNotDbaseFile},
        DamageCase{"fields past record length",
                   [](Bytes& b) { Put16(b, 10, 33); }, kNotDbaseFile},
        DamageCase{"field length 0", [](Bytes& b) { b[48] = 0; },
                   kNotDbaseFile},
        DamageCase{"field length 255",
                   [](Bytes& b) { b[80] = 255; }, kNotDbaseFile},
        DamageCase{"record length above the fields",
                   [](Bytes& b) { Put16(b, 10, 60); }, kOk},
        DamageCase{"header length 0", [](Bytes& b) { Put16(b, 8, 0); },
                   kNotDbaseFile},
        DamageCase{"header length 31", [](Bytes& b) { Put16(b, 8, 31); },
                   kNotDbaseFile},
        DamageCase{"header length past the file",
                   [](Bytes& b) { Put16(b, 8, 205); }, kNotDbaseFile},
        DamageCase{"header length 0xFFFF",
                   [](Bytes& b) { Put16(b, 8, 0xFFFF); }, kNotDbaseFile},
        DamageCase{"header length 32", [](Bytes& b) { Put16(b, 8, 32); },
                   kNotDbaseFile},
        DamageCase{"header length ends on the terminator",
                   [](Bytes& b) { Put16(b, 8, 96); }, kNotDbaseFile},
        DamageCase{"header length longer than needed",
                   [](Bytes& b) { Put16(b, 8, 98); }, kOk},
        DamageCase{"count far beyond the file",
                   [](Bytes& b) { b[7] = 0xFF; }, kOk},
        DamageCase{"type letter unknown", [](Bytes& b) { b[43] = '?'; },
                   kOk},
        DamageCase{"name without zero byte",
                   [](Bytes& b) {
                     // Fills all 11 bytes of the name, so a reader looking for the zero byte must
                     // stop at the end of the name by itself.
                     for (std::size_t i = 32; i < 43; ++i) b[i] = 'Z';
                   },
                   kOk}),
    [](const ::testing::TestParamInfo<DamageCase>& param_info) {
      std::string name;
      for (const char* p = param_info.param.what; *p != '\0'; ++p) {
        // Test names may hold letters, digits and underscores, so "version 0x83" becomes
        // version_0x83. The cast is needed because isalnum is undefined for negative char values.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

class TableOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
  TestEnv env_;
  std::string path_ = dir_.Path("T.DBF");
  // Declared last, so it is destroyed first, while the env_ it was opened with and the directory
  // still exist.
  TableHandle table_;
};

TEST_F(TableOpenTest, DescriptorsEndAtTerminatorWhateverHeaderLengthSays) {
  Bytes file = ThreeRecordTable();
  // 131 is 97 + 34. A parser that looked for descriptors up to the stored length would run into
  // record 1.
  Put16(file, 8, 131);  // says record 1 begins where record 2 lies
  WriteFileBytes(path_, file);
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  ASSERT_EQ(table_->Fields().size(), 2u);
  EXPECT_EQ(table_->Fields()[0].name, "ACCTNO");
  EXPECT_EQ(table_->Fields()[0].offset, 1u);
  EXPECT_EQ(table_->Fields()[1].name, "DESC");
  // Offset 0 of a record is its deletion flag, so ACCTNO starts at 1 and DESC at 1 + 3 = 4.
  EXPECT_EQ(table_->Fields()[1].offset, 4u);
  EXPECT_EQ(table_->HeaderLength(), 131);
  // Records are positioned with the stored header length.
  Bytes buffer(34);
  DeletionFlag flag;
  ASSERT_EQ(ReadRecord(table_, 1, buffer, &flag), kOk);
  EXPECT_EQ(buffer, AcctnoDescRecord(' ', "2", "Row"));
  // Record 3 would start at 131 + 2 * 34 = 199, where just the five end bytes are left. The count
  // of 3 still allows the number, so the read fails with kShortRead and not as out of range.
  EXPECT_EQ(ReadRecord(table_, 3, buffer, &flag), kShortRead);
}

TEST_F(TableOpenTest, DecimalsAreKeptForNFieldsOnly) {
  Bytes file = ThreeRecordTable();
  file[49] = 2;  // ACCTNO is C: its stored decimals are not taken
  WriteFileBytes(path_, file);
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  EXPECT_EQ(table_->Fields()[0].decimals, 0);
  table_.reset();
  // The same stored 2 now counts because the type is N. OpenTable takes it for a field of length
  // 3, where DefineField would allow 3 - 2 = 1 at most, so files are not held to the rule for new
  // definitions.
  file[43] = 'N';
  WriteFileBytes(path_, file);
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  EXPECT_EQ(table_->Fields()[0].decimals, 2);
}

TEST_F(TableOpenTest, MoreThan128DescriptorsAreRefused) {
  // 128 matches the highest slot DefineField accepts; the file with one more is well formed
  // otherwise, so the number of fields is the reason for the refusal.
  for (int fields : {128, 129}) {
    ASSERT_TRUE(
        DbfBuilder(std::vector<DbfField>(static_cast<std::size_t>(fields),
                                         DbfField{"F", 'C', 1}))
            .WriteTo(path_));
    EXPECT_EQ(OpenTable(path_, 0, &table_, &env_),
              fields == 128 ? kOk : kNotDbaseFile)
        << fields;
    table_.reset();
  }
}

TEST_F(TableOpenTest, MissingFileAndReadFailuresGiveTheirCodes) {
  EXPECT_EQ(OpenTable(dir_.Path("NONE.DBF"), 0, &table_, &env_),
            kFileNotFound);
  EXPECT_EQ(table_, nullptr);
  WriteFileBytes(path_, ThreeRecordTable());
  for (int nth : {1, 2, 3, 4}) {  // header, descriptors, terminator, length
    env_.FailRead(nth, 5);
    // The code handed to FailRead comes back unchanged from each of the four steps. It is not
    // turned into kShortRead or kNotDbaseFile, so a caller can tell a failing read from a damaged
    // file.
    EXPECT_EQ(OpenTable(path_, 0, &table_, &env_), 5) << nth;
    EXPECT_EQ(table_, nullptr);
  }
  env_.FailOpen(kTooManyOpenFiles);
  EXPECT_EQ(OpenTable(path_, 0, &table_, &env_), kTooManyOpenFiles);
}

TEST_F(TableOpenTest, FailedOpenReleasesAHandleThatWasHeld) {
  WriteFileBytes(path_, ThreeRecordTable());
  ASSERT_EQ(OpenTable(path_, 0, &table_, &env_), kOk);
  // The handle already holds an open table. A failed open does not fall back to it: the handle
  // ends up null, so a caller must not count on the earlier table afterwards.
  EXPECT_EQ(OpenTable(dir_.Path("NONE.DBF"), 0, &table_, &env_),
            kFileNotFound);
  EXPECT_EQ(table_, nullptr);
}

// A file cut at every length: open either refuses it or gives a table whose
// records read as far as they are there, with 100 for a cut record.
TEST_F(TableOpenTest, FileTruncatedAnywhereIsHandled) {
  const Bytes whole = ThreeRecordTable();
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(whole.begin(),
                    whole.begin() + static_cast<std::ptrdiff_t>(length));
    WriteFileBytes(path_, cut);
    const ResultCode rc = OpenTable(path_, 0, &table_, &env_);
    // Below 32 bytes the header itself is cut. From 32 to 96 a descriptor or the terminator is
    // missing. At 97 the stored header length just fits, so the table opens even with no record
    // bytes behind it.
    if (length < 32) {
      EXPECT_EQ(rc, kShortRead);
    } else if (length < 97) {
      EXPECT_EQ(rc, kNotDbaseFile);
    } else {
      ASSERT_EQ(rc, kOk);
      const std::vector<ResultCode> codes = Exercise(table_);
      // codes[n] is the read of record n, from 0 to 4.
      for (RecordNumber n = 1; n <= 3; ++n) {
        // Record n ends at 97 + n * 34, that is 131, 165 and 199. At length 198 records 1 and 2
        // read whole and record 3 is short; from 199 on all three read, whether or not end bytes
        // follow.
        const bool whole_record =
            length >= 97 + static_cast<std::size_t>(n) * 34;
        EXPECT_EQ(codes[static_cast<std::size_t>(n)],
                  whole_record ? kOk : kShortRead)
            << n;
      }
      // The header still promises three records at these lengths, so 0 and 4 stay out of range
      // wherever the cut falls.
      EXPECT_EQ(codes[0], kRecordOutOfRange);
      EXPECT_EQ(codes[4], kRecordOutOfRange);
    }
    table_.reset();
    EXPECT_EQ(ReadFileBytes(path_), cut);
  }
}

// Random damage to the header and descriptors: whatever OpenTable makes of
// it, work on the table stays inside the buffers (checked by the
// sanitizers) and never writes to the file.
TEST_F(TableOpenTest, RandomlyDamagedHeadersNeverLeaveTheBuffers) {
  // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
  std::mt19937 random(20240605);
  const Bytes whole = ThreeRecordTable();
  for (int round = 0; round < 400; ++round) {
    Bytes file = whole;
    const int hits = 1 + static_cast<int>(random() % 6);
    for (int h = 0; h < hits; ++h) {
      // Positions 0 to 96 take in the header, both descriptors and the terminator; the records are
      // left alone.
      file[random() % 97] = static_cast<std::uint8_t>(random());
    }
    // The new length lies between 97 and 204, since the remainder is at most 107. Shorter files
    // are left to the truncation test.
    file.resize(97 + random() % (whole.size() - 96));
    WriteFileBytes(path_, file);
    if (OpenTable(path_, 0, &table_, &env_) == kOk) {
      // Fields follow one another, so if the last one ends inside the record, the ones before it
      // do too. Calling back() needs at least one field, which holds because a file whose
      // terminator directly follows the header is refused.
      EXPECT_LE(table_->Fields().back().offset + table_->Fields().back().length,
                table_->RecordLength());
      // The read codes are not compared, as random damage may rightly give various ones. What
      // counts is that the accesses stay inside the buffer.
      Exercise(table_);
      table_.reset();
    }
  }
  // One TestEnv serves all 400 rounds, so a single write in any of them shows up here.
  EXPECT_EQ(env_.writes(), 0);
}

}  // namespace
}  // namespace tables
