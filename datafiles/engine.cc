#include "datafiles/engine.h"

#include <memory>

#include "platform/exit_status.h"
#include "datafiles/compact.h"
#include "datafiles/create_missing.h"
#include "datafiles/leftovers.h"
#include "datafiles/write_noting_env.h"

namespace datafiles {

int RunEngine(SetupContext& context, console::Screen& screen,
              tables::Env* given_env) {
  // Each step's journal entry says whether the step changed a file. The
  // context keeps the Env, as its table handles may outlive this call.
  // A fresh run flushes the directory once per creation phase, not once
  // per new file (deferred_directory_sync.h).
  context.CreationSyncs =
      std::make_unique<DirectorySyncDeferringEnv>(given_env);
  context.NotingEnv = std::make_unique<WriteNotingEnv>(
      context.CreationSyncs.get(), &context.FileChanges);
  tables::Env* const env = context.NotingEnv.get();
  RemoveLeftoverFiles(env);
  CreateMissingTables(context, screen, env);
  CreateMissingIndexes(context, screen, env);
  // Each phase flushed what it held back before its last line; a flush
  // noted since (a recovery while the tables were opened) is done now.
  static_cast<void>(context.CreationSyncs->StopDeferring());
  // The maintenance counts each table's changes through an Env of its own
  // over the given one (compact.h).
  CompactAndReindex(context, screen, given_env);
  return context.StepFailed ? platform::kExitStepFailed
                            : platform::kExitSuccess;
}

}  // namespace datafiles
