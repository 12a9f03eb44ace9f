// The host of the setup run: its screen and keyboard (console::Screen) and,
// beside them, the files and date the table library works with.
//
// TerminalHost (terminal_host.h) is the real one. The run's phases take the
// Screen and the Env apart (datafiles/engine.h), so that the check can run
// them over a recording screen and files that are never written.

#ifndef ACCTSETUP_CONSOLE_HOST_H_
#define ACCTSETUP_CONSOLE_HOST_H_

#include "console/screen.h"
#include "tables/env.h"

namespace console {

class Host : public Screen {
 public:
  // The files and date the table library works with.
  virtual tables::Env* FileEnv() = 0;
};

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_HOST_H_
