// A run held at its key: the utility started in a directory without
// arguments, its keyboard a pipe the test keeps open and writes the key
// into. It holds the directory's lock from before its introduction until
// it ends.

#ifndef ACCTSETUP_TESTS_E2E_WAITING_RUN_H_
#define ACCTSETUP_TESTS_E2E_WAITING_RUN_H_

#include <chrono>
#include <string>
#include <thread>

#include "testing/expected_screens.h"
#include "testing/utility_runner.h"

namespace testing_support {

// The utility started in dir without arguments, its keyboard a pipe that
// the test writes the key into, its screen a file.
class WaitingRun {
 public:
  explicit WaitingRun(const fs::path& dir)
      : run_({.cwd = dir, .limit = std::chrono::minutes(10)}) {}

  // True once the introduction is on the screen: the run waits for its key.
  bool WaitForKeyWait() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (run_.OutSoFar().find(Introduction().back()) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Gives the key and waits for the end; the exit status.
  int PressKeyAndWait() {
    run_.WriteInput("x");
    run_.CloseInput();
    return run_.Wait().exit_code;
  }

 private:
  StartedUtility run_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTS_E2E_WAITING_RUN_H_
