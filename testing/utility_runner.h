// Running the real acctsetup with arguments: standard output and standard
// error kept apart, standard input given as text, held open and never
// written, or an open descriptor, and a time limit after which the run is
// killed (a run that waits for a key when it must not).

#ifndef ACCTSETUP_TESTING_UTILITY_RUNNER_H_
#define ACCTSETUP_TESTING_UTILITY_RUNNER_H_

#include <fcntl.h>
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
};

inline UtilityRun RunUtility(const UtilityCall& call) {
  KeepStandardStreamsTaken();
  TempDir control;
  const fs::path out_path = control.path() / "out";
  const fs::path err_path = control.path() / "err";
  int in_pipe[2];
  UtilityRun run;
  if (pipe(in_pipe) != 0) return run;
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
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    close(in_pipe[0]);
    close(in_pipe[1]);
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
  if (call.input.has_value()) {
    (void)!write(in_pipe[1], call.input->data(), call.input->size());
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  const auto end = std::chrono::steady_clock::now() + call.limit;
  int status = 0;
  for (;;) {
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
  run.out = AsText(ReadFileBytes(out_path.string()));
  run.err = AsText(ReadFileBytes(err_path.string()));
  return run;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_UTILITY_RUNNER_H_
