// Windows sets no small limit on a process's open handles, and the program
// opens files as Win32 handles, not through the C runtime's descriptor
// table: there is nothing to raise.

#include "platform/handle_limit.h"

namespace platform {

void RaiseHandleLimit() {}

void RestoreHandleLimit() {}

}  // namespace platform
