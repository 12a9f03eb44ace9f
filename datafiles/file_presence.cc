#include "datafiles/file_presence.h"

#include "console/host_files.h"

namespace datafiles {
namespace {

inline constexpr std::size_t kFileNameLimit = 65;

}  // namespace

bool CatalogueFileExists(tables::Env* env, std::string_view name) {
  name = name.substr(0, kFileNameLimit);
  if (name.empty()) return false;
  tables::FileStatus status;
  // A name that cannot be looked up is taken as present: a file that may
  // be there is never replaced by a new empty one.
  if (env->StatFile(name, &status) != tables::kOk) return true;
  if (!status.exists) return false;
  if (status.is_link && !status.link_target_exists) return false;
  return !status.is_directory;
}

std::string NameOnDisk(std::string_view name) {
  return console::ResolveFileName(name);
}

}  // namespace datafiles
