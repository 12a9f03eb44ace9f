// The signals that end a process by default and that the program ends
// cleanly on instead (console/ending_signals.h): the interrupt, SIGTERM,
// SIGHUP, SIGQUIT, the user signals, the timers' signals and the CPU-time
// and file-size limits' signals. Work that must not be cut short holds all
// of them (SignalsHeld in table_pack.cc); the wait for a key catches them
// all.
//
// SIGXFSZ is also the host's answer to a write beyond the file-size limit:
// that write then fails with EFBIG, which the writer handles like a full
// disk, so the handlers let such a SIGXFSZ pass and end the program only
// for one another process sent.

#ifndef ACCTSETUP_TABLES_ENDING_SIGNAL_SET_H_
#define ACCTSETUP_TABLES_ENDING_SIGNAL_SET_H_

#include <signal.h>

namespace tables {

inline constexpr int kEndingSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// Adds every ending signal to set.
inline void AddEndingSignals(sigset_t* set) {
  for (int s : kEndingSignals) sigaddset(set, s);
}

}  // namespace tables

#endif  // ACCTSETUP_TABLES_ENDING_SIGNAL_SET_H_
