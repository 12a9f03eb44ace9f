// What the terminal host asks of the host about its screen and keyboard:
// whether a descriptor is a terminal, the window's size, and how the
// terminal takes a line feed.
//
// POSIX hosts answer through isatty, TIOCGWINSZ and the terminal's output
// mode. On Windows a terminal is a console: IsScreenTerminal switches the
// console's ANSI processing on; a console that refuses it is a terminal
// too, whose sequences platform::WriteAll carries out through the console's
// calls.

#ifndef ACCTSETUP_CONSOLE_TERMINAL_PROBE_H_
#define ACCTSETUP_CONSOLE_TERMINAL_PROBE_H_

namespace console {

// True when fd, the screen, is a terminal that takes control sequences.
bool IsScreenTerminal(int fd);

// True when fd, the keyboard, is a terminal.
bool IsKeyboardTerminal(int fd);

// The window's size in characters; false when the host does not tell.
bool TerminalSize(int fd, int* columns, int* rows);

// True when a line feed written to the terminal fd also returns the cursor
// to the first column.
bool TerminalTurnsLineFeedIntoLineEnd(int fd);

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_TERMINAL_PROBE_H_
