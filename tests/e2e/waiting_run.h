// A run held at its key: the utility started in a directory without
// arguments, its keyboard a pipe the test keeps open and writes the key
// into, its screen a file. It holds the directory's lock from before its
// introduction until it ends.

#ifndef ACCTSETUP_TESTS_E2E_WAITING_RUN_H_
#define ACCTSETUP_TESTS_E2E_WAITING_RUN_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "data_directory.h"
#include "e2e_support.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace testing_support {

// The utility started in dir without arguments, its keyboard a pipe that
// the test writes the key into, its screen a file.
class WaitingRun {
 public:
  explicit WaitingRun(const fs::path& dir) : screen_(control_.Path("screen")) {
    int keys[2];
    if (pipe(keys) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      dup2(keys[0], 0);
      const int out = open(screen_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      close(out);
      close(keys[0]);
      close(keys[1]);
      execl(ACCTSETUP_BINARY, ACCTSETUP_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(keys[0]);
    keys_ = keys[1];
  }
  ~WaitingRun() {
    if (keys_ >= 0) close(keys_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      WaitFor(pid_);
    }
  }
  WaitingRun(const WaitingRun&) = delete;
  WaitingRun& operator=(const WaitingRun&) = delete;

  // True once the introduction is on the screen: the run waits for its key.
  bool WaitForKeyWait() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (AsText(ReadFileBytes(screen_)).find(Introduction().back()) !=
          std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Gives the key and waits for the end; the exit status.
  int PressKeyAndWait() {
    (void)!write(keys_, "x", 1);
    close(keys_);
    keys_ = -1;
    const int status = WaitFor(pid_);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  TempDir control_;
  std::string screen_;
  pid_t pid_ = -1;
  int keys_ = -1;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTS_E2E_WAITING_RUN_H_
