#include "datafiles/engine.h"

#include "platform/exit_status.h"
#include "datafiles/compact.h"
#include "datafiles/create_missing.h"
#include "datafiles/leftovers.h"

namespace datafiles {

int RunEngine(SetupContext& context, console::Screen& screen,
              tables::Env* env) {
  RemoveLeftoverFiles(env);
  CreateMissingTables(context, screen, env);
  CreateMissingIndexes(context, screen, env);
  CompactAndReindex(context, screen, env);
  return context.StepFailed ? platform::kExitStepFailed
                            : platform::kExitSuccess;
}

}  // namespace datafiles
