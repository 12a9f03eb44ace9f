// Running the setup run against a FakeHost, and the screen texts it is
// expected to show (expected_screens.h).

#ifndef ACCTSETUP_TESTING_RUN_HELPERS_H_
#define ACCTSETUP_TESTING_RUN_HELPERS_H_

#include <memory>
#include <string>
#include <string_view>

#include "app/setup_run.h"
#include "datafiles/setup_context.h"
#include "platform/exit_status.h"
#include "testing/expected_screens.h"
#include "testing/fake_host.h"
#include "testing/lines.h"

namespace testing_support {

// Runs the setup run as the program does after ConsoleInit.
struct RunOutcome {
  int exit_code = -1;
  std::unique_ptr<datafiles::SetupContext> context;
};
inline RunOutcome RunSetup(FakeHost& host, Key key) {
  RunOutcome outcome;
  outcome.context = std::make_unique<datafiles::SetupContext>();
  datafiles::InitSetupContext(*outcome.context, host, host.FileEnv());
  host.AddKey(key);
  outcome.exit_code = app::SetupRun(*outcome.context, host);
  return outcome;
}

// True when a run's screen text shows a failed step: a line that ends in
// " ERROR", or a "Result = " followed by anything but "0".
inline bool ShowsAFailedStep(std::string_view screen_text) {
  for (std::string line : SplitLines(std::string(screen_text))) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t result = line.rfind("Result = ");
    if (line.ends_with(" ERROR") ||
        (result != std::string::npos && line.substr(result + 9) != "0")) {
      return true;
    }
  }
  return false;
}

// The exit status of a run that went through its phases and showed
// screen_text.
inline int StatusForScreen(std::string_view screen_text) {
  return ShowsAFailedStep(screen_text) ? platform::kExitStepFailed
                                       : platform::kExitSuccess;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_RUN_HELPERS_H_
