// Running the setup run against a FakeHost, and the screen texts it is
// expected to show (expected_screens.h).

#ifndef ACCTSETUP_TESTS_SUPPORT_RUN_HELPERS_H_
#define ACCTSETUP_TESTS_SUPPORT_RUN_HELPERS_H_

#include <memory>

#include "app/setup_run.h"
#include "run/setup_context.h"
#include "support/expected_screens.h"
#include "support/fake_host.h"

namespace testing_support {

// Runs the setup run as the program does after ConsoleInit.
struct RunOutcome {
  int exit_code = -1;
  std::unique_ptr<run::SetupContext> context;
};
inline RunOutcome RunSetup(FakeHost& host, Key key) {
  RunOutcome outcome;
  outcome.context = std::make_unique<run::SetupContext>();
  run::InitSetupContext(*outcome.context, host);
  host.AddKey(key);
  outcome.exit_code = app::SetupRun(*outcome.context, host);
  return outcome;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTS_SUPPORT_RUN_HELPERS_H_
