// How the setup run writes to the screen.
//
// A step's message is written without a line end and its outcome completes
// the line: either the step's result as a signed decimal number ("Result = "
// forms) or "OK"/"ERROR". A banner is three lines of 63 characters: the star
// line, a fixed title line and the star line again.
//
// Writes to the screen are not expected to fail. When one does, the program
// ends at once with the host's error number as its exit code (std::exit, so
// the exit handlers, among them the one restoring the open-file limit, run).
//
// The step writers keep the run's journal (journal.h): BeginStep opens an
// entry with the step's message, and the outcome writers complete it with
// the code and the whole line. They also note a failed step in the run's
// state, so that the run's exit status says whether any step failed.

#ifndef ACCTSETUP_DATAFILES_SCREEN_LINES_H_
#define ACCTSETUP_DATAFILES_SCREEN_LINES_H_

#include <string_view>

#include "console/screen.h"
#include "datafiles/journal.h"
#include "datafiles/setup_context.h"
#include "tables/env.h"
#include "tables/result_code.h"

namespace datafiles {

inline constexpr std::string_view kStarLine =
    "(*************************************************************)";

// Text at the cursor, no line end.
void WriteText(console::Screen& screen, std::string_view text);
// A line end alone: an empty line, or the end of the current one.
void WriteLineEnd(console::Screen& screen);
// Text followed by a line end.
void WriteLine(console::Screen& screen, std::string_view text);
void ClearScreen(console::Screen& screen);

// Writes a step's message (no line end) and opens its journal entry: the
// phase, the catalogue's name of the file and the name found for it in
// env's directory (console::ResolveFileName), the kind of step. The outcome
// writers below complete it.
void BeginStep(SetupContext& context, console::Screen& screen,
               tables::Env* env, Phase phase, StepKind kind,
               std::string_view catalogue_name, std::string_view message);

// The outcome of a creation step: the code, signed, no padding, line end.
// A code other than 0 sets context.StepFailed.
void WriteResult(SetupContext& context, console::Screen& screen,
                 tables::ResultCode result);
// The outcome of a maintenance step: "OK" for 0, else "ERROR"; line end.
// ERROR sets context.StepFailed.
void WriteOkOrError(SetupContext& context, console::Screen& screen,
                    tables::ResultCode result);
// Star line, the given title line, star line.
void WriteBanner(console::Screen& screen, std::string_view title_line);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_SCREEN_LINES_H_
