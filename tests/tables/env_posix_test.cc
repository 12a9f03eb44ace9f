// The host's file services that replacing files and sorting rely on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <memory>
#include <vector>

#include "tables/env.h"
#include "tables/env_posix.h"
#include "tables/file_replace.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace tables {
namespace {

using testing_support::TempDir;

// Writes and reads back through a scratch file; nothing appears in the
// directory, before or after the close.
void ExpectNamelessScratchFile(const std::filesystem::path& dir) {
  std::unique_ptr<File> file;
  ASSERT_EQ(DefaultEnv()->CreateScratchFile(&file), kOk);
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  ASSERT_EQ(file->WriteAt(10, bytes), kOk);
  std::vector<std::uint8_t> back(5);
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(10, back, &got), kOk);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(back, bytes);
  if (std::filesystem::exists(dir)) {
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  EXPECT_EQ(file->Close(), kOk);
}

// Under a file-size limit below a file's length, a write within the length
// is done (past the limit too) and reaches the file, while a write that
// would make the file longer is refused; the Env tells the limit.
TEST(EnvPosixTest, WritesWithinTheLengthPassTheFileSizeLimit) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = (dir.path() / "BIG.DBF").string();
  ASSERT_TRUE(testing_support::WriteFileBytes(name, std::string(20000, 'a')));
  struct Write {
    std::uint64_t offset;
    std::size_t length;
    ResultCode expected;
  };
  const Write writes[] = {
      {100, 10, kOk},            // below the limit
      {8000, 10, kOk},           // across it
      {12289, 7000, kOk},        // past it, across pages, up to the end
      {19999, 1, kOk},           // the last byte
      {19999, 2, kShortWrite},   // one byte more than the file holds
      {20000, 1, kShortWrite},   // after the end
  };
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {8192, 8192};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    if (DefaultEnv()->FileSizeLimit() != 8192) _exit(91);
    std::unique_ptr<File> file;
    if (DefaultEnv()->OpenFile(name, &file) != kOk) _exit(92);
    int i = 0;
    for (const Write& w : writes) {
      const std::vector<std::uint8_t> bytes(w.length, 'b');
      if (file->WriteAt(w.offset, bytes) != w.expected) _exit(100 + i);
      ++i;
    }
    _exit(file->Sync() == kOk && file->Close() == kOk ? 0 : 93);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string expected(20000, 'a');
  for (const Write& w : writes) {
    if (w.expected == kOk) expected.replace(w.offset, w.length, w.length, 'b');
  }
  EXPECT_EQ(testing_support::ReadFileBytes(name),
            testing_support::Bytes(expected.begin(), expected.end()));
}

TEST(EnvPosixTest, ScratchFilesHaveNoName) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  ExpectNamelessScratchFile(dir.path());
}

// A current directory that cannot take files (here: one removed while in
// use) sends scratch files to the system's temporary directory.
TEST(EnvPosixTest, ScratchFilesFallBackToTheTemporaryDirectory) {
  TempDir outer;
  ASSERT_TRUE(outer.ok());
  const std::filesystem::path gone = outer.path() / "gone";
  std::filesystem::create_directory(gone);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  ExpectNamelessScratchFile(gone);
  std::filesystem::current_path(previous);
}

TEST(EnvPosixTest, StatFileTellsLinksFromFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(testing_support::WriteFileBytes(dir.Path("f"), std::string_view("abc")));
  std::filesystem::create_hard_link(dir.Path("f"), dir.Path("hard"));
  std::filesystem::create_symlink(dir.Path("f"), dir.Path("link"));
  std::filesystem::create_symlink(dir.Path("nowhere"), dir.Path("dangling"));
  FileStatus status;
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("f"), &status), kOk);
  EXPECT_TRUE(status.exists && status.is_regular && !status.is_link);
  EXPECT_EQ(status.links, 2u);
  EXPECT_EQ(status.size, 3u);
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("link"), &status), kOk);
  EXPECT_TRUE(status.exists && status.is_link && status.link_target_exists);
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("dangling"), &status), kOk);
  EXPECT_TRUE(status.exists && status.is_link && !status.link_target_exists);
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("missing"), &status), kOk);
  EXPECT_FALSE(status.exists);
  // Directories, also at a link's far end.
  std::filesystem::create_directory(dir.Path("sub"));
  std::filesystem::create_directory_symlink(dir.Path("sub"), dir.Path("to-sub"));
  for (const char* name : {"sub", "to-sub"}) {
    ASSERT_EQ(DefaultEnv()->StatFile(dir.Path(name), &status), kOk);
    EXPECT_TRUE(status.exists && status.is_directory) << name;
  }
  ASSERT_EQ(DefaultEnv()->StatFile(dir.Path("link"), &status), kOk);
  EXPECT_FALSE(status.is_directory);
}

// An Env on a directory's descriptor (O_PATH, as the program opens it).
std::unique_ptr<DirectoryEnv> EnvOn(const TempDir& dir) {
  const int fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? nullptr : NewPosixEnvOn(fd);
}

void Touch(Env* env, std::string_view name) {
  std::unique_ptr<File> file;
  EXPECT_EQ(env->CreateFile(name, &file), kOk) << name;
}

TEST(EnvPosixTest, RemovesTheTemporaryFilesNotedAndNoOthers) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<DirectoryEnv> env = EnvOn(dir);
  ASSERT_NE(env, nullptr);
  env->NoteTemporaryFile("A.$DB");
  env->NoteTemporaryFile("B.$DB");
  env->NoteTemporaryFile(std::string(5000, 'L'));  // too long: not noted
  Touch(env.get(), "A.$DB");
  Touch(env.get(), "B.$DB");
  Touch(env.get(), "C.DBF");
  env->ForgetTemporaryFile("B.$DB");
  env->RemoveTemporaryFiles();
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"B.$DB", "C.DBF"}));
  // Removed is forgotten: a file made under the name later stays.
  Touch(env.get(), "A.$DB");
  env->RemoveTemporaryFiles();
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"A.$DB", "B.$DB", "C.DBF"}));
}

// A replacement's temporary file is noted from its making until it takes
// the name or is given up, and only so long.
TEST(EnvPosixTest, AReplacementNotesItsTemporaryFileWhileItExists) {
  enum class End { kStopped, kCommitted, kAbandoned };
  for (End end : {End::kStopped, End::kCommitted, End::kAbandoned}) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(testing_support::WriteFileBytes(dir.Path("LEDGER.DBF"),
                                                std::string_view("old")));
    std::unique_ptr<DirectoryEnv> env = EnvOn(dir);
    ASSERT_NE(env, nullptr);
    std::unique_ptr<FileReplacement> replacement;
    FileReplacement::Outcome outcome;
    ASSERT_EQ(FileReplacement::Begin(env.get(), "LEDGER.DBF", &replacement,
                                     &outcome),
              kOk);
    ASSERT_EQ(outcome, FileReplacement::Outcome::kReplace);
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    ASSERT_EQ(replacement->file()->WriteAt(0, bytes), kOk);
    if (end == End::kStopped) {
      env->RemoveTemporaryFiles();  // as a signal's handler does
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"LEDGER.DBF"});
      EXPECT_EQ(testing_support::AsText(
                    testing_support::ReadFileBytes(dir.Path("LEDGER.DBF"))),
                "old");
      continue;
    }
    if (end == End::kCommitted) {
      ASSERT_EQ(replacement->Commit(nullptr), kOk);
    } else {
      replacement->Abandon();
    }
    Touch(env.get(), "LEDGER.$DB");
    env->RemoveTemporaryFiles();
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"LEDGER.$DB", "LEDGER.DBF"}));
  }
}

TEST(EnvPosixTest, CreateNewFileNeverFollowsALink) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_symlink(dir.Path("target"), dir.Path("link"));
  std::unique_ptr<File> file;
  EXPECT_NE(DefaultEnv()->CreateNewFile(dir.Path("link"), 0644, &file), kOk);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("target")));
}

// FIFOs, sockets and devices, by name or at the end of a link: every open
// of the Env refuses them with kNotPlainFile at once (a FIFO without a
// writer would hold an open for reading for ever), and leaves them as they
// are. The calls run in a child that an alarm ends should one wait.
TEST(EnvPosixTest, OpensRefuseWhatIsNotAPlainFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir.Path("fifo"), dir.Path("to-fifo"));
  std::filesystem::create_symlink("/dev/null", dir.Path("to-device"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Path("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address), 0);
  close(sock);
  using Open = ResultCode (*)(const std::string&, std::unique_ptr<File>*);
  const Open opens[] = {
      [](const std::string& n, std::unique_ptr<File>* f) {
        return DefaultEnv()->OpenFile(n, f);
      },
      [](const std::string& n, std::unique_ptr<File>* f) {
        return DefaultEnv()->OpenFileForReading(n, f);
      },
      [](const std::string& n, std::unique_ptr<File>* f) {
        return DefaultEnv()->CreateFile(n, f);
      }};
  for (const char* name : {"fifo", "to-fifo", "to-device", "socket"}) {
    for (std::size_t i = 0; i < std::size(opens); ++i) {
      SCOPED_TRACE(testing::Message() << name << ", open " << i);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        alarm(5);
        std::unique_ptr<File> file;
        const ResultCode r = opens[i](dir.Path(name), &file);
        _exit(r == kNotPlainFile && file == nullptr ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "the open waited";
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace tables

namespace tables {
namespace {

// A cut shortens the file on the disk, keeping the bytes before it; a
// lengthening reads as zero bytes.
TEST(EnvPosixTest, TruncateCutsAndLengthensTheFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = (dir.path() / "T.DBF").string();
  ASSERT_TRUE(testing_support::WriteFileBytes(path, std::string("abcdefgh")));
  std::unique_ptr<File> file;
  ASSERT_EQ(DefaultEnv()->OpenFile(path, &file), kOk);
  ASSERT_EQ(file->Truncate(3), kOk);
  EXPECT_EQ(testing_support::ReadFileBytes(path),
            (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  ASSERT_EQ(file->Truncate(5), kOk);
  EXPECT_EQ(testing_support::ReadFileBytes(path),
            (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0}));
  ASSERT_EQ(file->Close(), kOk);
  EXPECT_EQ(file->Truncate(0), ResultFromErrno(EBADF));

  std::unique_ptr<File> reading;
  ASSERT_EQ(DefaultEnv()->OpenFileForReading(path, &reading), kOk);
  EXPECT_NE(reading->Truncate(0), kOk);  // a file opened for reading only
  EXPECT_EQ(std::filesystem::file_size(path), 5u);
}

// What ProbeWrite says is what the operation then meets, for the superuser
// and for another user (asked in a child that has become that user): the
// operation is done in the same child right after the probe.
TEST(EnvPosixTest, ProbeWriteAnswersAsTheOperationDoes) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  namespace fs = std::filesystem;
  const fs::path root = dir.path() / "books";
  fs::create_directory(root);
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(root, fs::perms(0755));
  const fs::path sticky = dir.path() / "shared";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms(01777));
  for (const fs::path& d : {root, sticky}) {
    ASSERT_TRUE(testing_support::WriteFileBytes((d / "RO.DBF").string(), "x"));
    ASSERT_TRUE(testing_support::WriteFileBytes((d / "RW.DBF").string(), "x"));
    fs::permissions(d / "RO.DBF", fs::perms(0444));
    fs::permissions(d / "RW.DBF", fs::perms(0666));
  }
  fs::create_directory(root / "DIR.DBF");
  struct Case {
    const char* name;
    WriteProbe what;
  };
  const Case cases[] = {
      {"books/RO.DBF", WriteProbe::kOpenForWriting},
      {"books/RW.DBF", WriteProbe::kOpenForWriting},
      {"books/DIR.DBF", WriteProbe::kOpenForWriting},
      {"books/NEW.DBF", WriteProbe::kCreateBeside},
      {"books/RW.DBF", WriteProbe::kRemoveOrRename},
      {"shared/RW.DBF", WriteProbe::kRemoveOrRename},
      {"shared/NEW.DBF", WriteProbe::kCreateBeside},
  };
  // The operation the probe stands for, done for real.
  const auto act = [](const std::string& path, WriteProbe what) {
    Env* env = DefaultEnv();
    std::unique_ptr<File> file;
    switch (what) {
      case WriteProbe::kOpenForWriting:
        return env->OpenFile(path, &file);
      case WriteProbe::kCreateBeside: {
        const ResultCode r = env->CreateNewFile(path, 0644, &file);
        if (r == kOk) env->RemoveFile(path);
        return r;
      }
      case WriteProbe::kRemoveOrRename:
        return env->RenameFile(path, path + ".moved");
    }
    return kOk;
  };
  for (const bool other_user : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (other_user ? " as 65534" : " as root"));
      const std::string path = (dir.path() / c.name).string();
      int pipe_fds[2];
      ASSERT_EQ(pipe(pipe_fds), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        if (other_user && (setgroups(0, nullptr) != 0 ||
                           setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
          _exit(99);
        }
        const ResultCode codes[2] = {DefaultEnv()->ProbeWrite(path, c.what),
                                     act(path, c.what)};
        (void)!write(pipe_fds[1], codes, sizeof codes);
        _exit(0);
      }
      close(pipe_fds[1]);
      ResultCode codes[2] = {-1, -1};
      ASSERT_EQ(read(pipe_fds[0], codes, sizeof codes),
                static_cast<ssize_t>(sizeof codes));
      close(pipe_fds[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_EQ(codes[0], codes[1]) << "probe against operation";
      // Put back what the operation moved.
      if (fs::exists(path + ".moved")) fs::rename(path + ".moved", path);
    }
  }
}

// A link's far end decides whether the name leads to a directory.
TEST(EnvPosixTest, StatFileTellsWhereALinkLeadsToADirectory) {
  TempDir dir(TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directory("DIR");
  ASSERT_TRUE(testing_support::WriteFileBytes("FILE", "x"));
  ASSERT_EQ(symlink("DIR", "TODIR"), 0);
  ASSERT_EQ(symlink("FILE", "TOFILE"), 0);
  ASSERT_EQ(symlink("NOWHERE", "DANGLING"), 0);
  const struct {
    const char* name;
    bool is_directory;
  } cases[] = {{"DIR", true}, {"FILE", false}, {"TODIR", true},
               {"TOFILE", false}, {"DANGLING", false}};
  for (const auto& c : cases) {
    FileStatus status;
    ASSERT_EQ(DefaultEnv()->StatFile(c.name, &status), kOk);
    EXPECT_EQ(status.is_directory, c.is_directory) << c.name;
  }
}

}  // namespace
}  // namespace tables
