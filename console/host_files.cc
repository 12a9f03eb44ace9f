#include "console/host_files.h"

#include <dirent.h>

#include <optional>

#include "tables/ascii.h"

namespace console {
std::string ResolveFileName(std::string_view name) {
  // Only bare names are looked up; a name with a directory part, or one
  // that cannot be a directory entry, is used as it is.
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::string(name);
  }
  DIR* dir = opendir(".");
  if (dir == nullptr) return std::string(name);
  // Among several matches that differ in case only, the exact one wins;
  // otherwise the one first in byte order, so the choice does not depend on
  // the directory's order.
  std::optional<std::string> best;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name == name) {
      best = std::string(name);
      break;
    }
    if (tables::EqualIgnoringAsciiCase(entry_name, name) && (!best || entry_name < *best)) {
      best = std::string(entry_name);
    }
  }
  closedir(dir);
  return best ? *best : std::string(name);
}

}  // namespace console
