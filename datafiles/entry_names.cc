#include "datafiles/entry_names.h"

#include <algorithm>
#include <optional>

#include "console/host_files.h"
#include "tables/ascii.h"

namespace datafiles {
namespace {

// The identity of what the name leads to; nullopt where there is nothing
// or the Env tells no identity.
std::optional<std::pair<std::uint64_t, std::uint64_t>> IdentityOf(
    tables::Env* env, std::string_view name) {
  tables::FileStatus status;
  if (env->StatFile(name, &status) != tables::kOk || !status.exists ||
      status.inode == 0) {
    return std::nullopt;
  }
  return std::make_pair(status.device, status.inode);
}

}  // namespace

EntryNames EntryNamesOf(tables::Env* env,
                        const std::vector<std::string>& listing,
                        std::string_view name) {
  std::vector<std::string> matches;
  for (const std::string& entry : listing) {
    if (tables::EqualIgnoringAsciiCase(entry, name)) matches.push_back(entry);
  }
  std::sort(matches.begin(), matches.end());
  EntryNames names;
  names.used = std::string(name);
  if (matches.empty()) return names;
  tables::FileStatus status;
  const bool reached = env->StatFile(name, &status) == tables::kOk &&
                       status.exists;
  if (std::find(matches.begin(), matches.end(), name) == matches.end() &&
      reached) {
    // The entry that is the same file as the look-up's; where identities
    // are not told (or several names are links of one file), the one the
    // host's rule for names picks.
    const std::string by_rule = console::ResolveFileName(env, name);
    names.used = by_rule;
    if (const auto wanted = IdentityOf(env, name)) {
      if (IdentityOf(env, by_rule) != wanted) {
        for (const std::string& entry : matches) {
          if (IdentityOf(env, entry) == wanted) {
            names.used = entry;
            break;
          }
        }
      }
    }
  }
  for (std::string& entry : matches) {
    if (entry != names.used) names.twins.push_back(std::move(entry));
  }
  return names;
}

}  // namespace datafiles
