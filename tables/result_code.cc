/*
 * Picks at compile time how an errno value becomes a ResultCode.
 */
#include "tables/result_code.h"

#include "tables/linux_result_code.h"

namespace tables {

ResultCode ResultFromErrno(int error_number) {
#if defined(__linux__)
  return linux_errno::ResultFromLinuxNumber(error_number);
#else
  // A number the table lacks, say 200, gives 1200.
  return ResultFromErrnoBy(error_number, HostErrorNumbers());
#endif
}

}  // namespace tables
