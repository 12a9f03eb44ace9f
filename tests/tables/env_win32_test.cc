// The Win32 Env on a real directory: the traps of the C runtime and of
// Windows' sharing rules that it must not fall into.

#include "tables/env_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h names CreateFileW so; Env's own CreateFile is meant here.
#undef CreateFile

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tables/table.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"

namespace tables {
namespace {

using testing_support::TempDir;

class Win32EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    env_ = NewWin32EnvOn(LongPathOf(dir_.path().wstring()));
  }

  void Put(const std::string& name, std::vector<std::uint8_t> bytes) {
    std::unique_ptr<File> file;
    ASSERT_EQ(env_->CreateFile(name, &file), kOk);
    ASSERT_EQ(file->WriteAt(0, bytes), kOk);
    ASSERT_EQ(file->Close(), kOk);
  }

  std::vector<std::uint8_t> Get(const std::string& name) {
    std::unique_ptr<File> file;
    if (env_->OpenFileForReading(name, &file) != kOk) return {};
    std::vector<std::uint8_t> bytes(4096);
    std::size_t got = 0;
    EXPECT_EQ(file->ReadAt(0, bytes, &got), kOk);
    bytes.resize(got);
    return bytes;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    EXPECT_EQ(env_->ListNames(&names), kOk);
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::unique_ptr<Env> env_;
};

// Text mode would write 6 bytes for these 5 and stop reading at 0x1A.
TEST_F(Win32EnvTest, BytesGoInAndOutUnchanged) {
  const std::vector<std::uint8_t> bytes = {'A', '\n', 0x1A, 'B', '\r'};
  Put("T.DBF", bytes);
  std::unique_ptr<File> file;
  ASSERT_EQ(env_->OpenFile("T.DBF", &file), kOk);
  std::uint64_t size = 0;
  ASSERT_EQ(file->Size(&size), kOk);
  EXPECT_EQ(size, 5u);
  std::array<std::uint8_t, 3> tail{};
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(2, tail, &got), kOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(tail[0], 0x1A);
  EXPECT_EQ(tail[2], '\r');
  ASSERT_EQ(file->Truncate(2), kOk);
  ASSERT_EQ(file->Size(&size), kOk);
  EXPECT_EQ(size, 2u);
}

// The C runtime's rename fails over an existing file; this one replaces it,
// also while the file renamed is still open through the Env.
TEST_F(Win32EnvTest, RenameOfAnOpenFileReplacesTheTarget) {
  Put("NEW.TMP", {'n', 'e', 'w'});
  Put("OLD.DBF", {'o', 'l', 'd'});
  std::unique_ptr<File> writer;
  ASSERT_EQ(env_->OpenFile("NEW.TMP", &writer), kOk);
  ASSERT_EQ(env_->RenameFile("NEW.TMP", "OLD.DBF"), kOk);
  EXPECT_EQ(Names(), std::vector<std::string>{"OLD.DBF"});
  EXPECT_EQ(Get("OLD.DBF"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

// Another program's open without deletion shared: in use, both files kept.
TEST_F(Win32EnvTest, TargetHeldWithoutSharedDeletionIsInUse) {
  Put("NEW.TMP", {'n', 'e', 'w'});
  Put("OLD.DBF", {'o', 'l', 'd'});
  const std::wstring old_path =
      LongPathOf((dir_.path() / "OLD.DBF").wstring());
  const HANDLE other = CreateFileW(old_path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(env_->RenameFile("NEW.TMP", "OLD.DBF"), kFileInUse);
  CloseHandle(other);
  EXPECT_EQ(Get("OLD.DBF"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Get("NEW.TMP"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

// Another program's handle on the file, sharing reading and writing as a
// program beside this one must for its own opens to go on.
HANDLE HoldOpen(const std::filesystem::path& path) {
  return CreateFileW(LongPathOf(path.wstring()).c_str(),
                     GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// No leases on Windows; a file another program holds open is in use when
// the step asks, and the File asking stays usable either way.
TEST_F(Win32EnvTest, AFileAnotherProgramHoldsOpenIsInUseWhenLeased) {
  Put("LEDGER.DBF", {'a', 'b', 'c'});
  std::unique_ptr<File> file;
  ASSERT_EQ(env_->OpenFile("LEDGER.DBF", &file), kOk);
  const HANDLE other = HoldOpen(dir_.path() / "LEDGER.DBF");
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file->TakeWriteLease(), kFileInUse);
  CloseHandle(other);
  // Alone now: no lease either, as on a host without them.
  const ResultCode alone = file->TakeWriteLease();
  EXPECT_NE(alone, kOk);
  EXPECT_NE(alone, kFileInUse);
  std::array<std::uint8_t, 3> bytes{};
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(0, bytes, &got), kOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(bytes[2], 'c');
  ASSERT_EQ(file->WriteAt(3, std::array<std::uint8_t, 1>{'d'}), kOk);
  // Nothing kept: another program opens it as before.
  const HANDLE later = HoldOpen(dir_.path() / "LEDGER.DBF");
  EXPECT_NE(later, INVALID_HANDLE_VALUE);
  if (later != INVALID_HANDLE_VALUE) CloseHandle(later);
  ASSERT_EQ(file->Close(), kOk);
  EXPECT_EQ(Get("LEDGER.DBF"), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
}

// A table held open by another program is neither packed nor written, and
// says so; once it is let go the same table is packed.
TEST_F(Win32EnvTest, ATableAnotherProgramHoldsOpenIsNotPacked) {
  ASSERT_EQ(CreateTable("LEDGER.DBF", 2, testing_support::AcctnoDescFields(),
                        env_.get()),
            kOk);
  TableHandle table;
  ASSERT_EQ(OpenTable("LEDGER.DBF", 0, &table, env_.get()), kOk);
  ASSERT_EQ(AppendRecord(table, testing_support::AcctnoDescRecord(
                                    '*', "1", "gone")),
            kOk);
  ASSERT_EQ(AppendRecord(table, testing_support::AcctnoDescRecord(
                                    ' ', "2", "kept")),
            kOk);
  ASSERT_EQ(CloseTable(&table), kOk);
  const std::vector<std::uint8_t> before = Get("LEDGER.DBF");

  const HANDLE other = HoldOpen(dir_.path() / "LEDGER.DBF");
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_EQ(OpenTable("LEDGER.DBF", 0, &table, env_.get()), kOk);
  EXPECT_EQ(LeaseTable(table), kFileInUse);
  EXPECT_TRUE(TableInUse(table));
  EXPECT_EQ(PackTable(table), kFileInUse);
  EXPECT_EQ(FlushTable(table), kFileInUse);
  EXPECT_EQ(CloseTable(&table), kOk);
  CloseHandle(other);
  EXPECT_EQ(Get("LEDGER.DBF"), before);

  ASSERT_EQ(OpenTable("LEDGER.DBF", 0, &table, env_.get()), kOk);
  EXPECT_EQ(LeaseTable(table), kOk);
  EXPECT_EQ(PackTable(table), kOk);
  EXPECT_EQ(table->RecordCount(), 1u);
  EXPECT_EQ(CloseTable(&table), kOk);
  EXPECT_NE(Get("LEDGER.DBF"), before);
}

TEST_F(Win32EnvTest, ScratchFileIsGoneWhenClosed) {
  std::unique_ptr<File> scratch;
  ASSERT_EQ(env_->CreateScratchFile(&scratch), kOk);
  const std::vector<std::uint8_t> bytes(1000, 7);
  ASSERT_EQ(scratch->WriteAt(0, bytes), kOk);
  std::vector<std::uint8_t> back(1000);
  std::size_t got = 0;
  ASSERT_EQ(scratch->ReadAt(0, back, &got), kOk);
  EXPECT_EQ(back, bytes);
  ASSERT_EQ(scratch->Close(), kOk);
  EXPECT_TRUE(Names().empty());
}

TEST_F(Win32EnvTest, CreateNewFileRefusesAnExistingName) {
  Put("A.DBF", {'x'});
  std::unique_ptr<File> file;
  EXPECT_EQ(env_->CreateNewFile("A.DBF", 0644, &file), ResultFromErrno(EEXIST));
  EXPECT_EQ(Get("A.DBF"), std::vector<std::uint8_t>{'x'});
}

TEST_F(Win32EnvTest, MissingNamesAndDirectories) {
  std::unique_ptr<File> file;
  EXPECT_EQ(env_->OpenFile("NONE.DBF", &file), kFileNotFound);
  FileStatus status;
  ASSERT_EQ(env_->StatFile("NONE.DBF", &status), kOk);
  EXPECT_FALSE(status.exists);
  ASSERT_TRUE(CreateDirectoryW(
      LongPathOf((dir_.path() / "SUB").wstring()).c_str(), nullptr));
  // As on POSIX hosts: a directory opens for reading only.
  EXPECT_EQ(env_->OpenFile("SUB", &file), kAccessDenied);
  EXPECT_EQ(env_->OpenFileForReading("SUB", &file), kOk);
  file.reset();
  ASSERT_EQ(env_->StatFile("SUB", &status), kOk);
  EXPECT_TRUE(status.exists);
  EXPECT_TRUE(status.is_directory);
  EXPECT_FALSE(status.is_regular);
}

// Names in UTF-8 reach the host in UTF-16 and come back the same; a
// directory deeper than MAX_PATH works through the long-path form.
TEST_F(Win32EnvTest, NamesInAnyLanguageAndLongPaths) {
  const std::string name = "\xD0\xA1\xD1\x87\xD1\x91\xD1\x82-\xE4\xBC\x9A.DBF";
  Put(name, {'1'});
  EXPECT_EQ(Names(), std::vector<std::string>{name});
  FileStatus status;
  ASSERT_EQ(env_->StatFile(name, &status), kOk);
  EXPECT_TRUE(status.is_regular);
  EXPECT_EQ(status.size, 1u);

  std::wstring deep = LongPathOf(dir_.path().wstring());
  while (deep.size() < 400) {
    deep += L"\\" + std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  std::unique_ptr<Env> deep_env = NewWin32EnvOn(deep);
  std::unique_ptr<File> file;
  ASSERT_EQ(deep_env->CreateFile("LEDGER.DBF", &file), kOk);
  ASSERT_EQ(file->WriteAt(0, std::vector<std::uint8_t>{3}), kOk);
  ASSERT_EQ(file->Close(), kOk);
  ASSERT_EQ(deep_env->RenameFile("LEDGER.DBF", "POST.DBF"), kOk);
  std::vector<std::string> names;
  ASSERT_EQ(deep_env->ListNames(&names), kOk);
  EXPECT_EQ(names, std::vector<std::string>{"POST.DBF"});
  ASSERT_EQ(deep_env->RemoveFile("POST.DBF"), kOk);
}

TEST_F(Win32EnvTest, TemporaryFilesNotedAreRemoved) {
  env_->NoteTemporaryFile("A.TMP");
  Put("A.TMP", {'a'});
  env_->NoteTemporaryFile("B.TMP");
  Put("B.TMP", {'b'});
  env_->ForgetTemporaryFile("B.TMP");
  env_->RemoveTemporaryFiles();
  EXPECT_EQ(Names(), std::vector<std::string>{"B.TMP"});
}

// DefaultEnv follows the current directory, as the POSIX one does: a
// second directory entered gets the names made after it was entered, and
// its listing is its own.
TEST(Win32DefaultEnv, TakesNamesFromTheCurrentDirectoryOfEachCall) {
  Env* env = DefaultEnv();
  const auto make = [env](const std::string& name) {
    std::unique_ptr<File> file;
    ASSERT_EQ(env->CreateFile(name, &file), kOk);
    ASSERT_EQ(file->Close(), kOk);
  };
  std::vector<std::string> names;
  {
    TempDir first(TempDir::kEnter);
    ASSERT_TRUE(first.ok());
    make("FIRST.DBF");
    {
      TempDir second(TempDir::kEnter);
      ASSERT_TRUE(second.ok());
      make("SECOND.DBF");
      ASSERT_EQ(env->ListNames(&names), kOk);
      EXPECT_EQ(names, std::vector<std::string>{"SECOND.DBF"});
      EXPECT_TRUE(std::filesystem::exists(second.path() / "SECOND.DBF"));
    }
    EXPECT_FALSE(std::filesystem::exists(first.path() / "SECOND.DBF"));
    EXPECT_TRUE(std::filesystem::exists(first.path() / "FIRST.DBF"));
  }
}

TEST(Win32EnvErrors, HostErrorsMapToThePosixNumbers) {
  struct Case {
    DWORD error;
    ResultCode expected;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, kFileNotFound},
      {ERROR_PATH_NOT_FOUND, kFileNotFound},
      {ERROR_DIRECTORY, kPathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, kTooManyOpenFiles},
      {ERROR_ACCESS_DENIED, kAccessDenied},
      {ERROR_SHARING_VIOLATION, kFileInUse},
      {ERROR_LOCK_VIOLATION, kFileInUse},
      {ERROR_DISK_FULL, kShortWrite},
      {ERROR_HANDLE_DISK_FULL, kShortWrite},
      {ERROR_FILE_EXISTS, ResultFromErrno(EEXIST)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultFromWin32Error(c.error), c.expected) << c.error;
  }
}

TEST(Win32EnvText, Utf8AndUtf16RoundTrip) {
  const std::string text = "Donn\xC3\xA9" "es-\xE4\xBC\x9A\xE8\xA8\x88-\xF0\x9F\x93\x92";
  bool valid = false;
  const std::wstring wide = WideFromUtf8(text, &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(Utf8FromWide(wide), text);
  WideFromUtf8("\xC3", &valid);
  EXPECT_FALSE(valid);
}

}  // namespace
}  // namespace tables
