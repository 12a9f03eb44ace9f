#include "console/key_reader.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/exit_status.h"
#include "tables/ending_signal_set.h"

namespace console {
namespace {

// The signals that end the program while it waits
// (tables/ending_signal_set.h); each must find the terminal back in its own
// mode.
using tables::kEndingSignals;

// The terminal mode found before the wait, and whether raw mode is in force.
struct termios g_saved_mode;
volatile sig_atomic_t g_raw_fd = -1;

volatile sig_atomic_t g_caught_signal = 0;

extern "C" void OnEndingSignal(int signal_number) {
  g_caught_signal = signal_number;
}

void RestoreAtExit() { RestoreTerminalMode(); }

enum class ByteResult { kByte, kTimeout, kEnd, kSignal };

// Waits for one byte. The ending signals are blocked except inside ppoll,
// so a signal either arrives there (and is seen here) or stays pending.
ByteResult ReadByte(int fd, int timeout_ms, const sigset_t& wait_mask,
                    unsigned char* byte) {
  for (;;) {
    if (g_caught_signal != 0) return ByteResult::kSignal;
    struct pollfd p = {fd, POLLIN, 0};
    struct timespec gap = {0, static_cast<long>(timeout_ms) * 1000000L};
    const int ready = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &gap,
                            &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ByteResult::kEnd;
    }
    if (ready == 0) return ByteResult::kTimeout;
    const ssize_t n = read(fd, byte, 1);
    if (n == 1) return ByteResult::kByte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return ByteResult::kEnd;  // hang-up or error: no more keys
  }
}

std::optional<PcKey> ReadKeyFromStream(int fd) {
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return std::nullopt;
  const char c = static_cast<char>(byte);
  return DecodeKeystroke(std::string_view(&c, 1), {});
}

// Ends the program for a signal caught at the wait; the terminal mode is
// already back. Every ending signal ends it with 128 + its number (130 for
// the interrupt) through the normal exit path, so exit handlers run and no
// signal's default action (a core file for SIGQUIT) takes place.
[[noreturn]] void EndForSignal(int signal_number, const sigset_t& old_mask) {
  // Signals still pending, or sent meanwhile, are dropped.
  for (int s : kEndingSignals) signal(s, SIG_IGN);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  std::exit(ExitStatusForSignal(signal_number));
}

}  // namespace

void RestoreTerminalMode() {
  const int fd = g_raw_fd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    g_raw_fd = -1;
  }
}

std::optional<PcKey> ReadKey(int fd,
                             std::span<const KeySequence> terminal_keys) {
  if (!isatty(fd) || tcgetattr(fd, &g_saved_mode) != 0) {
    return ReadKeyFromStream(fd);
  }
  static const bool registered = (std::atexit(RestoreAtExit), true);
  (void)registered;

  sigset_t ending;
  sigemptyset(&ending);
  for (int s : kEndingSignals) sigaddset(&ending, s);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &ending, &old_mask);
  sigset_t wait_mask = old_mask;
  for (int s : kEndingSignals) sigdelset(&wait_mask, s);

  struct sigaction catcher = {};
  catcher.sa_handler = OnEndingSignal;
  sigemptyset(&catcher.sa_mask);
  catcher.sa_flags = 0;  // no SA_RESTART: the wait must wake up
  struct sigaction old_actions[std::size(kEndingSignals)];
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &catcher, &old_actions[i]);
  }
  g_caught_signal = 0;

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

  std::string bytes;
  unsigned char byte = 0;
  if (ReadByte(fd, -1, wait_mask, &byte) == ByteResult::kByte) {
    bytes.push_back(static_cast<char>(byte));
    while (!KeystrokeComplete(bytes, terminal_keys) &&
           ReadByte(fd, kSequenceGapMilliseconds, wait_mask, &byte) ==
               ByteResult::kByte) {
      bytes.push_back(static_cast<char>(byte));
    }
  }

  RestoreTerminalMode();
  int signal_number = g_caught_signal;
  if (signal_number == 0) {
    sigset_t pending;
    sigpending(&pending);
    for (int s : kEndingSignals) {
      if (sigismember(&pending, s) == 1) {
        signal_number = s;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &old_actions[i], nullptr);
  }
  if (signal_number != 0) EndForSignal(signal_number, old_mask);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);

  if (bytes.empty()) return std::nullopt;  // the terminal went away
  return DecodeKeystroke(bytes, terminal_keys);
}

}  // namespace console
