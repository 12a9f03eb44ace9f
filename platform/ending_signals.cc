#include "platform/ending_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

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

// The holds of every thread (each thread's outermost one counts once), and
// kEnding once the handler has begun to end the program: from then on no
// hold begins.
constexpr unsigned kEnding = 1u << 31;
std::atomic<unsigned> g_holds{0};
// A signal the handler took while a hold was on, to send again to the
// program's thread at the last release.
std::atomic<int> g_deferred{0};
std::atomic<bool> g_program_thread_known{false};
pthread_t g_program_thread;
static_assert(std::atomic<unsigned>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the handler reads them");

// The worker threads that an ending signal parks. A slot is kFree, kLive
// (tid names a thread at work), kParking (the park signal is on its way)
// or kParked; kClaiming while a thread writes its tid.
enum WorkerState : int { kFree = 0, kClaiming, kLive, kParking, kParked };
struct WorkerSlot {
  std::atomic<int> state{kFree};
  pthread_t tid;
};
WorkerSlot g_workers[kMaxWorkerThreads];

// The signal that parks a worker: one of the real-time signals, which
// nothing else in the program uses.
int ParkSignal() { return SIGRTMIN + 3; }

// The slot of the calling thread, or null.
WorkerSlot* OwnSlot() {
  const pthread_t self = pthread_self();
  for (WorkerSlot& slot : g_workers) {
    const int state = slot.state.load();
    if (state != kFree && state != kClaiming &&
        pthread_equal(slot.tid, self) != 0) {
      return &slot;
    }
  }
  return nullptr;
}

// Stops the calling thread for good, noting it parked; only the end of
// the process ends it.
[[noreturn]] void ParkForever() {
  if (WorkerSlot* slot = OwnSlot()) slot->state.store(kParked);
  sigset_t all;
  sigfillset(&all);
  for (;;) sigsuspend(&all);
}

extern "C" void OnPark(int) { ParkForever(); }

// Parks every worker at work and waits (two seconds at most) until each
// has stopped. REQUIRES: kEnding is set, so no hold is on and none begins.
void ParkWorkers() {
  bool parking[kMaxWorkerThreads] = {};
  for (std::size_t i = 0; i < kMaxWorkerThreads; ++i) {
    int live = kLive;
    if (g_workers[i].state.compare_exchange_strong(live, kParking)) {
      parking[i] = pthread_kill(g_workers[i].tid, ParkSignal()) == 0;
    }
  }
  const struct timespec pause = {0, 1000000};
  for (int waited = 0; waited < 2000; ++waited) {
    bool all = true;
    for (std::size_t i = 0; i < kMaxWorkerThreads; ++i) {
      if (parking[i] && g_workers[i].state.load() != kParked) all = false;
    }
    if (all) return;
    nanosleep(&pause, nullptr);
  }
}

// Hands a signal the handler could not take yet to the program's thread.
void SendDeferredSignal() {
  const int signal_number = g_deferred.exchange(0);
  if (signal_number == 0 || !g_program_thread_known.load()) return;
  pthread_kill(g_program_thread, signal_number);
}

void NoteProgramThread() {
  if (g_program_thread_known.load()) return;
  g_program_thread = pthread_self();
  g_program_thread_known.store(true);
}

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
  // A hold on another thread (a worker's uninterruptible section): the
  // signal is taken again when the last hold ends.
  g_deferred.store(signal_number);
  unsigned no_hold = 0;
  if (!g_holds.compare_exchange_strong(no_hold, kEnding)) return;
  g_deferred.store(0);
  const int saved_errno = errno;
  ParkWorkers();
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
  NoteProgramThread();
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
  unsigned holds = g_holds.load();
  for (;;) {
    // The program is ending: the thread goes no further (only a worker
    // gets here; the program's thread is in the handler).
    if ((holds & kEnding) != 0) ParkForever();
    if (g_holds.compare_exchange_weak(holds, holds + 1)) break;
  }
}

void ReleaseEndingSignals() {
  if (g_hold_depth == 0 || --g_hold_depth > 0) return;
  if (g_holds.fetch_sub(1) == 1) SendDeferredSignal();
  pthread_sigmask(SIG_SETMASK, &g_mask_before_hold, nullptr);
}

namespace {

// Starts work on a new thread whose signal mask is this thread's changed
// by pthread_sigmask(how, set): a thread starts with the mask of the one
// that starts it. This thread's mask is as it was on return, a throw too.
std::thread StartMasked(int how, const sigset_t& set, std::function<void()> work) {
  sigset_t before;
  pthread_sigmask(how, &set, &before);
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

}  // namespace

std::thread StartQuietThread(std::function<void()> work) {
  sigset_t all;
  sigfillset(&all);
  return StartMasked(SIG_SETMASK, all, std::move(work));
}

std::thread StartWorkerThread(std::function<void()> work) {
  NoteProgramThread();
  static const bool park_handler_installed = [] {
    struct sigaction action = {};
    action.sa_handler = OnPark;
    sigemptyset(&action.sa_mask);
    return sigaction(ParkSignal(), &action, nullptr) == 0;
  }();
  static_cast<void>(park_handler_installed);
  auto body = [work = std::move(work)] {
    WorkerSlot* own = nullptr;
    for (WorkerSlot& slot : g_workers) {
      int empty = kFree;
      if (slot.state.compare_exchange_strong(empty, kClaiming)) {
        slot.tid = pthread_self();
        slot.state.store(kLive);
        own = &slot;
        break;
      }
    }
    // An ending begun before the slot was taken found no slot to park.
    if ((g_holds.load() & kEnding) != 0) ParkForever();
    work();
    int live = kLive;
    if (own != nullptr && !own->state.compare_exchange_strong(live, kFree)) {
      // The park signal is on its way: the thread stops here.
      ParkForever();
    }
  };
  // The thread starts with the ending signals blocked.
  sigset_t ending;
  sigemptyset(&ending);
  AddEndingSignals(&ending);
  return StartMasked(SIG_BLOCK, ending, std::move(body));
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
