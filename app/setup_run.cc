#include "app/setup_run.h"

#include "datafiles/compact.h"
#include "datafiles/create_missing.h"
#include "datafiles/leftovers.h"
#include "datafiles/screen_lines.h"
#include "platform/exit_status.h"

namespace app {

Start ShowIntroductionAndWait(console::Host& host, bool start_without_key) {
  datafiles::ClearScreen(host);
  datafiles::WriteLine(host, kIntroductionLine1);
  datafiles::WriteLine(host, kIntroductionLine2);
  datafiles::WriteLineEnd(host);
  datafiles::WriteLine(host, kIntroductionPrompt);

  std::uint8_t scan_code = 0;
  char key = 0;
  const bool key_read = start_without_key || host.GetKey(&scan_code, &key);
  if (scan_code == kEscScanCode) {
    host.ResetScreen();
    if (key_read) return Start::kEsc;
    host.Notify(kNoKeyLine);
    return Start::kNoKey;
  }
  return Start::kGo;
}

int RunPhases(datafiles::SetupContext& context, console::Host& host) {
  datafiles::RemoveLeftoverFiles(host.FileEnv());
  datafiles::CreateMissingTables(context, host);
  datafiles::CreateMissingIndexes(context, host);
  datafiles::CompactAndReindex(context, host);
  return context.StepFailed ? platform::kExitStepFailed : platform::kExitSuccess;
}

std::string FailedStepsLine(std::string_view dir,
                            const std::vector<datafiles::FailedStep>& failed) {
  std::string line = "acctsetup: ";
  line += dir;
  line += ": failed: ";
  bool first = true;
  for (const datafiles::FailedStep& step : failed) {
    if (!first) line += ", ";
    first = false;
    line += step.file + " " + step.step + " (result " +
            std::to_string(step.code) + ")";
  }
  line += "; see acctsetup --check -C ";
  line += dir;
  return line;
}

int SetupRun(datafiles::SetupContext& context, console::Host& host,
             bool start_without_key) {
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
