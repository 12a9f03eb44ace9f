// Writing a whole text to a file descriptor.
//
// WriteAll writes every byte of bytes to fd, going on after a write that
// took only part of them and after one that a signal interrupted (EINTR).
// It gives 0 once all are written, else the error number of the write that
// failed (EIO for a write that took nothing); what was written before the
// failure stays written.
//
// It calls nothing but write(2), so a signal handler may use it; it changes
// errno on failure, which such a handler saves and restores itself. On
// Windows it writes through the handle; to a console that does not carry
// out control sequences itself, their bytes are carried out through the
// console's calls (platform/console_sequences.h).

#ifndef ACCTSETUP_PLATFORM_WRITE_ALL_H_
#define ACCTSETUP_PLATFORM_WRITE_ALL_H_

#include <string_view>

namespace platform {

int WriteAll(int fd, std::string_view bytes);

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_WRITE_ALL_H_
