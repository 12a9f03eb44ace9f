// The setup run: the introduction, the one key, and the engine
// (datafiles/engine.h) over the host's screen and files.

#ifndef ACCTSETUP_APP_SETUP_RUN_H_
#define ACCTSETUP_APP_SETUP_RUN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "console/host.h"
#include "datafiles/journal.h"
#include "datafiles/setup_context.h"

namespace app {

inline constexpr std::uint8_t kEscScanCode = 1;

inline constexpr std::string_view kIntroductionLine1 =
    "This program will Create any Data Files that are missing and will";
inline constexpr std::string_view kIntroductionLine2 =
    "Re-Index all data files and tables.";
inline constexpr std::string_view kIntroductionPrompt =
    "Press any key to continue or <ESC> to abort .....";

// The line for standard error (Host::Notify) when the keyboard's input
// ended before a key.
inline constexpr std::string_view kNoKeyLine =
    "acctsetup: standard input ended before a key; nothing was done "
    "(-y starts without a key)";

// Clears the screen, shows the introduction and waits for one key. Esc
// (recognised by its scan code alone) blanks the screen and ends the run
// with no file touched; the end of the keyboard's input does the same and
// adds kNoKeyLine. Any other key runs the creation of missing tables, the
// creation of missing indexes and the compaction and re-indexing, in that
// order. With start_without_key the introduction is shown and the run goes
// on at once, as after any key other than Esc. The phases are
// datafiles::RunEngine over the host's screen and its FileEnv().
// Returns the program's exit status (platform/exit_status.h): kExitSuccess
// after Esc or when every step succeeded, kExitStepFailed when a step's
// outcome was a failure, kExitNoKey when the input ended. A screen write that fails ends the program at once
// (see datafiles/screen_lines.h).
int SetupRun(datafiles::SetupContext& context, console::Host& host,
             bool start_without_key = false);

// SetupRun's two halves, for a run over several directories that asks its
// key once. How the introduction ended:
enum class Start {
  kGo,      // a key other than Esc, or start_without_key
  kEsc,     // Esc: the screen is blanked, nothing is touched
  kNoKey,   // the input ended: as Esc, and kNoKeyLine was notified
};
// The screen may be a MutedScreen (console/muted_screen.h): the key is
// then read without anything shown.
Start ShowIntroductionAndWait(console::Screen& host, bool start_without_key);
// The phases (datafiles::RunEngine over the host's screen and files), as
// after a key; kExitSuccess or kExitStepFailed.
int RunPhases(datafiles::SetupContext& context, console::Host& host);

// True when a step of the journal failed.
bool AnyStepFailed(const datafiles::Journal& journal);
// The line for standard error after a run in dir with failed steps
// (AnyStepFailed), without a line end: each failed step's file, what it did
// ("creating", "opening", "packing", "indexing", "closing") and its result,
// and where the details are.
std::string FailedStepsLine(std::string_view dir,
                            const datafiles::Journal& journal);

}  // namespace app

#endif  // ACCTSETUP_APP_SETUP_RUN_H_
