// The first two phases of the setup run: every missing table is created
// empty with its field list (a new system table also gets the default
// company record), then every missing index is built over its table.
// Existing files are never recreated.

#ifndef ACCTSETUP_DATAFILES_CREATE_MISSING_H_
#define ACCTSETUP_DATAFILES_CREATE_MISSING_H_

#include "console/host.h"
#include "run/setup_context.h"

namespace datafiles {

// Clears the screen, writes the "Database Files" banner and one result line
// for each table that was missing. A system table made here whose company
// record could not be written is removed again (its line keeps the
// creation's result), so that the next run makes it whole.
void CreateMissingTables(run::SetupContext& context, console::Host& host);

// Opens the new system table and appends the default company record to it.
// Shows nothing. The table is left open.
void WriteDefaultSystemRecord(run::SetupContext& context,
                              console::Host& host);

// Places the whole SystemRecord into the system table's record buffer.
// REQUIRES: the system table is open.
void PutSystemRecord(run::SetupContext& context);

// Opens the six indexed tables, writes the "Index Files" banner and one
// result line for each index that was missing, and closes the six tables.
void CreateMissingIndexes(run::SetupContext& context, console::Host& host);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_CREATE_MISSING_H_
