#include "platform/directory_lock.h"

#include <windows.h>

#include <cerrno>

#include "tables/result_code.h"

namespace platform {
namespace {

// The access and the sharing of the directory's lock handle: a run asks for
// write access (adding files) and lets others read; a check asks for read
// access and lets others read. Neither lets others write, so a run finds
// any other lock in its way and a check finds a run's; listing the
// directory, entering it or making files in it asks for no write access to
// the directory itself and is never refused.
constexpr DWORD kRunAccess = FILE_ADD_FILE;
constexpr DWORD kCheckAccess = FILE_LIST_DIRECTORY;
constexpr DWORD kLockSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

}  // namespace

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Release() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

LockOutcome DirectoryLock::TryLock(DirectoryHandle directory, LockMode mode) {
  Release();
  error_ = 0;
  const HANDLE lock = ReOpenFile(
      static_cast<HANDLE>(directory),
      mode == LockMode::kExclusive ? kRunAccess : kCheckAccess, kLockSharing,
      FILE_FLAG_BACKUP_SEMANTICS);
  if (lock == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return LockOutcome::kHeld;
    error_ = tables::ErrnoFromWin32Error(error);
    return LockOutcome::kUnavailable;
  }
  handle_ = lock;
  return LockOutcome::kLocked;
}

LockOutcome DirectoryLock::WaitLock(DirectoryHandle directory, LockMode mode,
                                    long long timeout_ms) {
  const auto now = [] { return static_cast<long long>(GetTickCount64()); };
  // The console's control handler runs on a thread of its own and ends the
  // program; the sleep needs no waking.
  const auto sleep = [](int ms) { Sleep(static_cast<DWORD>(ms)); };
  return WaitLock(directory, mode, timeout_ms, now, sleep);
}

}  // namespace platform
