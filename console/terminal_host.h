// The real Host: the terminal on standard output, driven through terminfo,
// and the keyboard on standard input.
//
// When standard output is not a terminal only the text and line ends are
// written, with no control sequences, and the display counts as colour; if
// the keyboard is a terminal then, standard error says that a key is
// awaited. When standard input is not a terminal
// one byte is read as the keystroke and the end of input counts as Esc.

#ifndef ACCTSETUP_CONSOLE_TERMINAL_HOST_H_
#define ACCTSETUP_CONSOLE_TERMINAL_HOST_H_

#include <memory>

#include "console/host.h"
#include "tables/env.h"

namespace console {

// Creates the terminal host on standard input and output, its files those
// of `files` (the data directory), and runs ConsoleInit on it: records
// MonitorKind and runs ScreenSetup. One per program. REQUIRES: files
// outlives the host.
std::unique_ptr<Host> NewTerminalHost(tables::Env* files);

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_TERMINAL_HOST_H_
