// The command line: GNU-style options parsed with getopt_long.
//
// Without arguments the program does its usual run in the current
// directory. The options choose another directory, start the run without
// the key wait, wait for another run's lock, or do something else instead
// of the run: show the help or the version, or report what a run would do
// (check mode). Operands name further data directories, worked on in turn.
//
// -C follows make and git: each -C is taken relative to the one before it
// (-C a -C b is a/b), an absolute one starts again, and the operands are
// taken relative to the last.

#ifndef ACCTSETUP_APP_OPTIONS_H_
#define ACCTSETUP_APP_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class Action {
  kRun,         // the setup run
  kHelp,        // usage on standard output
  kVersion,     // name and version on standard output
  kCheck,       // report what a run would do, change nothing
  kUsageError,  // short usage on standard error
};

struct Options {
  Action action = Action::kRun;
  // -C, --directory: where to work; empty for the current directory. Every
  // -C given, joined as described above.
  std::string directory;
  // The DIR operands, as given, in order.
  std::vector<std::string> operands;
  // -y, --yes: start the maintenance without waiting for a key.
  bool start_without_key = false;
  // --wait[=SECONDS]: wait for another run's lock instead of ending with
  // kExitBusy; wait_seconds -1 waits for ever.
  bool wait = false;
  int wait_seconds = -1;
  // -v, --verbose (with --check only): the check also prints the lines the
  // run would show for its steps.
  bool verbose = false;
  // -q, --quiet: only the lines of steps that changed a file (or would,
  // with --check) or failed, then one summary line per directory
  // (app/quiet_report.h). Not with -v.
  bool quiet = false;
  // --json: a JSON document on standard output for each directory's run or
  // check (app/json_report.h) instead of any other text there. Not with
  // -q; -v adds nothing to it (the document always has the steps).
  bool json = false;
  // For kUsageError: what was wrong, one line without a line end.
  std::string error;
};

// Parses argv[1..argc-1]; options and operands may come in any order, and
// "--" ends the options. Prints nothing. Any unknown option, missing or
// empty option argument, an empty operand or a --wait argument that is not
// a whole number of seconds gives kUsageError, whatever else is given;
// otherwise help wins over version, version over the check, and all three
// over a run.
Options ParseOptions(int argc, char* const* argv);

// The data directories to work on, in order, as the messages name them:
// the operands taken relative to the -C directory, or the -C directory
// alone ("." without one) when there is no operand.
std::vector<std::string> DataDirectories(const Options& options);

// dir taken relative to base, as -C takes it: dir itself when it is
// absolute or base is empty.
std::string RelativeTo(const std::string& base, const std::string& dir);

// An option the parser knows: its letter (0 for a long option alone), its
// long name, and whether it takes an argument (an optional one too).
struct OptionName {
  char short_name;
  std::string_view long_name;
  bool takes_argument;
};
// Every option ParseOptions accepts, in the parser's order.
std::vector<OptionName> OptionNames();

// The full help, for --help: the options, the exit statuses (one entry
// each, the status first) and where to report problems, on its last line.
std::string HelpText();
// The program's version, as --version shows it.
std::string_view ProgramVersion();
// For --version, in the GNU form: "acctsetup VERSION" on the first line,
// then the copyright, the licence and the absence of warranty.
std::string VersionText();
// The error line and a two-line hint, for standard error.
std::string ShortUsage(std::string_view error);

}  // namespace app

#endif  // ACCTSETUP_APP_OPTIONS_H_
