// The short report of -q: for one directory, the lines of the steps that
// changed a file or failed, then one summary line.
//
// What a step did is read from the run's journal (datafiles/journal.h):
// its failed flag, and whether a catalogue file's bytes changed while it
// ran (datafiles/write_noting_env.h). For a check the journal is the dry
// run's, so "changed" means a run would change the file.
//
// The summary line names the directory and counts files, each once per
// kind, in this order:
//   run:   "DIR: clean, N files"   or   "DIR: 2 created, 1 packed,
//          1 reindexed, 1 changed, 1 failed" (kinds with a count of 0 left
//          out; "changed" is a file changed by its open or close step,
//          such as an interrupted pack completed)
//   check: "DIR: clean, N files"   or   "DIR: 2 to create, 1 to pack,
//          1 to reindex, 1 to change, 1 failing"
// N is file_count, the number of catalogue files in the directory. No line is
// wider than kQuietColumns: a longer directory name is shortened from its
// start, behind "...", and a longer step line is cut.

#ifndef ACCTSETUP_APP_QUIET_REPORT_H_
#define ACCTSETUP_APP_QUIET_REPORT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/journal.h"

namespace app {

inline constexpr std::size_t kQuietColumns = 80;

enum class QuietMode {
  kRun,
  kCheck,
};

// The lines, without line ends.
std::vector<std::string> QuietLines(std::string_view dir,
                                    const datafiles::Journal& journal,
                                    QuietMode mode, std::size_t file_count);

// The one line of a check that could not finish.
std::string QuietIncompleteLine(std::string_view dir);

}  // namespace app

#endif  // ACCTSETUP_APP_QUIET_REPORT_H_
