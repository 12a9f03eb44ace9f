#include "console/ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/exit_status.h"
#include "console/write_all.h"
#include "tables/ending_signal_set.h"
#include "tables/file_replace.h"

namespace console {

namespace {

char g_restore[256];
std::size_t g_restore_length = 0;
int g_out_fd = -1;

extern "C" void EndOnSignalWhileWorking(int signal_number, siginfo_t* info,
                                        void* /*context*/) {
  // The host's SIGXFSZ for the process's own write: the write gives EFBIG.
  if (signal_number == SIGXFSZ && info != nullptr &&
      (info->si_code == SI_KERNEL ||
       (info->si_code == SI_USER && info->si_pid == getpid()))) {
    return;
  }
  const int saved_errno = errno;
  tables::RemovePendingTemporaryFile();
  if (g_out_fd >= 0) {
    WriteAll(g_out_fd, std::string_view(g_restore, g_restore_length));
  }
  errno = saved_errno;
  _exit(ExitStatusForSignal(signal_number));
}

}  // namespace

void EndCleanlyOnSignals(std::string_view restore, int out_fd) {
  g_restore_length = std::min(restore.size(), sizeof g_restore - 1);
  std::memcpy(g_restore, restore.data(), g_restore_length);
  g_out_fd = out_fd;
  struct sigaction action = {};
  action.sa_sigaction = EndOnSignalWhileWorking;
  // SA_RESTART: a SIGXFSZ that lets the program go on must not cut a read
  // or a wait short.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // One ending signal at a time: a second waits for the first to finish.
  tables::AddEndingSignals(&action.sa_mask);
  for (int s : tables::kEndingSignals) {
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
