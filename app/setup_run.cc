#include "app/setup_run.h"

#include "app/console_lines.h"
#include "datafiles/compact.h"
#include "datafiles/create_missing.h"
#include "datafiles/leftovers.h"

namespace app {

int SetupRun(SetupContext& context, console::Host& host,
             bool start_without_key) {
  ClearScreen(host);
  WriteLine(host, kIntroductionLine1);
  WriteLine(host, kIntroductionLine2);
  WriteLineEnd(host);
  WriteLine(host, kIntroductionPrompt);

  std::uint8_t scan_code = 0;
  char key = 0;
  if (!start_without_key) host.GetKey(&scan_code, &key);
  if (scan_code == kEscScanCode) {
    host.ResetScreen();
    return 0;
  }

  datafiles::RemoveLeftoverFiles(host.FileEnv());
  datafiles::CreateMissingTables(context, host);
  datafiles::CreateMissingIndexes(context, host);
  datafiles::CompactAndReindex(context, host);
  return 0;
}

}  // namespace app
