#include "app/setup_run.h"

#include "datafiles/engine.h"
#include "datafiles/screen_lines.h"
#include "platform/exit_status.h"

namespace app {

int SetupRun(datafiles::SetupContext& context, console::Host& host,
             bool start_without_key) {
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
    if (key_read) return platform::kExitSuccess;
    host.Notify(kNoKeyLine);
    return platform::kExitNoKey;
  }

  return datafiles::RunEngine(context, host, host.FileEnv());
}

}  // namespace app
