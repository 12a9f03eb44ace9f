/*
 * Opens a directory by name once, proves it is one, and keeps the handle beside an Env built on
 * the same path until the object is destroyed.
 */
#include "platform/data_directory.h"

#include <windows.h>

#include <cerrno>

#include "platform/ending_signals.h"
#include "tables/env_win32.h"
#include "tables/result_code.h"

namespace platform {

// The base takes the raw pointer before files_ empties the parameter, since bases are initialized
// first.
DataDirectory::DataDirectory(std::unique_ptr<tables::Env> files, void* handle)
    : EnvWrapper(files.get()), files_(std::move(files)), handle_(handle) {}

DataDirectory::~DataDirectory() { CloseHandle(handle_); }

int DataDirectory::Open(const std::string& dir,
                        std::unique_ptr<DataDirectory>* out) {
  out->reset();
  bool valid = true;
  const std::wstring wide = tables::WideFromUtf8(dir, &valid);
  if (!valid || wide.empty()) return ENOENT;
  const std::wstring path = tables::LongPathOf(wide);
  if (path.empty()) return ENOENT;
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS; asking for attributes
  // alone avoids a sharing conflict with a run's lock handle.
  const HANDLE handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return tables::ErrnoFromWin32Error(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    // Read before CloseHandle, which may change the last error.
    const int error = tables::ErrnoFromWin32Error(GetLastError());
    CloseHandle(handle);
    return error;
  }
  // The open above also succeeds on a plain file.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    return ENOTDIR;
  }
  out->reset(new DataDirectory(tables::NewWin32EnvOn(path), handle));
  return 0;
}

void DataDirectory::BeginUninterruptible() { HoldEndingSignals(); }

void DataDirectory::EndUninterruptible() { ReleaseEndingSignals(); }

}  // namespace platform
