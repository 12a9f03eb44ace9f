// Running the real acctsetup with arguments: standard output and standard
// error kept apart, standard input given as text, held open and never
// written, or an open descriptor, standard output a file, a pipe or one
// that refuses every write, and a time limit after which the run is killed
// (a run that waits for a key when it must not).

#ifndef ACCTSETUP_TESTING_UTILITY_RUNNER_H_
#define ACCTSETUP_TESTING_UTILITY_RUNNER_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/e2e_support.h"
#include "testing/files.h"

namespace testing_support {

// What the utility's standard output is.
enum class Output {
  kFile,        // a regular file, read after the run
  kPipe,        // a pipe the test reads while the run goes on
  kFullDevice,  // /dev/full: every write gives ENOSPC
  kClosedPipe,  // a pipe nobody reads: EPIPE (SIGPIPE at its default)
  kClosed,      // no standard output at all: EBADF
};

struct UtilityRun {
  int exit_code = -1;  // -1: killed at the time limit or by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct UtilityCall {
  fs::path cwd{};
  std::vector<std::string> args{};
  // The bytes on standard input, which then ends. Without it standard input
  // is a pipe that stays open and silent, unless stdin_fd is given.
  std::optional<std::string> input{};
  int stdin_fd = -1;
  // Environment variables set for the run (name, value).
  std::vector<std::pair<std::string, std::string>> env{};
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  Output output = Output::kFile;
};

inline UtilityRun RunUtility(const UtilityCall& call) {
  KeepStandardStreamsTaken();
  TempDir control;
  const fs::path out_path = control.path() / "out";
  const fs::path err_path = control.path() / "err";
  int in_pipe[2], out_pipe[2] = {-1, -1};
  UtilityRun run;
  if (pipe(in_pipe) != 0) return run;
  const bool piped = call.output == Output::kPipe ||
                     call.output == Output::kClosedPipe;
  if (piped && pipe(out_pipe) != 0) return run;
  // A run that ends before it reads its input must not end the test with
  // SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(call.cwd.c_str()) != 0) _exit(120);
    for (const auto& [name, value] : call.env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    dup2(call.stdin_fd >= 0 ? call.stdin_fd : in_pipe[0], 0);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    switch (call.output) {
      case Output::kFile: {
        const int out =
            open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        close(out);
        break;
      }
      case Output::kPipe:
      case Output::kClosedPipe:
        dup2(out_pipe[1], 1);
        break;
      case Output::kFullDevice: {
        const int out = open("/dev/full", O_WRONLY);
        dup2(out, 1);
        close(out);
        break;
      }
      case Output::kClosed:
        close(1);
        break;
    }
    dup2(err, 2);
    close(err);
    close(in_pipe[0]);
    close(in_pipe[1]);
    if (piped) {
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ACCTSETUP_BINARY));
    for (const std::string& a : call.args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(ACCTSETUP_BINARY, argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  if (piped) {
    close(out_pipe[1]);
    if (call.output == Output::kClosedPipe) close(out_pipe[0]);
  }
  if (call.input.has_value()) {
    (void)!write(in_pipe[1], call.input->data(), call.input->size());
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  const auto end = std::chrono::steady_clock::now() + call.limit;
  int status = 0;
  // A piped output is read as it comes, so that a full pipe never holds
  // the run up, and to its end once the run is over.
  const auto read_pipe = [&](bool to_end) {
    if (call.output != Output::kPipe) return;
    char buffer[4096];
    for (;;) {
      pollfd ready{out_pipe[0], POLLIN, 0};
      if (!to_end && poll(&ready, 1, 0) <= 0) return;
      const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
      if (n <= 0) return;
      run.out.append(buffer, static_cast<std::size_t>(n));
    }
  };
  for (;;) {
    read_pipe(false);
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (call.output == Output::kPipe) {
    // Whatever the run's own children still hold open, its end has come.
    const int flags = fcntl(out_pipe[0], F_GETFL);
    fcntl(out_pipe[0], F_SETFL, flags | O_NONBLOCK);
    read_pipe(true);
    close(out_pipe[0]);
  } else if (call.output == Output::kFile) {
    run.out = AsText(ReadFileBytes(out_path.string()));
  }
  run.err = AsText(ReadFileBytes(err_path.string()));
  return run;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_UTILITY_RUNNER_H_
