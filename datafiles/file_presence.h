// Whether a file of the catalogue is present in the data directory, and
// the name it has there: the one place where the run and the check ask.
//
// Both go through the Env the run works with, so that a check over an Env
// that writes nowhere sees the directory as the run would.

#ifndef ACCTSETUP_DATAFILES_FILE_PRESENCE_H_
#define ACCTSETUP_DATAFILES_FILE_PRESENCE_H_

#include <string>
#include <string_view>

#include "tables/env.h"

namespace datafiles {

// True when the name (cut at 65 characters) refers to an existing entry
// that is not a directory, a symbolic link followed to its end: a link that
// points nowhere is missing. An existing file counts even when it cannot
// be opened for reading, and so does a name the Env cannot look up (an
// error other than its absence), so that a file is never replaced by a new
// empty one.
bool CatalogueFileExists(tables::Env* env, std::string_view name);

// The name of the directory entry that `name` refers to (matched without
// regard to case, as every name is), or `name` itself when none matches.
std::string NameOnDisk(std::string_view name);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_FILE_PRESENCE_H_
