// The test Env itself: the fault-injection tests lean on which operation
// it fails, with what, and what it counts, so those rules are pinned here.

#include "testing/test_env.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tables/env.h"
#include "tables/result_code.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace testing_support {
namespace {

const std::vector<std::uint8_t> kTen = {'0', '1', '2', '3', '4',
                                        '5', '6', '7', '8', '9'};

class TestEnvTest : public ::testing::Test {
 protected:
  // Creates `name` in the directory through env and writes kTen at 0, 10,
  // 20, ... `writes` times; the codes of the writes.
  std::vector<tables::ResultCode> Write(TestEnv& env, const std::string& name,
                                        int writes) {
    std::unique_ptr<tables::File> file;
    std::vector<tables::ResultCode> codes;
    if (env.CreateFile(dir_.Path(name), &file) != tables::kOk) return codes;
    for (int i = 0; i < writes; ++i) {
      codes.push_back(file->WriteAt(static_cast<std::uint64_t>(i) * 10, kTen));
    }
    file->Close();
    return codes;
  }
  std::string Content(const std::string& name) const {
    return AsText(ReadFileBytes(dir_.Path(name)));
  }

  TempDir dir_;
};

// Arm counts from the Env's creation, the FailWrite family from the call;
// each gives its own code and the write it fails leaves nothing.
TEST_F(TestEnvTest, ArmCountsFromCreationAndFailWriteFromNow) {
  const tables::ResultCode no_room = tables::ResultFromErrno(ENOSPC);
  struct Case {
    const char* name;
    void (*arm)(TestEnv&);
    std::vector<tables::ResultCode> codes;  // of writes 3, 4 and 5
  };
  for (const Case& c : {
           Case{"Arm", [](TestEnv& e) { e.Arm(FaultKind::kWrite, 4); },
                {tables::kOk, no_room, tables::kOk}},
           Case{"FailWrite", [](TestEnv& e) { e.FailWrite(2, 28); },
                {tables::kOk, 28, tables::kOk}},
       }) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    ASSERT_EQ(Write(env, "A", 2),
              (std::vector<tables::ResultCode>{tables::kOk, tables::kOk}));
    c.arm(env);
    EXPECT_FALSE(env.fired());
    EXPECT_EQ(Write(env, "B", 3), c.codes);
    EXPECT_TRUE(env.fired());
    EXPECT_EQ(env.writes(), 5);  // the failed one counted
    EXPECT_EQ(Content("B"), "0123456789" + std::string(10, '\0') +
                                "0123456789");
  }
}

// A short write keeps the first half (Arm) or the bytes asked for
// (ShortWrite) and gives 101; the log holds every write, whole.
TEST_F(TestEnvTest, ShortWriteKeepsPartAndTheLogKeepsAll) {
  TestEnv halves;
  halves.Arm(FaultKind::kShortWrite, 1);
  EXPECT_EQ(Write(halves, "H", 1),
            std::vector<tables::ResultCode>{tables::kShortWrite});
  EXPECT_EQ(Content("H"), "01234");
  ASSERT_EQ(halves.write_log().size(), 1u);
  EXPECT_EQ(halves.write_log()[0].file, dir_.Path("H"));
  EXPECT_EQ(halves.write_log()[0].bytes, kTen);

  TestEnv three;
  three.ShortWrite(2, 3);
  EXPECT_EQ(Write(three, "T", 2),
            (std::vector<tables::ResultCode>{tables::kOk, tables::kShortWrite}));
  EXPECT_EQ(Content("T"), "0123456789012");
}

// A fault fires once and tells OnFault as it fires; a kind other than the
// armed one never fails, and ClearFaults disarms.
TEST_F(TestEnvTest, AFaultFiresOnceAndOnlyForItsKind) {
  TestEnv env;
  int fired = 0;
  env.OnFault([&] { ++fired; });
  env.Arm(FaultKind::kCreate, 2);
  std::unique_ptr<tables::File> file;
  EXPECT_EQ(env.CreateFile(dir_.Path("1"), &file), tables::kOk);
  EXPECT_EQ(env.CreateFile(dir_.Path("2"), &file),
            tables::ResultFromErrno(ENOSPC));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(env.CreateFile(dir_.Path("3"), &file), tables::kOk);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(env.creates(), 3);
  EXPECT_FALSE(FileExists(dir_.Path("2")));

  env.FailOpen(tables::kTooManyOpenFiles);
  env.ClearFaults();
  EXPECT_EQ(env.OpenFile(dir_.Path("1"), &file), tables::kOk);
  EXPECT_EQ(fired, 1);
}

// The date is fixed unless told otherwise, and can follow the other Env.
TEST_F(TestEnvTest, TodayIsFixedSetOrTheOtherEnvs) {
  class Dated : public tables::EnvWrapper {
   public:
    Dated() : EnvWrapper(tables::DefaultEnv()) {}
    tables::CalendarDate Today() override { return {2031, 1, 2}; }
  } base;
  TestEnv env(&base);
  EXPECT_EQ(env.Today().year, kTestToday.year);
  env.SetToday({1999, 12, 31});
  EXPECT_EQ(env.Today().year, 1999);
  env.FollowBaseDate();
  EXPECT_EQ(env.Today().year, 2031);
  EXPECT_EQ(env.Today().day, 2);
}

// changes() counts what a run touched: writes to named and to scratch
// files apart, file and directory flushes apart, an exchange as a rename,
// CopyAttributes with SetAccess; failed calls too, reads and opens never,
// from creation or the last ClearChanges, which leaves count() running.
TEST_F(TestEnvTest, ChangesCountWhatARunTouches) {
  TestEnv env;
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(env.CreateFile(dir_.Path("A"), &file), tables::kOk);
  ASSERT_EQ(file->WriteAt(0, kTen), tables::kOk);
  ASSERT_EQ(file->WriteAt(10, kTen), tables::kOk);
  ASSERT_EQ(file->Sync(), tables::kOk);
  ASSERT_EQ(file->Truncate(15), tables::kOk);
  ASSERT_EQ(file->SetAccess(0644, ::getuid(), ::getgid()), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  ASSERT_EQ(env.CreateNewFile(dir_.Path("B"), 0644, &file), tables::kOk);
  ASSERT_EQ(file->WriteAt(0, kTen), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  ASSERT_EQ(env.CreateScratchFile(&file), tables::kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(file->WriteAt(0, kTen), tables::kOk);
  ASSERT_EQ(file->Sync(), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  ASSERT_EQ(env.OpenFile(dir_.Path("A"), &file), tables::kOk);
  std::vector<std::uint8_t> buffer(5);
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(0, buffer, &got), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  ASSERT_EQ(env.RenameFile(dir_.Path("B"), dir_.Path("C")), tables::kOk);
  env.ExchangeFiles(dir_.Path("A"), dir_.Path("C"));
  ASSERT_EQ(env.CopyAttributes(dir_.Path("A"), dir_.Path("C")), tables::kOk);
  ASSERT_EQ(env.SyncDirectoryOf(dir_.Path("A")), tables::kOk);
  ASSERT_EQ(env.RemoveFile(dir_.Path("C")), tables::kOk);

  EXPECT_EQ(env.changes(), (ChangeCounts{.writes = 3,
                                         .scratch_writes = 3,
                                         .truncates = 1,
                                         .file_syncs = 2,
                                         .directory_syncs = 1,
                                         .renames = 2,
                                         .creates = 2,
                                         .scratch_files = 1,
                                         .removes = 1,
                                         .access_changes = 2}));

  env.ClearChanges();
  EXPECT_EQ(env.changes(), ChangeCounts{});
  EXPECT_EQ(env.writes(), 6);
  env.Arm(FaultKind::kRemove, 2);
  EXPECT_NE(env.RemoveFile(dir_.Path("A")), tables::kOk);
  EXPECT_TRUE(env.fired());
  EXPECT_EQ(env.changes(), ChangeCounts{.removes = 1});
}

}  // namespace
}  // namespace testing_support
