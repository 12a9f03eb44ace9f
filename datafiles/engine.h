// The setup run's work after the key, as one engine: the leftovers of an
// interrupted run are removed, missing tables and then missing indexes are
// created, and the maintained tables are compacted and re-indexed.
//
// The engine works on the files of one Env and shows its lines on one
// Screen; every step it takes is noted in the run's journal (journal.h).
// The run gives it the terminal and the directory's files; the check
// (check.h) gives it a screen that records and files that are never
// written, and reads what it would have done from the journal and the
// files it would have left.

#ifndef ACCTSETUP_DATAFILES_ENGINE_H_
#define ACCTSETUP_DATAFILES_ENGINE_H_

#include "console/screen.h"
#include "datafiles/setup_context.h"
#include "tables/env.h"

namespace datafiles {

// Runs the four phases in their order over env, writing to screen. Returns
// the run's exit status (platform/exit_status.h): kExitStepFailed when any
// step's outcome was a failure (context.StepFailed), else kExitSuccess.
// The files are reached through a WriteNotingEnv (write_noting_env.h) over
// env, so that each journal entry says whether its step changed a file.
// REQUIRES: context was set up with InitSetupContext.
int RunEngine(SetupContext& context, console::Screen& screen,
              tables::Env* env);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_ENGINE_H_
