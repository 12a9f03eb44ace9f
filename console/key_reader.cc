#include "console/key_reader.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include "platform/ending_signals.h"
#include "platform/terminal_mode.h"
#include "tables/host_features.h"

namespace console {
namespace {

enum class ByteResult { kByte, kTimeout, kEnd, kSignal };

// Waits until fd can be read, for timeout_ms (< 0: without end), with
// wait_mask as the signal mask during the wait alone: the mask is set and
// put back by the same call, so a signal held until then is taken inside
// the wait and wakes it. As poll: > 0 ready, 0 timed out, < 0 an error.
// REQUIRES: timeout_ms < 1000 (a gap within one second).
static_assert(kSequenceGapMilliseconds < 1000);
int WaitReadable(int fd, int timeout_ms, const sigset_t& wait_mask) {
#if ACCTSETUP_HAVE_PPOLL
  struct pollfd p = {fd, POLLIN, 0};
  struct timespec gap = {0, static_cast<long>(timeout_ms) * 1000000L};
  return ppoll(&p, 1, timeout_ms < 0 ? nullptr : &gap, &wait_mask);
#else
  struct timespec gap = {0, static_cast<long>(timeout_ms) * 1000000L};
  const struct timespec* limit = timeout_ms < 0 ? nullptr : &gap;
  if (fd < 0 || fd >= FD_SETSIZE) {
    errno = EBADF;
    return -1;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  return pselect(fd + 1, &readable, nullptr, nullptr, limit, &wait_mask);
#endif
}

// Waits for one byte. The ending signals are held except inside the wait,
// so a signal either arrives there (and is seen here) or stays pending.
ByteResult ReadByte(int fd, int timeout_ms, const sigset_t& wait_mask,
                    unsigned char* byte) {
  for (;;) {
    if (platform::EndingSignalWait::Caught()) return ByteResult::kSignal;
    const int ready = WaitReadable(fd, timeout_ms, wait_mask);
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

}  // namespace

std::optional<PcKey> ReadKey(int fd,
                             std::span<const KeySequence> terminal_keys) {
  if (!platform::SaveTerminalMode(fd)) return ReadKeyFromStream(fd);

  // Every ending signal ends the program at the wait with 128 + its number
  // (130 for the interrupt) through the normal exit path, so exit handlers
  // run and no signal's default action (a core file for SIGQUIT) takes
  // place; the terminal mode is put back first.
  platform::EndingSignalWait signals;
  platform::EnterRawMode(fd);

  std::string bytes;
  unsigned char byte = 0;
  if (ReadByte(fd, -1, signals.wait_mask(), &byte) == ByteResult::kByte) {
    bytes.push_back(static_cast<char>(byte));
    while (!KeystrokeComplete(bytes, terminal_keys) &&
           ReadByte(fd, kSequenceGapMilliseconds, signals.wait_mask(),
                    &byte) == ByteResult::kByte) {
      bytes.push_back(static_cast<char>(byte));
    }
  }

  platform::RestoreTerminalMode();
  if (const int signal_number = signals.Signal(); signal_number != 0) {
    signals.EndProgram(signal_number);
  }
  if (bytes.empty()) return std::nullopt;  // the terminal went away
  return DecodeKeystroke(bytes, terminal_keys);
}

}  // namespace console
