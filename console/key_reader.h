// Waiting for one keystroke on the keyboard (standard input).
//
// On a terminal the wait runs in raw mode: no echo, no line buffering, the
// keys typed ahead kept. The terminal's signal keys stay in force, so Ctrl+C
// is the interrupt and not a key: the terminal mode is put back and the
// program ends with exit code 130. Every other ending signal
// (tables/ending_signal_set.h) likewise ends it with 128 + its number. The
// terminal mode is put back as soon as the key is read, and also at every
// exit while the wait is on.
//
// Not a terminal: one byte is the keystroke; the end of input is Esc.

#ifndef ACCTSETUP_CONSOLE_KEY_READER_H_
#define ACCTSETUP_CONSOLE_KEY_READER_H_

#include <span>

#include "console/key_decode.h"

namespace console {

// How long the rest of an escape sequence may take to follow its ESC before
// the ESC counts as the Esc key alone.
inline constexpr int kSequenceGapMilliseconds = 50;

// Exit code of a program ended by the interrupt key at the wait.
inline constexpr int kInterruptExitCode = 130;

PcKey ReadKey(int fd, std::span<const KeySequence> terminal_keys);

// Puts back the terminal mode the wait changed, if it is changed now.
// Async-signal-safe.
void RestoreTerminalMode();

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_KEY_READER_H_
