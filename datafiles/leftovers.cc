#include "datafiles/leftovers.h"

#include <string_view>

#include "datafiles/catalogue.h"
#include "tables/file_replace.h"

namespace datafiles {

void RemoveLeftoverFiles(tables::Env* env) {
  for (std::string_view name : FileNameTable) {
    const std::string leftover = tables::TemporaryNameFor(name);
    tables::FileStatus status;
    // Only a plain file of that name: whatever else stands there was not
    // made by a run.
    if (env->StatFile(leftover, &status) == tables::kOk && status.exists &&
        status.is_regular) {
      env->RemoveFile(leftover);
    }
  }
}

}  // namespace datafiles
