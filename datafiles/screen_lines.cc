/*
 * Puts the setup run's text on the screen and keeps its journal in step. BeginStep opens an entry
 * and writes the message; WriteResult or WriteOkOrError then goes through WriteOutcome, which
 * records the outcome and completes the line. SetupContext carries the state between the two
 * calls: whether a step is open, and the count of file changes when it began. Screen writes pass
 * through CheckWrite, so callers get no error back.
 */
#include "datafiles/screen_lines.h"

#include <cstdlib>
#include <string>

#include "console/host_files.h"
#include "platform/exit_status.h"

namespace datafiles {
namespace {

// Ends the program when a screen write failed, with the error's status.
void CheckWrite(int error) {
  if (error == 0) return;
  std::exit(platform::ExitStatusForWriteError(error));
}

// Completes the open journal entry, if any, with the step's outcome.
void EndStep(SetupContext& context, tables::ResultCode result, bool failed,
             std::string_view outcome) {
  // An outcome with no step open is shown but not recorded, which also keeps a second outcome out
  // of a finished entry.
  if (!context.StepOpen || context.Journal.empty()) return;
  context.StepOpen = false;
  JournalEntry& entry = context.Journal.back();
  entry.result = result;
  entry.failed = failed;
  // A failed step can count as a change too: the counter decides, not the result.
  entry.changed = context.FileChanges != context.FileChangesAtStepBegin;
  entry.text += outcome;
}

// Notes the outcome, then shows it.
void WriteOutcome(SetupContext& context, console::Screen& screen,
                  tables::ResultCode result, bool failed,
                  std::string_view outcome) {
  // Set and not cleared here, so a later success does not hide an earlier failure.
  if (failed) context.StepFailed = true;
  // Recorded first, because a failed screen write ends the program inside WriteLine.
  EndStep(context, result, failed, outcome);
  WriteLine(screen, outcome);
}

}  // namespace

std::string_view StepKindWord(StepKind kind) {
  switch (kind) {
    case StepKind::kCreateTable: return "creation";
    case StepKind::kCreateIndex: return "index build";
    case StepKind::kOpen: return "opening";
    case StepKind::kPack: return "pack";
    case StepKind::kIndex: return "indexing";
    case StepKind::kClose: return "closing";
  }
  return "step";
}

void WriteText(console::Screen& screen, std::string_view text) {
  CheckWrite(screen.Write(text));
}

void WriteLineEnd(console::Screen& screen) {
  CheckWrite(screen.WriteLineEnd());
}

void WriteLine(console::Screen& screen, std::string_view text) {
  WriteText(screen, text);
  WriteLineEnd(screen);
}

void ClearScreen(console::Screen& screen) { CheckWrite(screen.ClearScreen()); }

void BeginStep(SetupContext& context, console::Screen& screen,
               tables::Env* env, Phase phase, StepKind kind,
               std::string_view catalogue_name, std::string_view message) {
  JournalEntry entry;
  entry.phase = phase;
  entry.catalogue_name = std::string(catalogue_name);
  entry.disk_name = console::ResolveFileName(env, catalogue_name);
  entry.kind = kind;
  entry.text = std::string(message);
  // EndStep completes the last entry, so from here on an earlier step left open gets no outcome.
  context.Journal.push_back(std::move(entry));
  context.StepOpen = true;
  context.FileChangesAtStepBegin = context.FileChanges;
  WriteText(screen, message);
}

void WriteResult(SetupContext& context, console::Screen& screen,
                 tables::ResultCode result) {
  WriteOutcome(context, screen, result, result != tables::kOk,
               std::to_string(result));
}

void WriteOkOrError(SetupContext& context, console::Screen& screen,
                    tables::ResultCode result) {
  WriteOutcome(context, screen, result, result != tables::kOk,
               result == tables::kOk ? "OK" : "ERROR");
}

void WriteBanner(console::Screen& screen, std::string_view title_line) {
  WriteLine(screen, kStarLine);
  WriteLine(screen, title_line);
  WriteLine(screen, kStarLine);
}

}  // namespace datafiles
