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
// Without a screen (show_screen false) nothing at all goes to standard
// output, which is left to the caller: the host counts as one whose screen
// output is not a terminal, and its writes to the screen fail (EBADF); the
// keyboard and standard error stay as they are.
std::unique_ptr<Host> NewTerminalHost(tables::Env* files,
                                      bool show_screen = true);

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_TERMINAL_HOST_H_
