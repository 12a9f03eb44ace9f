// The program's exit statuses: the one table that the run, the check, the
// command line, the key wait and the signal handler all end with.
//
//   0      the run ended with every step succeeding, or after Esc; help and
//          version; the check: a run would change nothing and report no
//          failure
//   1      the check: a run would change something and every step would
//          succeed
//   2      nothing was done: a command line that cannot be used, or a data
//          directory that cannot be entered
//   3      nothing was done: another run holds the data directory (for a
//          run or a check)
//   4      the run: at least one step reported a failure (ERROR, or a
//          creation result other than 0); the check: a run would report one
//   5      nothing was done: standard input ended before a key
//   128+n  ended by the ending signal n (platform/ending_signals.h)
//   other  a write to the screen failed: the error's number
//
// Header only, so that every floor above the table library can use it.

#ifndef ACCTSETUP_PLATFORM_EXIT_STATUS_H_
#define ACCTSETUP_PLATFORM_EXIT_STATUS_H_

namespace platform {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitWouldChange = 1;
inline constexpr int kExitUnusable = 2;
inline constexpr int kExitBusy = 3;
inline constexpr int kExitStepFailed = 4;
inline constexpr int kExitNoKey = 5;

// The status of a program ended by signal_number.
constexpr int ExitStatusForSignal(int signal_number) {
  return 128 + signal_number;
}

// The status of a program whose screen write failed with error (an errno
// value, not 0). An error whose low byte is 0 would read as success, and
// ends with 255 instead.
constexpr int ExitStatusForWriteError(int error) {
  return (error & 0xFF) != 0 ? error : 255;
}

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_EXIT_STATUS_H_
