// The journal of a setup run: one entry per step, in the order the steps
// ran, each with the whole line the step showed on the screen.
//
// A step is one creation (a table, an index) or one of the four
// maintenance steps of a table (open, pack, index, close). The step
// writers of screen_lines.h fill the journal as they write, so the journal
// and the screen cannot disagree; the check (check.h) reads a dry run's
// journal to say what a run would show and which steps would fail.

#ifndef ACCTSETUP_DATAFILES_JOURNAL_H_
#define ACCTSETUP_DATAFILES_JOURNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "tables/result_code.h"

namespace datafiles {

enum class Phase {
  kCreateTables,
  kCreateIndexes,
  kMaintenance,
};

enum class StepKind {
  kCreateTable,
  kCreateIndex,
  kOpen,
  kPack,
  kIndex,
  kClose,
};

// The word a report uses for the step ("open", "pack", ...).
std::string_view StepKindWord(StepKind kind);

struct JournalEntry {
  Phase phase = Phase::kCreateTables;
  // The catalogue's name of the file the step works on, and the name of
  // the directory entry it found for it (the catalogue's name when none).
  std::string catalogue_name;
  std::string disk_name;
  StepKind kind = StepKind::kCreateTable;
  tables::ResultCode result = tables::kOk;
  // True when the line shows a failure (see screen_lines.h).
  bool failed = false;
  // True when a catalogue file's bytes changed while the step ran: the
  // file was created, removed, replaced or written (write_noting_env.h).
  bool changed = false;
  // The whole line as shown, without its line end.
  std::string text;
};

using Journal = std::vector<JournalEntry>;

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_JOURNAL_H_
