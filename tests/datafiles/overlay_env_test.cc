// The overlay against the directory: each write operation on each kind of
// name gives the code the directory's own operation gives, and leaves the
// directory as it was.

#include "datafiles/overlay_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "tables/env.h"
#include "tables/memory_env.h"

namespace datafiles {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A plain file, a directory, a FIFO, a link that points nowhere and one
// that leads to the plain file.
void Furnish(const fs::path& dir) {
  fs::create_directories(dir);
  testing_support::WriteFileBytes((dir / "PLAIN.DBF").string(), "abc");
  fs::create_directory(dir / "DIR.DBF");
  mkfifo((dir / "FIFO.DBF").c_str(), 0644);
  fs::create_symlink(dir / "NOWHERE", dir / "DANGLING.DBF");
  fs::create_symlink(dir / "PLAIN.DBF", dir / "TOFILE.DBF");
}

using Operation =
    std::function<tables::ResultCode(tables::Env*, const std::string&)>;

struct NamedOperation {
  const char* name;
  Operation run;
  // Only plain files are followed: what the engine never renames is
  // left out.
  bool plain_files_only = false;
};

tables::ResultCode Opened(tables::ResultCode r,
                          std::unique_ptr<tables::File>& file) {
  if (file != nullptr) file->Close();
  return r;
}

const NamedOperation kOperations[] = {
    {"OpenFile",
     [](tables::Env* env, const std::string& name) {
       std::unique_ptr<tables::File> f;
       return Opened(env->OpenFile(name, &f), f);
     }},
    {"OpenFileForReading",
     [](tables::Env* env, const std::string& name) {
       std::unique_ptr<tables::File> f;
       return Opened(env->OpenFileForReading(name, &f), f);
     }},
    {"CreateFile",
     [](tables::Env* env, const std::string& name) {
       std::unique_ptr<tables::File> f;
       return Opened(env->CreateFile(name, &f), f);
     }},
    {"CreateNewFile",
     [](tables::Env* env, const std::string& name) {
       std::unique_ptr<tables::File> f;
       return Opened(env->CreateNewFile(name, 0644, &f), f);
     }},
    {"RemoveFile",
     [](tables::Env* env, const std::string& name) {
       return env->RemoveFile(name);
     }},
    {"RenameAway",
     [](tables::Env* env, const std::string& name) {
       return env->RenameFile(name, name + ".NEW");
     },
     true},
    {"RenameOver",
     [](tables::Env* env, const std::string& name) {
       const std::string plain =
           fs::path(name).parent_path() / "PLAIN.DBF";
       return env->RenameFile(plain, name);
     }},
};

TEST(OverlayEnvTest, EveryWriteGivesTheDirectorysCodeAndChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const char* const names[] = {"PLAIN.DBF", "MISSING.DBF", "DIR.DBF",
                               "FIFO.DBF",  "DANGLING.DBF", "TOFILE.DBF"};
  int serial = 0;
  for (const NamedOperation& op : kOperations) {
    for (const char* name : names) {
      const std::string_view n(name);
      if (op.plain_files_only && n != "PLAIN.DBF" && n != "MISSING.DBF" &&
          n != "TOFILE.DBF") {
        continue;
      }
      SCOPED_TRACE(std::string(op.name) + " " + name);
      const fs::path real = dir.path() / ("real" + std::to_string(serial));
      const fs::path dry = dir.path() / ("dry" + std::to_string(serial));
      ++serial;
      Furnish(real);
      Furnish(dry);
      const tables::ResultCode expected =
          op.run(tables::DefaultEnv(), (real / name).string());
      OverlayEnv overlay(tables::DefaultEnv());
      EXPECT_EQ(op.run(&overlay, (dry / name).string()), expected);
      // The directory of the dry run is as furnished.
      EXPECT_EQ(testing_support::ReadFileBytes((dry / "PLAIN.DBF").string()),
                testing_support::ReadFileBytes(
                    (dir.path() / "real0" / "PLAIN.DBF").string()));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dry / "DIR.DBF")));
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dry / "FIFO.DBF")));
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dry / "DANGLING.DBF")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dry / "MISSING.DBF")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dry / (std::string(name) +
                                                       ".NEW"))));
    }
  }
}

// What the engine writes stays in the overlay: a file made, written,
// renamed and removed there is seen by the overlay as the directory would
// show it, and never in the directory.
TEST(OverlayEnvTest, WritesStayInTheOverlay) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Furnish(dir.path());
  const std::string plain = (dir.path() / "PLAIN.DBF").string();
  const std::string made = (dir.path() / "MADE.DBF").string();
  OverlayEnv overlay(tables::DefaultEnv());
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(overlay.OpenFile(plain, &file), tables::kOk);
  const std::uint8_t bytes[] = {'x', 'y'};
  ASSERT_EQ(file->WriteAt(1, bytes), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  ASSERT_EQ(overlay.CreateNewFile(made, 0644, &file), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  ASSERT_EQ(overlay.RenameFile(made, plain + ".OLD"), tables::kOk);
  tables::FileStatus status;
  ASSERT_EQ(overlay.StatFile(made, &status), tables::kOk);
  EXPECT_FALSE(status.exists);
  ASSERT_EQ(overlay.StatFile(plain + ".OLD", &status), tables::kOk);
  EXPECT_TRUE(status.exists);
  ASSERT_EQ(overlay.RemoveFile(plain), tables::kOk);
  ASSERT_EQ(overlay.StatFile(plain, &status), tables::kOk);
  EXPECT_FALSE(status.exists);

  EXPECT_EQ(testing_support::AsText(testing_support::ReadFileBytes(plain)),
            "abc");
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(fs::exists(plain + ".OLD"));
  EXPECT_EQ(overlay.NamesGone(), (std::vector<std::string>{made, plain}));
}

// A large write is stored behind the engine's back: one the scratch file
// refuses is the overlay's failure by the time the file is closed.
TEST(OverlayEnvTest, AWriteRefusedBehindFailsTheOverlayByItsClose) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Furnish(dir.path());
  testing_support::TestEnv scratch(tables::DefaultEnv());
  OverlayEnv overlay(tables::DefaultEnv(), &scratch);
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(overlay.CreateNewFile((dir.path() / "BIG.DBF").string(), 0644, &file),
            tables::kOk);
  const std::vector<std::uint8_t> bytes(8u << 20, 'x');
  // The first 8 MiB are stored at once, the next write behind.
  ASSERT_EQ(file->WriteAt(0, bytes), tables::kOk);
  EXPECT_FALSE(overlay.Failed());
  scratch.FailWrite(1, 28);
  // The engine's write is taken; its storing fails meanwhile.
  EXPECT_EQ(file->WriteAt(bytes.size(), std::span(bytes).first(1000)),
            tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
  EXPECT_TRUE(overlay.Failed());
  EXPECT_FALSE(fs::exists(dir.path() / "BIG.DBF"));
}

// A file made in the overlay keeps its first forget_from bytes only: the
// rest costs the scratch files nothing, a read that reaches it fails and
// marks the overlay, and what lies before it reads back exactly, also after
// a rename and a truncation. A file of the directory keeps every byte.
TEST(OverlayEnvTest, AMadeFileForgetsWhatLiesPastItsKeptBytes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Furnish(dir.path());
  constexpr std::uint64_t kKept = 4096;
  testing_support::TestEnv scratch(tables::DefaultEnv());
  OverlayEnv overlay(tables::DefaultEnv(), &scratch, kKept);
  const std::string made = (dir.path() / "MADE.DBF").string();
  const std::string plain = (dir.path() / "PLAIN.DBF").string();
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(overlay.CreateNewFile(made, 0644, &file), tables::kOk);
  std::vector<std::uint8_t> bytes(3u << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  // Front to back in pieces that straddle the kept bytes' end.
  for (std::size_t at = 0; at < bytes.size(); at += 3000) {
    const std::size_t n = std::min<std::size_t>(3000, bytes.size() - at);
    ASSERT_EQ(file->WriteAt(at, std::span(bytes).subspan(at, n)), tables::kOk);
  }
  ASSERT_EQ(file->Close(), tables::kOk);
  std::uint64_t stored = 0;
  for (const testing_support::WriteEvent& w : scratch.write_log()) {
    stored += w.bytes.size();
  }
  EXPECT_EQ(stored, kKept);

  ASSERT_EQ(overlay.RenameFile(made, plain), tables::kOk);
  ASSERT_EQ(overlay.OpenFileForReading(plain, &file), tables::kOk);
  std::uint64_t size = 0;
  ASSERT_EQ(file->Size(&size), tables::kOk);
  EXPECT_EQ(size, bytes.size());
  std::vector<std::uint8_t> front(kKept);
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(0, front, &got), tables::kOk);
  EXPECT_EQ(got, kKept);
  EXPECT_TRUE(std::equal(front.begin(), front.end(), bytes.begin()));
  EXPECT_FALSE(overlay.Forgot());
  // One byte too far.
  std::vector<std::uint8_t> piece(2);
  EXPECT_NE(file->ReadAt(kKept - 1, piece, &got), tables::kOk);
  EXPECT_TRUE(overlay.Forgot());
  EXPECT_FALSE(overlay.Failed());
  // Cut back to the kept bytes, it reads whole again.
  ASSERT_EQ(file->Truncate(kKept), tables::kOk);
  std::vector<std::uint8_t> all(2 * kKept);
  ASSERT_EQ(file->ReadAt(0, all, &got), tables::kOk);
  EXPECT_EQ(got, kKept);
  ASSERT_EQ(file->Close(), tables::kOk);

  // The directory's file keeps what is written past kKept.
  OverlayEnv fresh(tables::DefaultEnv(), &scratch, kKept);
  const std::string other = (dir.path() / "OTHER.DBF").string();
  testing_support::WriteFileBytes(other, "abc");
  ASSERT_EQ(fresh.OpenFile(other, &file), tables::kOk);
  ASSERT_EQ(file->WriteAt(2 * kKept, std::span(bytes).first(10)), tables::kOk);
  std::vector<std::uint8_t> back(10);
  ASSERT_EQ(file->ReadAt(2 * kKept, back, &got), tables::kOk);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
  ASSERT_EQ(file->Close(), tables::kOk);
  EXPECT_FALSE(fresh.Forgot());
}

// The check's index builds keep to a fixed budget: the overlay reports the
// machine's free memory, but never more than kCheckMemory, also where the
// machine cannot tell.
TEST(OverlayEnvTest, FreeMemoryStaysWithinTheChecksBudget) {
  struct Case {
    std::uint64_t machine;
    std::uint64_t reported;
  };
  const Case cases[] = {
      {tables::Env::kFreeMemoryUnknown, OverlayEnv::kCheckMemory},
      {8ull << 30, OverlayEnv::kCheckMemory},
      {OverlayEnv::kCheckMemory, OverlayEnv::kCheckMemory},
      {10ull << 20, 10ull << 20},
      {0, 0},
  };
  for (const Case& c : cases) {
    tables::MemoryEnv machine;
    machine.SetFreeMemory(c.machine);
    OverlayEnv overlay(&machine);
    EXPECT_EQ(overlay.FreeMemory(), c.reported) << c.machine;
  }
}

}  // namespace
}  // namespace datafiles
