// The program's signal policy: the one list of ending signals and the one
// handler they all go to.
//
// The ending signals are those that end a process by default and that the
// program ends cleanly on instead: the interrupt, SIGTERM, SIGHUP, SIGQUIT,
// the user signals, the timers' signals and the CPU-time and file-size
// limits' signals.
//
// While the program works on the data (EndCleanlyOnSignals) an ending
// signal removes the temporary files of the Env given to
// RemoveTemporaryFilesOf (Env::RemoveTemporaryFiles), gives the terminal
// back what the shell expects (the restore text: the cursor shown), and
// ends the program with 128 + the signal's number, never by the signal
// itself, so no core file is written (SIGQUIT, SIGXCPU and SIGXFSZ would
// write one by default). Work that must not be cut short holds the ending
// signals (HoldEndingSignals; the data directory's uninterruptible
// section), so no file is left half written under its own name; a signal
// that arrives meanwhile is taken when the work is done.
//
// The wait for a key (EndingSignalWait) catches them all instead: the same
// handler notes the signal, the wait wakes, puts the terminal back and ends
// the program itself through the normal exit path.
//
// Worker threads (StartWorkerThread) never take an ending signal: they run
// with every one blocked, so the program's own thread takes them all. Their
// uninterruptible sections count process-wide: a signal that the handler
// takes while any thread holds one is noted and sent again to the
// program's thread once the last hold ends. Before the temporary files go,
// every worker still at work is parked (it stops where it is, for good),
// so that none makes or renames a file after the removal; no worker enters
// a hold after that, and none is parked within one.
//
// SIGXFSZ is also the host's answer to a write beyond the file-size limit:
// that write then fails with EFBIG, which the writer handles like a full
// disk, so the handler lets a SIGXFSZ the process brought on itself pass
// and ends the program only for one another process sent (128 + 25).
//
// Windows has no such signals; its console's control events stand in for
// them with the numbers of the POSIX signals they mean, so that the statuses
// are the same: Ctrl+C is SIGINT (130), Ctrl+Break SIGQUIT (131, the
// terminal's other interrupt key), the console window's close, a log-off
// and a shutdown SIGHUP (129). The handler runs on a thread of its own; a
// hold keeps it waiting until the work is done. The key wait's handler
// wakes the wait through an event instead of a signal mask.

#ifndef ACCTSETUP_PLATFORM_ENDING_SIGNALS_H_
#define ACCTSETUP_PLATFORM_ENDING_SIGNALS_H_

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

#include "tables/env.h"

namespace platform {

#if defined(_WIN32)
// The POSIX numbers, which the statuses are made of.
inline constexpr int kSignalHangUp = 1;
inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalQuit = 3;
inline constexpr int kEndingSignals[] = {2, 15, 1, 3, 10, 12, 14, 26, 27, 24, 25};
#else
inline constexpr int kEndingSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// Adds every ending signal to set.
void AddEndingSignals(sigset_t* set);
#endif

// Installs the handler for every ending signal that is not ignored (a
// signal the shell told the program to ignore, as a background job's
// SIGINT, stays ignored). `restore` is written to out_fd on the way out
// (empty when the output is not a terminal; out_fd -1 writes nothing); it
// is copied, at most 255 bytes. A later call replaces both.
void EndCleanlyOnSignals(std::string_view restore, int out_fd);

// A write into a pipe nobody reads fails with EPIPE from now on (SIGPIPE
// is ignored) instead of ending the program.
void FailWritesToBrokenPipes();

// The Env whose temporary files an ending signal removes, or null for
// none. REQUIRES: env lives as long as the handler may run.
void RemoveTemporaryFilesOf(tables::Env* env);

// Holds the ending signals off until as many ReleaseEndingSignals; nests.
// A signal that arrives meanwhile is taken at the last release. A worker's
// hold holds them off for the whole program (see above); a worker that
// asks for a hold while the program is ending is parked instead.
void HoldEndingSignals();
void ReleaseEndingSignals();

// Runs work on a new thread with every ending signal blocked, to be parked
// by an ending signal (see above). At most kMaxWorkerThreads run at once;
// beyond that a thread is started all the same but is not parked. Called
// from the program's thread only, which must join the thread. Throws
// std::system_error, as std::thread does, when the host gives no thread.
inline constexpr std::size_t kMaxWorkerThreads = 16;
std::thread StartWorkerThread(std::function<void()> work);

// Runs work on a new thread that takes no signal at all and is never
// parked: a helper that works on memory and files no one can see (scratch
// files), from whatever thread. The caller joins it. Throws
// std::system_error, as std::thread does, when the host gives no thread.
std::thread StartQuietThread(std::function<void()> work);

// The ending signals caught while a wait is on. For its life every ending
// signal, an ignored one too, goes to the handler, which only notes it,
// and every ending signal is held except within a wait given wait_mask()
// (ppoll, or pselect where the build has no ppoll). The destructor puts back the actions and the mask found.
class EndingSignalWait {
 public:
  EndingSignalWait();
  ~EndingSignalWait();
  EndingSignalWait(const EndingSignalWait&) = delete;
  EndingSignalWait& operator=(const EndingSignalWait&) = delete;

#if defined(_WIN32)
  // An event (a HANDLE) set when an ending event is noted.
  void* wake_event() const { return wake_event_; }
#else
  // The mask to wait with: the one found, without the ending signals.
  const sigset_t& wait_mask() const { return wait_mask_; }
#endif
  // True once an ending signal was noted.
  static bool Caught();
  // The signal noted, else one held and pending now; 0 for none.
  int Signal() const;
  // Ends the program for signal_number through the normal exit path (exit
  // handlers run), with 128 + its number: signals still pending, or sent
  // meanwhile, are dropped.
  [[noreturn]] void EndProgram(int signal_number);

 private:
#if defined(_WIN32)
  void* wake_event_;
#else
  sigset_t old_mask_;
  sigset_t wait_mask_;
  struct sigaction old_actions_[std::size(kEndingSignals)];
#endif
};

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_ENDING_SIGNALS_H_
