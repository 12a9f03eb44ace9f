#include "platform/write_all.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>

#include "tables/result_code.h"

namespace platform {

// Straight to the descriptor's handle with WriteFile: the C runtime's text
// mode would add a carriage return to every line feed.
int WriteAll(int fd, std::string_view bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(
        bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), want, &put, nullptr)) {
      return tables::ErrnoFromWin32Error(GetLastError());
    }
    if (put == 0) return EIO;
    bytes.remove_prefix(put);
  }
  return 0;
}

}  // namespace platform
