// An Env that holds back directory flushes while the missing files are
// created, so that a fresh run flushes its directory once per creation
// phase instead of once per file.
//
// Holding a flush back is safe for new files only: each is flushed whole
// before it takes its name, so a crash before the directory is flushed
// leaves either no file under the name (a run creates it again) or the
// whole file, never a part of one. The creation phases flush what is held
// back before they write the result line of their last creation, whose
// result then tells a flush that failed.

#ifndef ACCTSETUP_DATAFILES_DEFERRED_DIRECTORY_SYNC_H_
#define ACCTSETUP_DATAFILES_DEFERRED_DIRECTORY_SYNC_H_

#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"
#include "tables/result_code.h"

namespace datafiles {

class DirectorySyncDeferringEnv final : public tables::EnvWrapper {
 public:
  // REQUIRES: target outlives this object.
  explicit DirectorySyncDeferringEnv(tables::Env* target)
      : tables::EnvWrapper(target) {}

  // While deferring (from construction until StopDeferring), notes the
  // directory of `name` and gives kOk; afterwards flushes at once.
  tables::ResultCode SyncDirectoryOf(std::string_view name) override;

  // Flushes every directory noted since the last call, once each; gives
  // the first failure, or kOk (also when nothing was noted).
  tables::ResultCode FlushHeldBack();

  // Flushes what is held back (as FlushHeldBack) and passes every later
  // flush straight through.
  tables::ResultCode StopDeferring();

 private:
  bool deferring_ = true;
  // One name in each directory to flush.
  std::vector<std::string> held_back_;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_DEFERRED_DIRECTORY_SYNC_H_
