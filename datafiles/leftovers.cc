#include "datafiles/leftovers.h"

#include <string>

#include "datafiles/catalogue.h"
#include "tables/file_replace.h"

namespace datafiles {

namespace {

// The device and inode of the file a catalogue name refers to, its link
// followed; false when there is none.
bool IdentityOf(tables::Env* env, std::string_view name,
                tables::FileStatus* status) {
  if (env->StatFile(name, status) != tables::kOk || !status->exists) {
    return false;
  }
  if (!status->is_link) return true;
  std::string target;
  return env->ResolveLink(name, &target) == tables::kOk &&
         env->StatFile(target, status) == tables::kOk && status->exists;
}

// A run makes at most one leftover per catalogue file, but names that
// differ only in case can stand side by side: each goes, up to this many.
constexpr int kMaxLeftoversPerFile = 8;

}  // namespace

bool IsLeftoverFile(tables::Env* env, std::string_view name) {
  tables::FileStatus status;
  if (env->StatFile(name, &status) != tables::kOk || !status.exists ||
      !status.is_regular) {
    return false;
  }
  for (std::string_view catalogue_name : FileNameTable) {
    tables::FileStatus other;
    if (IdentityOf(env, catalogue_name, &other) &&
        other.device == status.device && other.inode == status.inode) {
      return false;
    }
  }
  return true;
}

void RemoveLeftoverFiles(tables::Env* env) {
  for (std::string_view name : FileNameTable) {
    const std::string leftover = tables::TemporaryNameFor(name);
    for (int i = 0; i < kMaxLeftoversPerFile && IsLeftoverFile(env, leftover);
         ++i) {
      if (env->RemoveFile(leftover) != tables::kOk) break;
    }
  }
}

}  // namespace datafiles
