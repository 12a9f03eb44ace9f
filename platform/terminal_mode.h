// The terminal's mode while a key is awaited: raw, then put back.
//
// SaveTerminalMode records the mode of the terminal on fd; EnterRawMode
// then sets the key wait's raw mode on it: no echo, no line buffering, no
// input translation, one byte at a time, the keys typed ahead kept. The
// terminal's signal keys stay in force (Ctrl+C is the interrupt, not a
// key), but the suspend key is off, since a stop would leave the mode raw.
// RestoreTerminalMode puts the recorded mode back; it is registered to run
// at every exit of the program, and a signal handler may call it.

#ifndef ACCTSETUP_PLATFORM_TERMINAL_MODE_H_
#define ACCTSETUP_PLATFORM_TERMINAL_MODE_H_

namespace platform {

// False when fd is not a terminal or its mode cannot be read; nothing is
// changed then.
bool SaveTerminalMode(int fd);

// REQUIRES: SaveTerminalMode(fd) gave true.
void EnterRawMode(int fd);

// Puts back the mode SaveTerminalMode found, if raw mode is in force now.
// Async-signal-safe.
void RestoreTerminalMode();

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_TERMINAL_MODE_H_
