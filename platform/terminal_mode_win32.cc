#include "platform/terminal_mode.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

// The console input mode found before the wait, and the console whose mode
// is raw now (null for none).
DWORD g_saved_mode = 0;
std::atomic<HANDLE> g_raw{nullptr};

void RestoreAtExit() { RestoreTerminalMode(); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

bool SaveTerminalMode(int fd) {
  const HANDLE in = HandleOf(fd);
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &g_saved_mode)) {
    return false;
  }
  static const bool registered = (std::atexit(RestoreAtExit), true);
  (void)registered;
  return true;
}

// No line input, no echo; processed input stays on, so that Ctrl+C is the
// interrupt and not a key.
void EnterRawMode(int fd) {
  const HANDLE in = HandleOf(fd);
  DWORD raw = g_saved_mode;
  raw &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  raw |= ENABLE_PROCESSED_INPUT;
  g_raw.store(in);
  SetConsoleMode(in, raw);
}

void RestoreTerminalMode() {
  const HANDLE in = g_raw.exchange(nullptr);
  if (in != nullptr) SetConsoleMode(in, g_saved_mode);
}

}  // namespace platform
