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
// The outcome writers also note a failed step in the run's state, so that
// the run's exit status says whether any step failed, and, with the file
// and the step BeginStep named, which ones did.

#ifndef ACCTSETUP_DATAFILES_SCREEN_LINES_H_
#define ACCTSETUP_DATAFILES_SCREEN_LINES_H_

#include <string_view>

#include "console/host.h"
#include "datafiles/setup_context.h"
#include "tables/result_code.h"

namespace datafiles {

inline constexpr std::string_view kStarLine =
    "(*************************************************************)";

// Text at the cursor, no line end.
void WriteText(console::Host& host, std::string_view text);
// A line end alone: an empty line, or the end of the current one.
void WriteLineEnd(console::Host& host);
// Text followed by a line end.
void WriteLine(console::Host& host, std::string_view text);
void ClearScreen(console::Host& host);

// Names the step whose outcome is written next, for context.FailedSteps.
void BeginStep(SetupContext& context, std::string_view file,
               std::string_view step);

// The outcome of a creation step: the code, signed, no padding, line end.
// A code other than 0 sets context.StepFailed and notes the step.
void WriteResult(SetupContext& context, console::Host& host,
                 tables::ResultCode result);
// The outcome of a maintenance step: "OK" for 0, else "ERROR"; line end.
// ERROR sets context.StepFailed and notes the step with the result.
void WriteOkOrError(SetupContext& context, console::Host& host,
                    tables::ResultCode result);
// Star line, the given title line, star line.
void WriteBanner(console::Host& host, std::string_view title_line);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_SCREEN_LINES_H_
