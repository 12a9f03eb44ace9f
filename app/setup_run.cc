/*
 * Runs the setup from introduction to exit status and words its failures. SetupRun maps the
 * outcome of ShowIntroductionAndWait to a status, and goes on to RunPhases only after kGo.
 * AnyStepFailed and FailedStepsLine work apart from that path, on a finished journal.
 */
#include "app/setup_run.h"

#include "datafiles/engine.h"
#include "datafiles/screen_lines.h"
#include "platform/exit_status.h"

namespace app {

Start ShowIntroductionAndWait(console::Screen& host,
                              bool start_without_key) {
  datafiles::ClearScreen(host);
  datafiles::WriteLine(host, kIntroductionLine1);
  datafiles::WriteLine(host, kIntroductionLine2);
  datafiles::WriteLineEnd(host);
  datafiles::WriteLine(host, kIntroductionPrompt);

  std::uint8_t scan_code = 0;
  char key = 0;
  // With start_without_key, GetKey is not called and scan_code stays 0, which leads to kGo.
  const bool key_read = start_without_key || host.GetKey(&scan_code, &key);
  if (scan_code == kEscScanCode) {
    host.ResetScreen();
    // Both endings arrive here with the Esc scan code; GetKey's return value tells a real key from
    // ended input. The screen is reset before the notice is sent.
    if (key_read) return Start::kEsc;
    host.Notify(kNoKeyLine);
    return Start::kNoKey;
  }
  return Start::kGo;
}

int RunPhases(datafiles::SetupContext& context, console::Host& host) {
  return datafiles::RunEngine(context, host, host.FileEnv());
}

namespace {

// What a step did, as the standard error line says it.
std::string_view StepDoing(datafiles::StepKind kind) {
  switch (kind) {
    case datafiles::StepKind::kCreateTable:
    case datafiles::StepKind::kCreateIndex:
      return "creating";
    case datafiles::StepKind::kOpen:
      return "opening";
    case datafiles::StepKind::kPack:
      return "packing";
    case datafiles::StepKind::kIndex:
      return "indexing";
    case datafiles::StepKind::kClose:
      return "closing";
  }
  return "working on";
}

}  // namespace

bool AnyStepFailed(const datafiles::Journal& journal) {
  for (const datafiles::JournalEntry& entry : journal) {
    if (entry.failed) return true;
  }
  return false;
}

// Expects at least one failed step, since otherwise the list after "failed: " is empty. A file X
// whose pack failed with result 5 in directory d gives "acctsetup: d: failed: X packing (result
// 5); see acctsetup --check -C d".
std::string FailedStepsLine(std::string_view dir,
                            const datafiles::Journal& journal) {
  std::string line = "acctsetup: ";
  line += dir;
  line += ": failed: ";
  bool first = true;
  for (const datafiles::JournalEntry& step : journal) {
    if (!step.failed) continue;
    if (!first) line += ", ";
    first = false;
    line += step.catalogue_name;
    line += ' ';
    line += StepDoing(step.kind);
    line += " (result " + std::to_string(step.result) + ")";
  }
  line += "; see acctsetup --check -C ";
  line += dir;
  return line;
}

int SetupRun(datafiles::SetupContext& context, console::Host& host,
             bool start_without_key) {
  // Esc and ended input return here, before the engine is started.
  switch (ShowIntroductionAndWait(host, start_without_key)) {
    case Start::kGo:
      break;
    case Start::kEsc:
      return platform::kExitSuccess;
    case Start::kNoKey:
      return platform::kExitNoKey;
  }
  return RunPhases(context, host);
}

}  // namespace app
