// Temporary files an interrupted run may have left beside the package's
// files: a table or index being replaced is written under its own name
// followed by a fixed suffix (tables/file_replace.h) and renamed into place
// when complete. A run stopped before the rename leaves that file; the next
// run removes it before it does anything else to the data.

#ifndef ACCTSETUP_DATAFILES_LEFTOVERS_H_
#define ACCTSETUP_DATAFILES_LEFTOVERS_H_

#include "tables/env.h"

namespace datafiles {

// Removes the temporary file of each of the fourteen files of the
// catalogue, where there is one; names of no other pattern and of no other
// file are touched. Reports nothing.
void RemoveLeftoverFiles(tables::Env* env);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_LEFTOVERS_H_
