// The first two phases of the setup run: every missing table is created
// empty with its field list (a new system table with the default company
// record in it from the start), then every missing index is built over its
// table. Existing files are never recreated; whether one exists is
// console::CatalogueFileExists over the Env the files are made in.
//
// Each phase first writes all of its new files, each beside its name
// (tables::StageTable, tables::StageIndex), asks the host to start writing
// all of their bytes to the disk and flushes them one after the other;
// only then does each file take its name, in its own step, between the
// step's message and its result. No name ever holds a file that is not
// whole on the disk, and a failure of any part of a file's creation (a
// write, the flush, the rename) is the result on that file's line.

#ifndef ACCTSETUP_DATAFILES_CREATE_MISSING_H_
#define ACCTSETUP_DATAFILES_CREATE_MISSING_H_

#include "console/screen.h"
#include "datafiles/setup_context.h"
#include "tables/env.h"

namespace datafiles {

// Clears the screen, writes the "Database Files" banner and one result line
// for each table that was missing (the creation's result). A system table
// is whole, with its company record, before it has its name; it is then
// opened, with that record in its buffer.
void CreateMissingTables(SetupContext& context, console::Screen& screen,
                         tables::Env* env);

// Opens the new system table and places SystemRecord into its buffer.
// Shows nothing. The table is left open.
void OpenNewSystemTable(SetupContext& context, tables::Env* env);

// Places the whole SystemRecord into the system table's record buffer.
// REQUIRES: the system table is open.
void PutSystemRecord(SetupContext& context);

// Opens the six indexed tables, writes the "Index Files" banner and one
// result line for each index that was missing, and closes the six tables.
void CreateMissingIndexes(SetupContext& context, console::Screen& screen,
                          tables::Env* env);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_CREATE_MISSING_H_
