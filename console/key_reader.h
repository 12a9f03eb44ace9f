// Waiting for one keystroke on the keyboard (standard input).
//
// On a terminal the wait runs in raw mode (platform/terminal_mode.h): no
// echo, no line buffering, the keys typed ahead kept. The terminal's signal
// keys stay in force, so Ctrl+C is the interrupt and not a key: the
// terminal mode is put back and the program ends with exit status 130
// (platform/exit_status.h). Every other ending signal
// (platform/ending_signals.h) likewise ends it with 128 + its number. The
// terminal mode is put back as soon as the key is read, and also at every
// exit while the wait is on.
//
// Not a terminal: one byte is the keystroke.
//
// The end of input (or a read error, or a terminal gone away) before a
// whole keystroke gives no key.

#ifndef ACCTSETUP_CONSOLE_KEY_READER_H_
#define ACCTSETUP_CONSOLE_KEY_READER_H_

#include <optional>
#include <span>

#include "console/key_decode.h"

namespace console {

// How long the rest of an escape sequence may take to follow its ESC before
// the ESC counts as the Esc key alone.
inline constexpr int kSequenceGapMilliseconds = 50;

// One keystroke from fd, or nothing when the input ended before one.
std::optional<PcKey> ReadKey(int fd,
                             std::span<const KeySequence> terminal_keys);

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_KEY_READER_H_
