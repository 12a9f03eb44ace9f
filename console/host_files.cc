#include "console/host_files.h"

#include <optional>
#include <vector>

#include "tables/ascii.h"

namespace console {
namespace {

inline constexpr std::size_t kFileNameLimit = 65;

}  // namespace

std::string ResolveFileName(tables::Env* env, std::string_view name) {
  // Only bare names are looked up; a name with a directory part, or one
  // that cannot be a directory entry, is used as it is.
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::string(name);
  }
  std::vector<std::string> names;
  if (env->ListNames(&names) != tables::kOk) return std::string(name);
  // Among several matches that differ in case only, the exact one wins;
  // otherwise the one first in byte order, so the choice does not depend on
  // the directory's order.
  std::optional<std::string> best;
  for (const std::string& entry_name : names) {
    if (entry_name == name) return entry_name;
    if (tables::EqualIgnoringAsciiCase(entry_name, name) &&
        (!best || entry_name < *best)) {
      best = entry_name;
    }
  }
  return best ? *best : std::string(name);
}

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

}  // namespace console
