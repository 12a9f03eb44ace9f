// The check mode: what a run would do to the data directory, found without
// changing anything.
//
// Every file is opened for reading only (Env::OpenFileForReading); the
// maintenance steps of a run (open, pack, flush, rebuild of the index,
// close) are run on memory copies (OverlayEnv), one table at a time, and
// what they leave is compared byte for byte with the files. Nothing is
// created, opened for writing or changed, and no modification time moves.
// A table and its index are held in memory while they are checked.

#ifndef ACCTSETUP_DATAFILES_CHECK_H_
#define ACCTSETUP_DATAFILES_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exit_status.h"
#include "tables/env.h"
#include "tables/result_code.h"

namespace datafiles {

enum class FileState {
  kUnchanged,    // a run leaves every byte as it is
  kWouldChange,  // a run changes it
  kMissing,      // a run creates it
  kDamaged,      // it does not open or cannot be read, or a run's step on
                 // it fails (an index whose header a run must replace too)
  kNotChecked,   // an index whose table does not open
};

struct FileCheck {
  std::string_view name;
  bool is_index = false;
  FileState state = FileState::kMissing;
  // The failing step's code, for kDamaged.
  tables::ResultCode result = tables::kOk;
  // Tables that open: their record count, and how many records a pack
  // would remove (-1 for the two tables a run never packs).
  std::int64_t records = -1;
  std::int64_t removed = -1;
  // What the line says after the name.
  std::string detail;
};

struct CheckReport {
  // The fourteen files in catalogue order, then any temporary file an
  // interrupted run left beside one of them.
  std::vector<FileCheck> files;
  // platform::kExitStepFailed when a file is damaged or unreadable, else
  // platform::kExitWouldChange when a run would create or change a file, else
  // platform::kExitSuccess.
  int exit_status = platform::kExitSuccess;
};

// Where the report's lines go, one call per line, without line ends.
class CheckOutput {
 public:
  virtual ~CheckOutput() = default;
  virtual void Line(std::string_view text) = 0;
};

// True when the directory has an entry of that name that a run treats as
// present (console::CatalogueFileExists over the directory's Env).
using ExistsFunction = std::function<bool(std::string_view)>;

// Examines the package's files. Reads through env's read-only opens only.
CheckReport CheckDataFiles(tables::Env* env, const ExistsFunction& exists);

// One line per file ("NAME.DBF     " and the detail), then the summary line.
void PrintCheckReport(const CheckReport& report, CheckOutput& out);

// Checks, prints, and gives the exit status.
int RunCheck(tables::Env* env, const ExistsFunction& exists,
             CheckOutput& out);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_CHECK_H_
