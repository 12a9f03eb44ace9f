// Running the real acctsetup with arguments: standard output and standard
// error kept apart, standard input given as text, held open and never
// written, or an open descriptor, standard output a file, a pipe or one
// that refuses every write, and a time limit after which the run is killed
// (a run that waits for a key when it must not), to its end (RunUtility) or
// in the background (StartedUtility, StartRun). Every test that starts the
// program, but for the terminal runs (TmuxTerminal), starts it here.

#ifndef ACCTSETUP_TESTING_UTILITY_RUNNER_H_
#define ACCTSETUP_TESTING_UTILITY_RUNNER_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

// With a standard stream closed (as a test runner may start us), a new pipe
// could take its number and be lost to the dup2 calls of a run.
inline void KeepStandardStreamsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened != fd) close(opened);
    }
  }
}


// What the utility's standard output is.
enum class Output {
  kFile,        // a regular file, read after the run (or while it goes on)
  kPipe,        // a pipe the test reads while the run goes on
  kFullDevice,  // /dev/full: every write gives ENOSPC
  kClosedPipe,  // a pipe nobody reads: EPIPE (SIGPIPE at its default)
  kClosed,      // no standard output at all: EBADF
  kNull,        // /dev/null
};

// Where the utility's standard error goes.
enum class ErrorOutput {
  kFile,        // a regular file of its own (UtilityRun::err)
  kWithOutput,  // where standard output goes, in the order written
  kNull,        // /dev/null
};

struct UtilityRun {
  int exit_code = -1;  // -1: killed at the time limit or by a signal
  bool timed_out = false;
  int status = 0;  // as waitpid gave it
  std::string out;
  std::string err;
};

struct UtilityCall {
  fs::path cwd{};
  std::vector<std::string> args{};
  // The bytes on standard input, which then ends. Without it standard input
  // is a pipe that stays open (StartedUtility::WriteInput writes into it),
  // unless stdin_fd is given.
  std::optional<std::string> input{};
  int stdin_fd = -1;
  // Environment variables set for the run (name, value).
  std::vector<std::pair<std::string, std::string>> env{};
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  Output output = Output::kFile;
  // A program and its arguments that run the utility (setpriv's,
  // prlimit's; ShellWrapper for a shell's), looked up on PATH.
  std::vector<std::string> wrapper{};
  ErrorOutput error = ErrorOutput::kFile;
};

// A wrapper that has /bin/sh run `prefix` and then the utility: the prefix
// ends where a command may follow ("", "exec prlimit --as=1000 ",
// "echo $$ > tasks && exec ").
inline std::vector<std::string> ShellWrapper(const std::string& prefix) {
  return {"sh", "-c", prefix + "\"$0\" \"$@\""};
}

inline int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A run of the utility, started when the object is made and going on in
// the background until Wait; one still going when the object ends is
// killed. This is the one place where tests start the program.
class StartedUtility {
 public:
  explicit StartedUtility(const UtilityCall& call)
      : call_(call),
        out_path_(control_.path() / "out"),
        err_path_(control_.path() / "err") {
    KeepStandardStreamsTaken();
    if (pipe(in_pipe_) != 0) return;
    const bool piped = call.output == Output::kPipe ||
                       call.output == Output::kClosedPipe;
    if (piped && pipe(out_pipe_) != 0) return;
    // A run that ends before it reads its input must not end the test with
    // SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) BecomeUtility();
    close(std::exchange(in_pipe_[0], -1));
    if (piped) {
      close(std::exchange(out_pipe_[1], -1));
      if (call.output == Output::kClosedPipe) {
        close(std::exchange(out_pipe_[0], -1));
      }
    }
    if (call.input.has_value()) {
      WriteInput(*call.input);
      CloseInput();
    }
    end_ = std::chrono::steady_clock::now() + call.limit;
  }
  ~StartedUtility() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      WaitFor(pid_);
    }
    CloseInput();
    if (out_pipe_[0] >= 0) close(out_pipe_[0]);
  }
  StartedUtility(const StartedUtility&) = delete;
  StartedUtility& operator=(const StartedUtility&) = delete;

  // The run's process id; -1 when it could not be started.
  pid_t pid() const { return pid_; }

  // Writes bytes to the standard input pipe held open; false when that
  // fails (the run has gone, or its input is not that pipe).
  bool WriteInput(std::string_view bytes) {
    if (in_pipe_[1] < 0) return false;
    return write(in_pipe_[1], bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Ends the standard input pipe.
  void CloseInput() {
    if (in_pipe_[1] >= 0) close(std::exchange(in_pipe_[1], -1));
  }

  // What a run with Output::kFile has written so far, and its standard
  // error so far.
  std::string OutSoFar() const {
    return AsText(ReadFileBytes(out_path_.string()));
  }
  std::string ErrSoFar() const {
    return AsText(ReadFileBytes(err_path_.string()));
  }

  // Waits for the run to end; one still going when the call's limit has
  // passed since the start is killed.
  UtilityRun Wait() {
    UtilityRun run;
    if (pid_ <= 0 || waited_) return run;
    int status = 0;
    for (;;) {
      ReadPipe(false, &run.out);
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > end_) {
        kill(pid_, SIGKILL);
        status = WaitFor(pid_);
        run.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waited_ = true;
    CloseInput();
    run.status = status;
    if (!run.timed_out && WIFEXITED(status)) {
      run.exit_code = WEXITSTATUS(status);
    }
    if (call_.output == Output::kPipe) {
      // Whatever the run's own children still hold open, its end has come.
      const int flags = fcntl(out_pipe_[0], F_GETFL);
      fcntl(out_pipe_[0], F_SETFL, flags | O_NONBLOCK);
      ReadPipe(true, &run.out);
    } else if (call_.output == Output::kFile) {
      run.out = OutSoFar();
    }
    if (call_.error == ErrorOutput::kFile) run.err = ErrSoFar();
    return run;
  }

  // Hands the process over to the caller, who waits for it (WaitFor).
  pid_t Release() {
    waited_ = true;
    return pid_;
  }

 private:
  [[noreturn]] void BecomeUtility() {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(call_.cwd.c_str()) != 0) _exit(120);
    for (const auto& [name, value] : call_.env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    dup2(call_.stdin_fd >= 0 ? call_.stdin_fd : in_pipe_[0], 0);
    switch (call_.output) {
      case Output::kFile:
        Reopen(open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        break;
      case Output::kPipe:
      case Output::kClosedPipe:
        dup2(out_pipe_[1], 1);
        break;
      case Output::kFullDevice:
        Reopen(open("/dev/full", O_WRONLY), 1);
        break;
      case Output::kClosed:
        close(1);
        break;
      case Output::kNull:
        Reopen(open("/dev/null", O_WRONLY), 1);
        break;
    }
    switch (call_.error) {
      case ErrorOutput::kFile:
        Reopen(open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        break;
      case ErrorOutput::kWithOutput:
        dup2(1, 2);
        break;
      case ErrorOutput::kNull:
        Reopen(open("/dev/null", O_WRONLY), 2);
        break;
    }
    for (int fd : {in_pipe_[0], in_pipe_[1], out_pipe_[0], out_pipe_[1]}) {
      if (fd >= 0) close(fd);
    }
    std::vector<std::string> words = call_.wrapper;
    words.push_back(ACCTSETUP_BINARY);
    words.insert(words.end(), call_.args.begin(), call_.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  static void Reopen(int fd, int standard) {
    dup2(fd, standard);
    if (fd != standard) close(fd);
  }

  // A piped output is read as it comes, so that a full pipe never holds
  // the run up, and to its end once the run is over.
  void ReadPipe(bool to_end, std::string* out) {
    if (call_.output != Output::kPipe || out_pipe_[0] < 0) return;
    char buffer[4096];
    for (;;) {
      pollfd ready{out_pipe_[0], POLLIN, 0};
      if (!to_end && poll(&ready, 1, 0) <= 0) return;
      const ssize_t n = read(out_pipe_[0], buffer, sizeof buffer);
      if (n <= 0) return;
      out->append(buffer, static_cast<std::size_t>(n));
    }
  }

  const UtilityCall call_;
  TempDir control_;
  fs::path out_path_;
  fs::path err_path_;
  int in_pipe_[2] = {-1, -1};
  int out_pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool waited_ = false;
  std::chrono::steady_clock::time_point end_{};
};

// Runs the utility to its end.
inline UtilityRun RunUtility(const UtilityCall& call) {
  return StartedUtility(call).Wait();
}

// Starts the utility in dir with -y, standard input /dev/null and its
// output thrown away; `wrapper` (a program and its arguments, such as
// setpriv's) runs it when given. The caller waits for it (WaitFor).
inline pid_t StartRun(const fs::path& dir,
                      const std::vector<std::string>& wrapper = {}) {
  const int null_fd = open("/dev/null", O_RDONLY);
  StartedUtility run({.cwd = dir,
                      .args = {"-y"},
                      .stdin_fd = null_fd,
                      .output = Output::kNull,
                      .wrapper = wrapper,
                      .error = ErrorOutput::kNull});
  if (null_fd >= 0) close(null_fd);
  return run.Release();
}

// Makes dir what a run leaves (a run with -y there); true when the run
// ended with success.
inline bool FillByARun(const fs::path& dir) {
  return RunUtility({.cwd = dir, .args = {"-y"}}).exit_code == 0;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_UTILITY_RUNNER_H_
