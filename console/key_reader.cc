#include "console/key_reader.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/ending_signals.h"
#include "platform/terminal_mode.h"

namespace console {
namespace {

enum class ByteResult { kByte, kTimeout, kEnd, kSignal };

// Waits for one byte. The ending signals are held except inside ppoll,
// so a signal either arrives there (and is seen here) or stays pending.
ByteResult ReadByte(int fd, int timeout_ms, const sigset_t& wait_mask,
                    unsigned char* byte) {
  for (;;) {
    if (platform::EndingSignalWait::Caught()) return ByteResult::kSignal;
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
