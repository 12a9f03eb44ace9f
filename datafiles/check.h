// The check mode: what a run would do to the data directory, found by
// running the run's engine (engine.h) without changing anything.
//
// The engine runs over an OverlayEnv (overlay_env.h), which reads the
// directory and keeps what the engine writes apart from it, and over a
// screen that records. What the check reports is observed, not foreseen by rules of its
// own: the journal tells which steps would fail and with what code, and
// the files the engine would leave are compared byte for byte with the
// directory's (created, removed, different, record counts before and
// after). Nothing is created, opened for writing or changed, and no
// modification time moves. No file is copied into memory: what the engine
// writes goes to scratch files nobody can see (overlay_env.h), so the
// check's memory is about that of a run; of the files it makes, only the
// front is stored (kCheckKeptBytes below).

#ifndef ACCTSETUP_DATAFILES_CHECK_H_
#define ACCTSETUP_DATAFILES_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exit_status.h"
#include "datafiles/journal.h"
#include "tables/env.h"
#include "tables/result_code.h"

namespace datafiles {

enum class FileState {
  kUnchanged,    // a run leaves every byte as it is
  kWouldChange,  // a run rewrites or removes it
  kMissing,      // a run creates it
  kDamaged,      // a run's step on it fails
  // A run's step on it fails because this user may not read it, write it
  // or write where a run writes it (the directory, for a file made beside
  // it or put in its place).
  kNoAccess,
};

struct FileCheck {
  // The catalogue's name of the file (or the name of a temporary file, or
  // of another file a run makes or removes, as the run spells it).
  std::string name;
  // The directory's entry for it, spelt as on disk: the name itself when
  // there is none (the file is missing).
  std::string path;
  // True for a directory entry whose name equals that of another file's
  // entry but for case (the path of the nearest FileCheck before this one
  // that is not a twin); name is that file's. A run works on that entry:
  // state and detail say what it does to this one (it leaves a twin of a
  // catalogue file alone, and removes every spelling of a leftover).
  bool twin = false;
  FileState state = FileState::kUnchanged;
  // The first failing step's code, for kDamaged and kNoAccess.
  tables::ResultCode result = tables::kOk;
  // Tables that can be read: their record count now and after a run (-1
  // where there is none).
  std::int64_t records = -1;
  std::int64_t records_after = -1;
  // What the line says after the name.
  std::string detail;
};

struct CheckReport {
  // The fourteen files in catalogue order, then any temporary file an
  // interrupted run left beside one of them, then any other name a run
  // would create, change or remove; each one followed by its twins, if
  // any (FileCheck::twin).
  std::vector<FileCheck> files;
  // The steps a run would take, with the lines it would show.
  Journal journal;
  // True when the check's own scratch storage failed (a scratch file that
  // could not be made, written or read back, memory for the overlay's
  // bookkeeping): then nothing is said of the files.
  bool incomplete = false;
  // platform::kExitUnusable when incomplete, else
  // platform::kExitStepFailed when a step would fail, else
  // platform::kExitWouldChange when any byte of the directory would change
  // (a file created, removed or different), else platform::kExitSuccess.
  int exit_status = platform::kExitSuccess;
};

// Where the report's lines go, one call per line, without line ends.
class CheckOutput {
 public:
  virtual ~CheckOutput() = default;
  virtual void Line(std::string_view text) = 0;
};

// Bytes of each file the engine makes that the check keeps at first: the
// headers, and the front where a rebuilt file first differs from the one
// it replaces in all but rare cases.
inline constexpr std::uint64_t kCheckKeptBytes = std::uint64_t{1} << 20;

// Runs the engine over env without writing to it and reports; what the
// engine writes goes to scratch files of scratch_env. env takes names as
// they are spelt (the data directory's own Env, not a console::ResolvingEnv):
// the check matches them without regard to case itself, over what the dry
// run has left, as a run does over the directory.
//
// Of each file the engine makes, only the first forget_from bytes are kept
// (overlay_env.h): where the engine or the comparison reads further into
// one, the whole check runs again keeping every byte, so the report is the
// same whatever forget_from is; only its cost differs.
CheckReport CheckDataFiles(tables::Env* env,
                           tables::Env* scratch_env = tables::DefaultEnv(),
                           std::uint64_t forget_from = kCheckKeptBytes);

// With verbose, first the lines the run would show for its steps; then
// the lines of each file (its path as the directory spells it, and the
// detail; check_lines.h), then the summary line of the counts and a last
// line with the verdict. No line of the report is wider than 80 columns
// but the run's own step lines, which are as the run shows them.
void PrintCheckReport(const CheckReport& report, CheckOutput& out,
                      bool verbose = false);

// Checks, prints, and gives the exit status.
int RunCheck(tables::Env* env, CheckOutput& out, bool verbose = false,
             tables::Env* scratch_env = tables::DefaultEnv());

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_CHECK_H_
