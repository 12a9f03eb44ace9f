#include "platform/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// The terminal mode found before the wait, and whether raw mode is in force.
struct termios g_saved_mode;
volatile sig_atomic_t g_raw_fd = -1;

void RestoreAtExit() { RestoreTerminalMode(); }

}  // namespace

bool SaveTerminalMode(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &g_saved_mode) != 0) return false;
  static const bool registered = (std::atexit(RestoreAtExit), true);
  (void)registered;
  return true;
}

void EnterRawMode(int fd) {
  struct termios raw = g_saved_mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // a stop would leave the mode raw
  g_raw_fd = fd;
  // TCSANOW, not TCSAFLUSH: keys typed ahead are the first keystroke.
  tcsetattr(fd, TCSANOW, &raw);
}

void RestoreTerminalMode() {
  const int fd = g_raw_fd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    g_raw_fd = -1;
  }
}

}  // namespace platform
