#include "platform/directory_lock.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "tables/result_code.h"

namespace platform {
namespace {

// Takes the named mutex without waiting: the mutex, or null with *held
// true when another process has it (or *error the host's error).
HANDLE TakeMutex(const std::wstring& name, bool* held, int* error) {
  *held = false;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    *error = tables::ErrnoFromWin32Error(GetLastError());
    return nullptr;
  }
  const DWORD waited = WaitForSingleObject(mutex, 0);
  // An abandoned mutex was left by a process that ended: it is ours now.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
  CloseHandle(mutex);
  if (waited == WAIT_TIMEOUT) {
    *held = true;
  } else {
    *error = tables::ErrnoFromWin32Error(GetLastError());
  }
  return nullptr;
}

void GiveBack(void** mutex) {
  if (*mutex != nullptr) {
    ReleaseMutex(*mutex);
    CloseHandle(*mutex);
    *mutex = nullptr;
  }
}

}  // namespace

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Release() {
  GiveBack(&check_mutex_);
  GiveBack(&run_mutex_);
}

LockOutcome DirectoryLock::TryLock(DirectoryHandle directory, LockMode mode) {
  Release();
  error_ = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(static_cast<HANDLE>(directory), &info)) {
    error_ = tables::ErrnoFromWin32Error(GetLastError());
    return LockOutcome::kUnavailable;
  }
  const std::wstring base =
      L"Local\\acctsetup-" + std::to_wstring(info.dwVolumeSerialNumber) + L"-" +
      std::to_wstring((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                      info.nFileIndexLow);
  bool held = false;
  void* run = TakeMutex(base + L"-run", &held, &error_);
  if (run == nullptr) {
    return held ? LockOutcome::kHeld : LockOutcome::kUnavailable;
  }
  if (mode == LockMode::kShared) {
    for (int slot = 0; slot < kCheckSlots; ++slot) {
      void* check =
          TakeMutex(base + L"-check-" + std::to_wstring(slot), &held, &error_);
      if (check != nullptr) {
        check_mutex_ = check;
        GiveBack(&run);
        return LockOutcome::kLocked;
      }
      if (!held) {
        GiveBack(&run);
        return LockOutcome::kUnavailable;
      }
    }
    GiveBack(&run);
    return LockOutcome::kHeld;
  }
  // A run: no check may be on.
  for (int slot = 0; slot < kCheckSlots; ++slot) {
    void* check =
        TakeMutex(base + L"-check-" + std::to_wstring(slot), &held, &error_);
    if (check == nullptr) {
      GiveBack(&run);
      return held ? LockOutcome::kHeld : LockOutcome::kUnavailable;
    }
    GiveBack(&check);
  }
  run_mutex_ = run;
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
