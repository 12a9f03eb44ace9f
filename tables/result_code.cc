#include "tables/result_code.h"

#include <cerrno>

namespace tables {

ResultCode ResultFromErrno(int error_number) {
  switch (error_number) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kAccessDenied;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      return kShortWrite;
    default:
      // Any other error number is kept as it is, within 16 bits.
      return static_cast<ResultCode>(error_number & 0x7FFF);
  }
}

}  // namespace tables
