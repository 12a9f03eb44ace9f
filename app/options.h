// The command line: GNU-style options parsed with getopt_long.
//
// Without arguments the program does its usual run in the current
// directory. The options choose another directory, start the run without
// the key wait, or do something else instead of the run: show the help or
// the version, or report what a run would do (check mode).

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
  // -C, --directory: where to work; empty for the current directory.
  std::string directory;
  // -y, --yes: start the maintenance without waiting for a key.
  bool start_without_key = false;
  // -v, --verbose (with --check only): the check also prints the lines the
  // run would show for its steps.
  bool verbose = false;
  // For kUsageError: what was wrong, one line without a line end.
  std::string error;
};

// Parses argv[1..argc-1]. Prints nothing. Any unknown option, missing or
// empty option argument, or operand gives kUsageError, whatever else is
// given; otherwise help wins over version, version over the check, and all
// three over a run.
Options ParseOptions(int argc, char* const* argv);

// An option the parser knows: its letter, its long name, and whether it
// takes an argument.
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
// For --version, in the GNU form: "acctsetup VERSION" on the first line,
// then the copyright, the licence and the absence of warranty.
std::string VersionText();
// The error line and a two-line hint, for standard error.
std::string ShortUsage(std::string_view error);

}  // namespace app

#endif  // ACCTSETUP_APP_OPTIONS_H_
