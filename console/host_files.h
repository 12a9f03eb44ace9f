// Host file services: file names matched without regard to case, as on the
// package's home system, and the existence test of a catalogue file.
//
// A bare name refers to the Env's directory. Where the directory holds a
// file whose name matches without regard to case, that file is meant (an
// exact-case match wins when several exist); a file that is created gets the
// name as given (the catalogue's upper-case name). The directory is read
// through the Env (Env::ListNames) and nothing else.

#ifndef ACCTSETUP_CONSOLE_HOST_FILES_H_
#define ACCTSETUP_CONSOLE_HOST_FILES_H_

#include <string>
#include <string_view>

#include "tables/env.h"

namespace console {

// The name of the entry of env's directory that `name` refers to, or `name`
// itself when none matches or the directory cannot be listed.
std::string ResolveFileName(tables::Env* env, std::string_view name);

// True when the name (cut at 65 characters) refers, through env, to an
// existing entry that is not a directory (nor a link to one, nor a link
// that leads nowhere); an existing file counts even when it cannot be
// opened for reading, and so does a name env cannot look up (an error
// other than its absence), so that a file is never replaced by a new empty
// one. With
// an Env that resolves names (ResolvingEnv) the match ignores case.
bool CatalogueFileExists(tables::Env* env, std::string_view name);

// An Env over the POSIX one on the current directory (tables::DefaultEnv)
// that resolves every name with ResolveFileName. A process-wide object that
// is never destroyed.
tables::Env* HostEnv();

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_HOST_FILES_H_
