#include "platform/handle_limit.h"

#include <sys/resource.h>

#include <cstdlib>

namespace platform {
namespace {

// The soft limit as found, kept while a raised one is in force.
struct rlimit g_found;
bool g_raised = false;

}  // namespace

void RaiseHandleLimit() {
  static const bool registered = (std::atexit(RestoreHandleLimit), true);
  (void)registered;
  if (g_raised) return;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= kWantedOpenFiles) return;  // already enough
  struct rlimit raised = limit;
  raised.rlim_cur = kWantedOpenFiles;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWantedOpenFiles) {
    raised.rlim_cur = limit.rlim_max;
  }
  if (raised.rlim_cur == limit.rlim_cur) return;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
  g_found = limit;
  g_raised = true;
}

void RestoreHandleLimit() {
  if (!g_raised) return;
  setrlimit(RLIMIT_NOFILE, &g_found);
  g_raised = false;
}

}  // namespace platform
