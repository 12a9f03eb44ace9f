#include "datafiles/screen_lines.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/exit_status.h"

namespace datafiles {
namespace {

// Ends the program when a screen write failed, with the error's status.
void CheckWrite(int error) {
  if (error == 0) return;
  std::exit(platform::ExitStatusForWriteError(error));
}

}  // namespace

void WriteText(console::Host& host, std::string_view text) {
  CheckWrite(host.Write(text));
}

void WriteLineEnd(console::Host& host) { CheckWrite(host.WriteLineEnd()); }

void WriteLine(console::Host& host, std::string_view text) {
  WriteText(host, text);
  WriteLineEnd(host);
}

void ClearScreen(console::Host& host) { CheckWrite(host.ClearScreen()); }

void BeginStep(SetupContext& context, std::string_view file,
               std::string_view step) {
  context.CurrentStep = {std::string(file), std::string(step), 0};
}

namespace {

void NoteOutcome(SetupContext& context, tables::ResultCode result) {
  if (result == tables::kOk) return;
  context.StepFailed = true;
  FailedStep failed = context.CurrentStep;
  failed.code = result;
  context.FailedSteps.push_back(std::move(failed));
}

}  // namespace

void WriteResult(SetupContext& context, console::Host& host,
                 tables::ResultCode result) {
  NoteOutcome(context, result);
  WriteLine(host, std::to_string(result));
}

void WriteOkOrError(SetupContext& context, console::Host& host,
                    tables::ResultCode result) {
  NoteOutcome(context, result);
  WriteLine(host, result == tables::kOk ? "OK" : "ERROR");
}

void WriteBanner(console::Host& host, std::string_view title_line) {
  WriteLine(host, kStarLine);
  WriteLine(host, title_line);
  WriteLine(host, kStarLine);
}

}  // namespace datafiles
