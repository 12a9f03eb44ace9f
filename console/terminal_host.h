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

namespace console {

// Creates the terminal host and runs ConsoleInit on it: records MonitorKind
// and runs ScreenSetup. One per program.
std::unique_ptr<Host> NewTerminalHost();

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_TERMINAL_HOST_H_
