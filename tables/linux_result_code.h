// The ResultCode of a Linux error number: where every host's error numbers
// end, once turned into Linux's (tables/result_code.h).

#ifndef ACCTSETUP_TABLES_LINUX_RESULT_CODE_H_
#define ACCTSETUP_TABLES_LINUX_RESULT_CODE_H_

#include "tables/result_code.h"

namespace tables {
namespace linux_errno {

// Linux's numbers of the errors the classic codes stand for.
inline constexpr int kLinuxEPERM = 1;
inline constexpr int kLinuxENOENT = 2;
inline constexpr int kLinuxEACCES = 13;
inline constexpr int kLinuxENOTDIR = 20;
inline constexpr int kLinuxEISDIR = 21;
inline constexpr int kLinuxENFILE = 23;
inline constexpr int kLinuxEMFILE = 24;
inline constexpr int kLinuxEFBIG = 27;
inline constexpr int kLinuxENOSPC = 28;
inline constexpr int kLinuxEROFS = 30;
inline constexpr int kLinuxEDQUOT = 122;

// The ResultCode of Linux's error number `number`.
inline ResultCode ResultFromLinuxNumber(int number) {
  switch (number) {
    case 0:
      return kOk;
    case kLinuxENOENT:
      return kFileNotFound;
    case kLinuxENOTDIR:
      return kPathNotFound;
    case kLinuxEMFILE:
    case kLinuxENFILE:
      return kTooManyOpenFiles;
    case kLinuxEACCES:
    case kLinuxEPERM:
    case kLinuxEROFS:
    case kLinuxEISDIR:
      return kAccessDenied;
    case kLinuxENOSPC:
    case kLinuxEDQUOT:
    case kLinuxEFBIG:
      return kShortWrite;
    default:
      // Any other error number is kept as it is, within 16 bits.
      return static_cast<ResultCode>(number & 0x7FFF);
  }
}

}  // namespace linux_errno
}  // namespace tables

#endif  // ACCTSETUP_TABLES_LINUX_RESULT_CODE_H_
