// The open-file limit of the process.
//
// RaiseHandleLimit makes sure the process may hold at least 255 open files
// (the soft limit is raised, up to the hard limit, when it is lower; nothing
// is done when it is already higher). RestoreHandleLimit puts back what was
// found; it is registered to run at every end of the program.

#ifndef ACCTSETUP_PLATFORM_HANDLE_LIMIT_H_
#define ACCTSETUP_PLATFORM_HANDLE_LIMIT_H_

namespace platform {

inline constexpr unsigned kWantedOpenFiles = 255;

void RaiseHandleLimit();
void RestoreHandleLimit();

}  // namespace platform

#endif  // ACCTSETUP_PLATFORM_HANDLE_LIMIT_H_
