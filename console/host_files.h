// Host file services: file names matched without regard to case, as on the
// package's home system.
//
// A bare name refers to the current directory. Where the directory holds a
// file whose name matches without regard to case, that file is meant (an
// exact-case match wins when several exist); a file that is created gets the
// name as given (the catalogue's upper-case name).

#ifndef ACCTSETUP_CONSOLE_HOST_FILES_H_
#define ACCTSETUP_CONSOLE_HOST_FILES_H_

#include <string>
#include <string_view>

#include "tables/env.h"

namespace console {

// The name of the existing directory entry that `name` refers to, or `name`
// itself when none matches.
std::string ResolveFileName(std::string_view name);

// An Env over the POSIX one that resolves every name with ResolveFileName.
// A process-wide object that is never destroyed.
tables::Env* HostEnv();

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_HOST_FILES_H_
