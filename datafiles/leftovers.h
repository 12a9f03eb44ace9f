// Temporary files an interrupted run may have left beside the package's
// files: a table or index being replaced is written under a temporary name
// made from its own (tables/file_replace.h: "LEDGER.DBF" -> "LEDGER.$DB")
// and renamed into place when complete. A run stopped before the rename
// leaves that file; the next run removes it before it does anything else to
// the data.
//
// A leftover is a plain file under the temporary name of one of the
// catalogue's files, matched without regard to case as every name is. A
// FIFO, socket, device, directory or symbolic link there was not made by a
// run and stays, and so does a file that is one of the catalogue's files
// under another name (the same device and inode: a hard link, or the far
// end of a catalogue name's link).

#ifndef ACCTSETUP_DATAFILES_LEFTOVERS_H_
#define ACCTSETUP_DATAFILES_LEFTOVERS_H_

#include <string_view>

#include "tables/env.h"

namespace datafiles {

// True when `name` is a leftover as above, to be removed.
bool IsLeftoverFile(tables::Env* env, std::string_view name);

// Removes the leftover of each of the fourteen files of the catalogue,
// where there is one; names of no other pattern and of no other file are
// touched. Reports nothing.
void RemoveLeftoverFiles(tables::Env* env);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_LEFTOVERS_H_
