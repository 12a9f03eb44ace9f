#include "tables/lease_watch.h"

namespace tables {

ResultCode PutInPlaceUnlessBroken(Env* env, std::string_view from,
                                  std::string_view to,
                                  const LeaseWatch& watch) {
  if (watch.Broken()) return kFileInUse;
  if (env->ExchangeFiles(from, to) != kOk) {
    // No exchange here (or not for these names): a plain rename, the watch
    // asked as late as can be.
    if (watch.Broken()) return kFileInUse;
    return env->RenameFile(from, to);
  }
  // An open that began before the exchange waits for the old file's lease;
  // it must find the old file under its name again.
  if (watch.Broken() && env->ExchangeFiles(from, to) == kOk) {
    return kFileInUse;
  }
  env->RemoveFile(from);
  return kOk;
}

}  // namespace tables
