// The Windows side of platform/ending_signals.h: the console's control
// events, through one handler that the host runs on a thread of its own.

#include "platform/ending_signals.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/exit_status.h"
#include "platform/write_all.h"

namespace platform {

namespace {

char g_restore[256];
std::size_t g_restore_length = 0;
int g_out_fd = -1;
std::atomic<bool> g_ending_cleanly{false};
std::atomic<tables::Env*> g_temporaries_of{nullptr};

// Set while a key wait is on: the handler only notes the event.
std::atomic<bool> g_noting{false};
std::atomic<int> g_noted{0};
std::atomic<HANDLE> g_wake{nullptr};

// Work that must not be cut short, counted over every thread (a worker's
// hold counts as the program's); the handler waits until none is held, and
// from then on a thread that asks for a hold is parked for good, as the
// process is ending.
struct Holds {
  std::mutex mutex;
  std::condition_variable released;
  int count = 0;
  bool ending = false;
};

Holds& TheHolds() {
  static Holds* holds = new Holds;  // never freed
  return *holds;
}

// Waits until no work holds off the end, and lets none begin after.
void WaitForHoldsAndEnd() {
  Holds& holds = TheHolds();
  std::unique_lock<std::mutex> lock(holds.mutex);
  holds.ending = true;
  holds.released.wait(lock, [&holds] { return holds.count == 0; });
}

int SignalForEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return kSignalInterrupt;
    case CTRL_BREAK_EVENT:
      return kSignalQuit;
    default:  // the window's close, a log-off, a shutdown
      return kSignalHangUp;
  }
}

BOOL WINAPI OnControlEvent(DWORD event) {
  const int signal_number = SignalForEvent(event);
  if (g_noting.load()) {
    g_noted.store(signal_number);
    if (const HANDLE wake = g_wake.load()) SetEvent(wake);
    // The host ends the process once the handler returns from a close:
    // the waiting thread is given the time to end it itself.
    if (signal_number == kSignalHangUp) Sleep(INFINITE);
    return TRUE;
  }
  if (!g_ending_cleanly.load()) return FALSE;
  WaitForHoldsAndEnd();  // waits for work that must not be cut short
  if (tables::Env* env = g_temporaries_of.load()) env->RemoveTemporaryFiles();
  if (g_out_fd >= 0) {
    WriteAll(g_out_fd, std::string_view(g_restore, g_restore_length));
  }
  ExitProcess(static_cast<UINT>(ExitStatusForSignal(signal_number)));
}

void InstallHandler() {
  static const bool installed =
      (SetConsoleCtrlHandler(OnControlEvent, TRUE), true);
  (void)installed;
}

}  // namespace

void EndCleanlyOnSignals(std::string_view restore, int out_fd) {
  g_restore_length = std::min(restore.size(), sizeof g_restore - 1);
  std::memcpy(g_restore, restore.data(), g_restore_length);
  g_out_fd = out_fd;
  g_ending_cleanly.store(true);
  InstallHandler();
}

void RemoveTemporaryFilesOf(tables::Env* env) { g_temporaries_of.store(env); }

// A write into a pipe nobody reads fails with ERROR_NO_DATA (EPIPE) on
// Windows anyway.
void FailWritesToBrokenPipes() {}

// This thread's holds: one within another is never parked, so that the
// end waits for the outer one's release.
thread_local int t_holds = 0;

void HoldEndingSignals() {
  Holds& holds = TheHolds();
  std::unique_lock<std::mutex> lock(holds.mutex);
  if (holds.ending && t_holds == 0) {
    lock.unlock();
    Sleep(INFINITE);  // parked: the handler ends the process
  }
  ++holds.count;
  ++t_holds;
}

void ReleaseEndingSignals() {
  Holds& holds = TheHolds();
  std::lock_guard<std::mutex> lock(holds.mutex);
  --t_holds;
  if (--holds.count == 0) holds.released.notify_all();
}

// The console's events come to a thread of the host's own, never to a
// worker; a worker's holds count with the program's (above).
std::thread StartWorkerThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

std::thread StartQuietThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

EndingSignalWait::EndingSignalWait()
    : wake_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  g_noted.store(0);
  g_wake.store(static_cast<HANDLE>(wake_event_));
  g_noting.store(true);
  InstallHandler();
}

EndingSignalWait::~EndingSignalWait() {
  g_noting.store(false);
  g_wake.store(nullptr);
  if (wake_event_ != nullptr) CloseHandle(static_cast<HANDLE>(wake_event_));
}

bool EndingSignalWait::Caught() { return g_noted.load() != 0; }

int EndingSignalWait::Signal() const { return g_noted.load(); }

void EndingSignalWait::EndProgram(int signal_number) {
  g_noting.store(false);
  std::exit(ExitStatusForSignal(signal_number));
}

}  // namespace platform
