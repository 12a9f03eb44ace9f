// A file creation in two parts: the new file written beside its name, and
// later put in place under it.
//
// The one-call creations (CreateTable, CreateTableWithRecords,
// CreateIndex) write a new file under a temporary name, flush it and rename
// it (tables/file_replace.h); each waits for its own flush. A caller that
// creates several files can stage them instead (StageTable, StageIndex):
// every new file is written first, then the host is asked to start writing
// all of their bytes (StartFlush), then each is flushed (Flush), and only
// then each takes its name (Finish). The flushes then mostly wait for
// writes already under way, and a journaling file system carries most of
// them in one commit.
//
// Nothing takes the file's name before Finish, and Finish renames only a
// file whose flush succeeded: at every moment the name holds no file or the
// whole new one, and the temporary file is noted with the Env
// (Env::NoteTemporaryFile) from its creation until it has the name or is
// gone. Where no new file can be used beside the name (the creation is done
// in place, tables/file_replace.h), staging writes nothing and Finish does
// the whole creation. Finish gives exactly what the one-call creation
// gives, and a failure of the flush is given there as the one-call
// creation's own flush would give it.
//
// The destructor abandons what Finish did not put in place: the temporary
// file goes, and the name is as it was.

#ifndef ACCTSETUP_TABLES_PENDING_CREATION_H_
#define ACCTSETUP_TABLES_PENDING_CREATION_H_

#include "tables/result_code.h"

namespace tables {

class PendingCreation {
 public:
  PendingCreation() = default;
  PendingCreation(const PendingCreation&) = delete;
  PendingCreation& operator=(const PendingCreation&) = delete;
  virtual ~PendingCreation() = default;

  // Asks the host to start writing the new file's bytes to the disk
  // (File::WriteBehind) without waiting. Nothing when there is no new file.
  virtual void StartFlush() = 0;

  // Flushes the new file now (File::Sync); Finish then does not flush it
  // again, and a failure of this flush is what Finish meets in its place.
  // Nothing when there is no new file, or it was flushed already.
  virtual void Flush() = 0;

  // Completes the creation: the new file takes the name (flushed first
  // unless Flush was called), or, where staging wrote nothing, the whole
  // creation is done now. Gives the creation's result. Call once.
  virtual ResultCode Finish() = 0;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_PENDING_CREATION_H_
