// DirectoryLock::WaitLock on a given clock: the same retries on every host,
// over the host's TryLock.

#include "platform/directory_lock.h"

namespace platform {

LockOutcome DirectoryLock::WaitLock(DirectoryHandle directory, LockMode mode,
                                    long long timeout_ms,
                                    const std::function<long long()>& now,
                                    const std::function<void(int)>& sleep) {
  const long long start = now();
  for (;;) {
    const LockOutcome outcome = TryLock(directory, mode);
    if (outcome != LockOutcome::kHeld) return outcome;
    long long pause = kRetryMilliseconds;
    if (timeout_ms >= 0) {
      const long long left = timeout_ms - (now() - start);
      if (left <= 0) return LockOutcome::kHeld;
      if (left < pause) pause = left;
    }
    sleep(static_cast<int>(pause));
  }
}

}  // namespace platform
