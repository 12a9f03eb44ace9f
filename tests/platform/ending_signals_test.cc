// The ending signals' one handler, in child processes: the temporary files
// noted with the data directory's Env go and nothing else does; an
// uninterruptible section holds a signal until the section ends; the key
// wait's catching notes a signal and ends the program itself.

#include "platform/ending_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_directory.h"
#include "platform/exit_status.h"
#include "tables/file_replace.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using testing_support::FileExists;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Runs body in a child process and gives its wait status. The child's
// current directory is "/", so that nothing it does can land in the test's
// directory by a relative name.
int InChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir("/") != 0) _exit(120);
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Opens the directory or ends the child with 121.
std::unique_ptr<DataDirectory> OpenOrExit(const std::string& dir) {
  std::unique_ptr<DataDirectory> data;
  if (DataDirectory::Open(dir, &data) != 0) _exit(121);
  return data;
}

// Creates an empty file through env, or ends the child with 122.
void CreateOrExit(tables::Env* env, const std::string& name) {
  std::unique_ptr<tables::File> file;
  if (env->CreateFile(name, &file) != tables::kOk) _exit(122);
}

TEST(EndingSignalsTest, ASignalRemovesTheNotedTemporaryFilesOnly) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(WriteFileBytes(dir.Path("LEDGER.DBF"), "old ledger"));
    const int status = InChild([&] {
      DataDirectory* data = OpenOrExit(dir.path().string()).release();
      EndCleanlyOnSignals("", -1);
      RemoveTemporaryFilesOf(data);
      // A replacement under way, a temporary file noted and one forgotten.
      std::unique_ptr<tables::FileReplacement> replacement;
      tables::FileReplacement::Outcome outcome;
      if (tables::FileReplacement::Begin(data, "LEDGER.DBF", &replacement,
                                         &outcome) != tables::kOk ||
          outcome != tables::FileReplacement::Outcome::kReplace) {
        _exit(123);
      }
      data->NoteTemporaryFile("NOTED.$DB");
      CreateOrExit(data, "NOTED.$DB");
      data->NoteTemporaryFile("KEPT.$DB");
      CreateOrExit(data, "KEPT.$DB");
      data->ForgetTemporaryFile("KEPT.$DB");
      raise(signal_number);
      _exit(124);
    });
    EXPECT_EQ(ExitCode(status), ExitStatusForSignal(signal_number))
        << signal_number;
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"KEPT.$DB", "LEDGER.DBF"}))
        << signal_number;
    EXPECT_EQ(testing_support::AsText(
                  testing_support::ReadFileBytes(dir.Path("LEDGER.DBF"))),
              "old ledger");
  }
}

// The directory renamed away after it was opened: the file noted there is
// removed there, and nothing is removed under the old name.
TEST(EndingSignalsTest, TheTemporaryFileGoesFromTheDirectoryItWasMadeIn) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string first = dir.Path("first");
  const std::string moved = dir.Path("moved");
  ASSERT_TRUE(std::filesystem::create_directory(first));
  const int status = InChild([&] {
    DataDirectory* data = OpenOrExit(first).release();
    EndCleanlyOnSignals("", -1);
    RemoveTemporaryFilesOf(data);
    data->NoteTemporaryFile("LEDGER.$DB");
    CreateOrExit(data, "LEDGER.$DB");
    if (rename(first.c_str(), moved.c_str()) != 0) _exit(125);
    if (!std::filesystem::create_directory(first)) _exit(126);
    if (!WriteFileBytes(first + "/LEDGER.$DB", "another")) _exit(127);
    kill(getpid(), SIGTERM);
    _exit(124);
  });
  EXPECT_EQ(ExitCode(status), ExitStatusForSignal(SIGTERM));
  EXPECT_FALSE(FileExists(moved + "/LEDGER.$DB"));
  EXPECT_TRUE(FileExists(first + "/LEDGER.$DB"));
}

TEST(EndingSignalsTest, AnUninterruptibleSectionHoldsTheSignalToItsEnd) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const int status = InChild([&] {
    DataDirectory* data = OpenOrExit(dir.path().string()).release();
    EndCleanlyOnSignals("", -1);
    {
      tables::UninterruptibleSection outer(data);
      {
        tables::UninterruptibleSection inner(data);
        raise(SIGTERM);
        CreateOrExit(data, "INNER");
      }
      CreateOrExit(data, "OUTER");
    }
    CreateOrExit(data, "AFTER");
    _exit(124);
  });
  EXPECT_EQ(ExitCode(status), ExitStatusForSignal(SIGTERM));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"INNER", "OUTER"}));
}

// Workers note, make and forget temporary files without pause when the
// program's thread takes SIGTERM: the workers are stopped before the files
// go, so none is left, whatever moment the signal found them at.
TEST(EndingSignalsTest, WorkersStopBeforeTheirTemporaryFilesGo) {
  constexpr int kWorkers = 4;
  for (int trial = 0; trial < 10; ++trial) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const int status = InChild([&] {
      DataDirectory* data = OpenOrExit(dir.path().string()).release();
      EndCleanlyOnSignals("", -1);
      RemoveTemporaryFilesOf(data);
      std::atomic<int> ready{0};
      std::vector<std::thread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(StartWorkerThread([data, w, &ready] {
          ready.fetch_add(1);
          for (long n = 0;; ++n) {
            std::string name = "W";
            name.append(std::to_string(w)).append("-");
            name.append(std::to_string(n % 3)).append(".$DB");
            data->NoteTemporaryFile(name);
            std::unique_ptr<tables::File> file;
            if (data->CreateFile(name, &file) != tables::kOk) _exit(122);
            file.reset();
            data->RemoveFile(name);
            data->ForgetTemporaryFile(name);
          }
        }));
      }
      while (ready.load() < kWorkers) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(trial));
      kill(getpid(), SIGTERM);
      for (;;) pause();
    });
    EXPECT_EQ(ExitCode(status), ExitStatusForSignal(SIGTERM)) << trial;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{}) << trial;
  }
}

// A worker's uninterruptible section holds off the signal the program's
// thread takes: the program ends only once the section is over.
TEST(EndingSignalsTest, AWorkersUninterruptibleSectionHoldsTheSignalToItsEnd) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const int status = InChild([&] {
    DataDirectory* data = OpenOrExit(dir.path().string()).release();
    EndCleanlyOnSignals("", -1);
    std::atomic<bool> inside{false};
    std::atomic<bool> sent{false};
    std::thread worker = StartWorkerThread([&] {
      {
        tables::UninterruptibleSection section(data);
        inside.store(true);
        while (!sent.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CreateOrExit(data, "INNER");
      }
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    while (!inside.load()) std::this_thread::yield();
    kill(getpid(), SIGTERM);
    sent.store(true);
    for (;;) pause();
  });
  EXPECT_EQ(ExitCode(status), ExitStatusForSignal(SIGTERM));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"INNER"}));
}

// The process's own SIGXFSZ (the answer to a write past the file-size
// limit) ends nothing; one another process sends does.
TEST(EndingSignalsTest, OnlyAnotherProcessesFileSizeSignalEndsTheProgram) {
  EXPECT_EQ(ExitCode(InChild([] {
              EndCleanlyOnSignals("", -1);
              kill(getpid(), SIGXFSZ);
            })),
            0);
  EXPECT_EQ(ExitCode(InChild([] {
              EndCleanlyOnSignals("", -1);
              const pid_t self = getpid();
              const pid_t sender = fork();
              if (sender == 0) {
                kill(self, SIGXFSZ);
                _exit(0);
              }
              for (;;) pause();
            })),
            ExitStatusForSignal(SIGXFSZ));
}

// The wait notes the signal, whether it came during the wait or before it
// (held), an ignored one too, and the program ends through exit with
// 128 + its number, after the exit handlers.
TEST(EndingSignalsTest, TheKeyWaitNotesTheSignalAndEndsThroughExit) {
  struct Case {
    int signal_number;
    bool ignored_before;
    bool sent_before_wait;
  };
  for (const Case& c : {Case{SIGINT, false, false}, Case{SIGTERM, false, true},
                        Case{SIGINT, true, false}, Case{SIGUSR1, true, true}}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int status = InChild([&] {
      close(ends[0]);
      static int report_fd = -1;
      report_fd = ends[1];
      std::atexit([] { (void)!write(report_fd, "x", 1); });
      EndCleanlyOnSignals("", -1);
      if (c.ignored_before) signal(c.signal_number, SIG_IGN);
      EndingSignalWait wait;
      if (c.sent_before_wait) {
        raise(c.signal_number);
        if (wait.Signal() != c.signal_number) _exit(130);
      } else {
        const pid_t self = getpid();
        const pid_t sender = fork();
        if (sender == 0) {
          kill(self, c.signal_number);
          _exit(0);
        }
      }
      // Ten seconds at most: a signal that is lost fails the case.
      const struct timespec gap = {0, 10000000};
      for (int waits = 0; !EndingSignalWait::Caught(); ++waits) {
        if (waits == 1000) _exit(131);
        ppoll(nullptr, 0, &gap, &wait.wait_mask());
      }
      wait.EndProgram(wait.Signal());
    });
    close(ends[1]);
    char mark = 0;
    EXPECT_EQ(read(ends[0], &mark, 1), 1) << "exit handlers did not run";
    close(ends[0]);
    EXPECT_EQ(ExitCode(status), ExitStatusForSignal(c.signal_number))
        << c.signal_number << " " << c.ignored_before;
  }
}

// Once the wait is over the handler ends the program again, and a signal
// that was ignored before it is ignored again.
TEST(EndingSignalsTest, AfterTheWaitTheActionsAreThoseFound) {
  EXPECT_EQ(ExitCode(InChild([] {
              EndCleanlyOnSignals("", -1);
              signal(SIGUSR2, SIG_IGN);
              { EndingSignalWait wait; }
              raise(SIGUSR2);
              raise(SIGTERM);
              _exit(124);
            })),
            ExitStatusForSignal(SIGTERM));
}

}  // namespace
}  // namespace platform
