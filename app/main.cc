// Program entry of acctsetup.
//
// Start-up order: the open-file limit is raised (and put back by an exit
// handler at every end of the program), standard input and output are tied
// to the keyboard and the screen, the terminal host runs ConsoleInit, the
// shared state is filled, and the setup run does the rest.

#include <signal.h>

#include <cstdlib>
#include <memory>

#include "app/setup_context.h"
#include "app/setup_run.h"
#include "console/handle_limit.h"
#include "console/terminal_host.h"

int main() {
  std::atexit(console::RestoreHandleLimit);
  console::RaiseHandleLimit();

  // On this host standard input and output already are the keyboard and
  // the screen; the terminal host takes them over as they are. A screen
  // write into a pipe nobody reads must fail with its error number, which
  // ends the program with that code, rather than kill it with a signal.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<console::Host> host = console::NewTerminalHost();
  auto context = std::make_unique<app::SetupContext>();
  app::InitSetupContext(*context, *host);
  return app::SetupRun(*context, *host);
}
