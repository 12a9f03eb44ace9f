#include "console/ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tables/file_replace.h"

namespace console {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

char g_restore[256];
std::size_t g_restore_length = 0;
int g_out_fd = -1;

extern "C" void EndOnSignalWhileWorking(int signal_number) {
  tables::RemovePendingTemporaryFile();
  std::size_t done = 0;
  while (g_out_fd >= 0 && done < g_restore_length) {
    const ssize_t n = write(g_out_fd, g_restore + done, g_restore_length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  _exit(128 + signal_number);
}

}  // namespace

void EndCleanlyOnSignals(std::string_view restore, int out_fd) {
  g_restore_length = std::min(restore.size(), sizeof g_restore - 1);
  std::memcpy(g_restore, restore.data(), g_restore_length);
  g_out_fd = out_fd;
  struct sigaction action = {};
  action.sa_handler = EndOnSignalWhileWorking;
  sigemptyset(&action.sa_mask);
  // One ending signal at a time: a second waits for the first to finish.
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kEndingSignals) {
    struct sigaction previous = {};
    // A signal the shell told the program to ignore (a background job's
    // SIGINT) stays ignored.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(s, &action, nullptr);
  }
}

}  // namespace console
