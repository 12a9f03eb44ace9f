/*
 * Collects the directory flushes asked for while deferring as one file name per directory and
 * carries them out together later, so a failure surfaces only from that later call.
 */
#include "datafiles/deferred_directory_sync.h"

#include <algorithm>

namespace datafiles {
namespace {

// The directory part of a name ("" for a name in the Env's directory).
std::string_view DirectoryPart(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view()
                                         : name.substr(0, slash);
}

}  // namespace

tables::ResultCode DirectorySyncDeferringEnv::SyncDirectoryOf(
    std::string_view name) {
  if (!deferring_) return EnvWrapper::SyncDirectoryOf(name);
  const std::string_view directory = DirectoryPart(name);
  // Directories compare as text: "A/X" then "A/Y" keeps only "A/X", whose flush serves both.
  const bool noted = std::any_of(
      held_back_.begin(), held_back_.end(),
      [&](const std::string& held) { return DirectoryPart(held) == directory; });
  if (!noted) held_back_.emplace_back(name);
  return tables::kOk;
}

tables::ResultCode DirectorySyncDeferringEnv::FlushHeldBack() {
  tables::ResultCode first_failure = tables::kOk;
  for (const std::string& name : held_back_) {
    // The base call is named because this class's own override would, while deferring, return kOk
    // without flushing.
    const tables::ResultCode rc = EnvWrapper::SyncDirectoryOf(name);
    if (first_failure == tables::kOk) first_failure = rc;
  }
  // Failed names are dropped too, so a later call does not retry them.
  held_back_.clear();
  return first_failure;
}

tables::ResultCode DirectorySyncDeferringEnv::StopDeferring() {
  const tables::ResultCode rc = FlushHeldBack();
  deferring_ = false;
  return rc;
}

}  // namespace datafiles
