#include "platform/ending_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/exit_status.h"
#include "platform/write_all.h"

namespace platform {

namespace {

char g_restore[256];
std::size_t g_restore_length = 0;
int g_out_fd = -1;
std::atomic<tables::Env*> g_temporaries_of{nullptr};
static_assert(std::atomic<tables::Env*>::is_always_lock_free,
              "the handler reads it");

// Nonzero while a key wait is on: the handler only notes the signal.
volatile sig_atomic_t g_noting = 0;
volatile sig_atomic_t g_noted = 0;

// The nesting of HoldEndingSignals, and the mask found at the outermost.
thread_local int g_hold_depth = 0;
thread_local sigset_t g_mask_before_hold;

// The one handler of every ending signal.
extern "C" void OnEndingSignal(int signal_number, siginfo_t* info,
                               void* /*context*/) {
  // The host's SIGXFSZ for the process's own write: the write gives EFBIG.
  if (signal_number == SIGXFSZ && info != nullptr &&
      (info->si_code == SI_KERNEL ||
       (info->si_code == SI_USER && info->si_pid == getpid()))) {
    return;
  }
  if (g_noting != 0) {
    g_noted = signal_number;
    return;
  }
  const int saved_errno = errno;
  if (tables::Env* env = g_temporaries_of.load()) env->RemoveTemporaryFiles();
  if (g_out_fd >= 0) {
    WriteAll(g_out_fd, std::string_view(g_restore, g_restore_length));
  }
  errno = saved_errno;
  _exit(ExitStatusForSignal(signal_number));
}

struct sigaction HandlerAction() {
  struct sigaction action = {};
  action.sa_sigaction = OnEndingSignal;
  // SA_RESTART: a SIGXFSZ that lets the program go on must not cut a read
  // short. (A wait in ppoll or pselect wakes on a signal all the same.)
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // One ending signal at a time: a second waits for the first to finish.
  AddEndingSignals(&action.sa_mask);
  return action;
}

}  // namespace

void AddEndingSignals(sigset_t* set) {
  for (int s : kEndingSignals) sigaddset(set, s);
}

void EndCleanlyOnSignals(std::string_view restore, int out_fd) {
  g_restore_length = std::min(restore.size(), sizeof g_restore - 1);
  std::memcpy(g_restore, restore.data(), g_restore_length);
  g_out_fd = out_fd;
  const struct sigaction action = HandlerAction();
  for (int s : kEndingSignals) {
    struct sigaction previous = {};
    if (sigaction(s, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(s, &action, nullptr);
  }
}

void RemoveTemporaryFilesOf(tables::Env* env) { g_temporaries_of.store(env); }

void FailWritesToBrokenPipes() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void HoldEndingSignals() {
  if (g_hold_depth++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  AddEndingSignals(&set);
  if (pthread_sigmask(SIG_BLOCK, &set, &g_mask_before_hold) != 0) {
    pthread_sigmask(SIG_SETMASK, nullptr, &g_mask_before_hold);
  }
}

void ReleaseEndingSignals() {
  if (g_hold_depth == 0 || --g_hold_depth > 0) return;
  pthread_sigmask(SIG_SETMASK, &g_mask_before_hold, nullptr);
}

EndingSignalWait::EndingSignalWait() {
  sigset_t ending;
  sigemptyset(&ending);
  AddEndingSignals(&ending);
  pthread_sigmask(SIG_BLOCK, &ending, &old_mask_);
  wait_mask_ = old_mask_;
  for (int s : kEndingSignals) sigdelset(&wait_mask_, s);
  g_noted = 0;
  g_noting = 1;
  const struct sigaction action = HandlerAction();
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &action, &old_actions_[i]);
  }
}

EndingSignalWait::~EndingSignalWait() {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &old_actions_[i], nullptr);
  }
  g_noting = 0;
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

bool EndingSignalWait::Caught() { return g_noted != 0; }

int EndingSignalWait::Signal() const {
  if (g_noted != 0) return g_noted;
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (int s : kEndingSignals) {
    if (sigismember(&pending, s) == 1) return s;
  }
  return 0;
}

void EndingSignalWait::EndProgram(int signal_number) {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(kEndingSignals[i], &ignore, nullptr);
  }
  g_noting = 0;
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  std::exit(ExitStatusForSignal(signal_number));
}

}  // namespace platform
