/*
 * Turns the command line into an Options value and supplies the texts the program prints about
 * itself. ParseOptions scans with getopt_long, keeps the first error it meets, and settles on one
 * action after the scan, so the order of the options does not decide between help, version and
 * check. DataDirectories then combines the last -C directory with the operands, using the same
 * joining rule as -C itself. One table of long options serves both the scan and OptionNames. The
 * help text takes its list of exit statuses from the platform constants.
 */
#include "app/options.h"

#include <getopt.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ending_signals.h"
#include "platform/exit_status.h"

// Set by the build (app/CMakeLists.txt).
#ifndef ACCTSETUP_VERSION
#define ACCTSETUP_VERSION "0"
#endif
#ifndef ACCTSETUP_COPYRIGHT_YEARS
// This macro and its neighbours must expand to quoted string literals, because the texts below
// join them to the literals beside them.
#define ACCTSETUP_COPYRIGHT_YEARS "2026"
#endif
#ifndef ACCTSETUP_BUG_REPORT_URL
#define ACCTSETUP_BUG_REPORT_URL "https://c-seed-d4c57a2a.example/acctsetup/issues"
#endif

namespace app {

namespace {

// The leading colon makes getopt_long give ':' for a missing argument instead of '?', which lets
// ParseOptions word the two errors differently. The colon after C means that it takes an argument.
constexpr char kShortOptions[] = ":hVC:ynvq";

// The value getopt_long gives for the long options that have no letter.
constexpr int kWaitOption = 256;
// Values from 256 up cannot clash with an option letter, and OptionNames relies on that to tell
// which options have none.
constexpr int kJsonOption = 257;

// With a null flag pointer getopt_long returns the last field, so a long option arrives in the
// switch as its letter. The zeroed entry ends the table for getopt_long and for the loop in
// OptionNames.
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"directory", required_argument, nullptr, 'C'},
    {"yes", no_argument, nullptr, 'y'},
    {"check", no_argument, nullptr, 'n'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"wait", optional_argument, nullptr, kWaitOption},
    {"json", no_argument, nullptr, kJsonOption},
    {nullptr, 0, nullptr, 0},
};

// The option as the user typed it, for messages: "--name" for a long
// option, "-c" for a short one.
std::string Spelling(char* const* argv, int index, int short_option) {
  // After a missing argument the scan has moved past the option's word, so that word is at index -
  // 1. A trailing "--directory" is given back as typed, while "-nC" does not start with two dashes
  // and gives "-C".
  if (index > 0 && argv[index - 1] != nullptr) {
    std::string_view word = argv[index - 1];
    if (word.substr(0, 2) == "--") {
      return std::string(word.substr(0, word.find('=')));
    }
  }
  return std::string("-") + static_cast<char>(short_option);
}

// SECONDS of --wait=SECONDS: at most nine decimal digits and nothing else;
// -1 when the text is not such a number.
int WaitSeconds(std::string_view text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop needs no overflow
  // test. The text is empty for "--wait=", which is refused as well.
  if (text.empty() || text.size() > 9) return -1;
  int seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    // "120" goes through 1 and 12 to 120.
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

}  // namespace

// An error does not stop the scan; it is noted if it is the first, and decides the action at the
// end. The other fields may be filled in by then, so the caller looks at the action before using
// them.
Options ParseOptions(int argc, char* const* argv) {
  Options options;
  bool help = false;
  bool version = false;
  bool check = false;
  // getopt_long works on a copy: the caller's array stays as it was (it
  // moves the operands after the options in the copy).
  std::vector<char*> args(argv, argv + argc);
  // Stands in for the null pointer that ends argv. Only the pointers were copied, so optarg still
  // refers to the caller's text.
  args.push_back(nullptr);
  optind = 0;  // a fresh scan, also when called more than once
  opterr = 0;  // messages are ours
  for (;;) {
    const int c = getopt_long(argc, args.data(), kShortOptions, kLongOptions,
                              nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'C':
        if (*optarg == '\0') {
          if (options.error.empty()) {
            options.error = "the directory name is empty";
          }
          break;
        }
        // Each -C builds on the one before: -C a -C b gives "a/b", and -C a -C /b gives "/b".
        options.directory = RelativeTo(options.directory, optarg);
        break;
      case kWaitOption:
        options.wait = true;
        // Reset on each occurrence so that the last one counts: --wait=5 followed by --wait waits
        // without a limit. The value must be attached with '=', as the argument is optional; in
        // "--wait 5" the 5 is an operand.
        options.wait_seconds = -1;
        if (optarg != nullptr) {
          options.wait_seconds = WaitSeconds(optarg);
          // A bad number also gives -1, the value for no limit, so it is the error set here that
          // keeps the two apart.
          if (options.wait_seconds < 0 && options.error.empty()) {
            options.error = "option '--wait' takes a whole number of "
                            "seconds, not '" + std::string(optarg) + "'";
          }
        }
        break;
      case 'y':
        options.start_without_key = true;
        break;
      case 'n':
        check = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case kJsonOption:
        options.json = true;
        break;
      case ':':
        if (options.error.empty()) {
          options.error =
              "option '" + Spelling(args.data(), optind, optopt) +
              "' needs an argument";
        }
        break;
      default: {  // '?'
        if (!options.error.empty()) break;
        const std::string_view word =
            optind > 0 ? args[static_cast<std::size_t>(optind - 1)] : "";
        if (word.substr(0, 2) == "--") {
          options.error = "unrecognised option '" + std::string(word) + "'";
        } else {
          options.error = "unknown option '-" +
                          std::string(1, static_cast<char>(optopt)) + "'";
        }
        break;
      }
    }
  }
  // With the operands moved behind the options, optind is now the index of the first of them. In
  // "books -y" the operand is still found, and words after "--" land here even if they start with
  // a dash.
  for (int i = optind; i < argc; ++i) {
    const std::string operand = args[static_cast<std::size_t>(i)];
    if (operand.empty() && options.error.empty()) {
      options.error = "the directory name is empty";
    }
    options.operands.push_back(operand);
  }
  // Help and version are let through because they end the program before -v would matter. The two
  // conflicts tested next have no such exception: "-h -q -v" is an error.
  if (options.error.empty() && options.verbose && !check && !help &&
      !version) {
    options.error = "option '-v' goes with --check only";
  }
  if (options.error.empty() && options.verbose && options.quiet) {
    options.error = "options '-q' and '-v' do not go together";
  }
  if (options.error.empty() && options.json && options.quiet) {
    options.error = "options '--json' and '-q' do not go together";
  }
  // An error outranks everything, then help, version and check, so "-n -h" shows the help. With
  // none of them the action keeps the initial value it has in Options.
  if (!options.error.empty()) {
    options.action = Action::kUsageError;
  } else if (help) {
    options.action = Action::kHelp;
  } else if (version) {
    options.action = Action::kVersion;
  } else if (check) {
    options.action = Action::kCheck;
  }
  return options;
}

// Joins as text only; "." and ".." are kept as they are. With "books" or "books/" as the base,
// "2026" gives "books/2026". A directory starting with '/' replaces the base, and an empty one
// leaves it alone.
std::string RelativeTo(const std::string& base, const std::string& dir) {
  if (dir.empty()) return base;
  if (base.empty() || dir.front() == '/') return dir;
  return base.back() == '/' ? base + dir : base + "/" + dir;
}

// The result has at least one entry, "." when nothing was named. Operands are each taken relative
// to the -C directory, not to one another: -C /data a b gives "/data/a" and "/data/b". A directory
// named twice is listed twice.
std::vector<std::string> DataDirectories(const Options& options) {
  if (options.operands.empty()) {
    return {options.directory.empty() ? "." : options.directory};
  }
  std::vector<std::string> dirs;
  for (const std::string& operand : options.operands) {
    dirs.push_back(RelativeTo(options.directory, operand));
  }
  return dirs;
}

std::vector<OptionName> OptionNames() {
  std::vector<OptionName> names;
  for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
    // The long-only values 256 and 257 become '\0', meaning no letter. An optional argument counts
    // as taking one, so --wait is marked true like --directory.
    names.push_back({o->val < 128 ? static_cast<char>(o->val) : '\0',
                     o->name, o->has_arg != no_argument});
  }
  return names;
}

// The status numbers in the list come from the constants, but the 3 beside --wait and the 5 in the
// closing paragraph are typed into the text and have to be kept in step with them.
std::string HelpText() {
  const auto status = [](int code) { return std::to_string(code); };
  // An entry of the exit status list: the status in a column of its own,
  // a wider status on a line of its own; text's line ends start indented
  // lines.
  const auto entry = [](const std::string& key, std::string_view text) {
    const std::string indent(9, ' ');
    std::string line = "  " + key;
    // "  0" is 3 wide and gets 6 spaces to reach column 9; "  other" is 7 wide and gets 2. A key
    // that fills all 9 columns would touch its text, so it moves to a line of its own too.
    line += line.size() < indent.size()
                ? std::string(indent.size() - line.size(), ' ')
                : "\n" + indent;
    // The indentation follows each line end at once, so a text should not end with one; the last
    // line end is added on return.
    for (const char c : text) {
      line += c;
      if (c == '\n') line += indent;
    }
    return line + "\n";
  };
  std::string text =
      "Usage: acctsetup [OPTION]... [DIR]...\n"
      "Create the missing tables and indexes of the accounting package in "
      "its data\n"
      "directory, remove the records marked deleted and rebuild the "
      "indexes.\n"
      "Without options it works in the current directory, shows what it "
      "will do\n"
      "and waits for a key; Esc stops it with nothing touched. Given DIRs, "
      "it works\n"
      "on each in turn, after one key, each one's lines headed by its "
      "name.\n"
      "\n"
      "  -C, --directory=DIR  work on the data files in DIR; each -C is "
      "taken\n"
      "                       relative to the one before, the DIRs to the "
      "last\n"
      "  -y, --yes            start at once, without waiting for a key\n"
      "  -n, --check          change nothing; report for each file what a "
      "run would do\n"
      "  -v, --verbose        with --check: first the lines a run would "
      "show\n"
      "  -q, --quiet          only the lines of steps that change a file or "
      "fail, and\n"
      "                       one summary line per directory\n"
      "      --wait[=SECONDS] wait (at most SECONDS) for another acctsetup "
      "working in\n"
      "                       a directory instead of ending with status 3\n"
      "      --json           one JSON document on standard output for the "
      "run or\n"
      "                       check of each DIR instead of its lines\n"
      "  -h, --help           show this help and exit\n"
      "  -V, --version        show the version and exit\n"
      "\n"
      "Exit status:\n";
  text += entry(status(platform::kExitSuccess),
                "the run ended with every step succeeding, or after Esc; "
                "help and\n"
                "version; with --check: a run would change nothing and "
                "report no\n"
                "failure");
  text += entry(status(platform::kExitWouldChange),
                "with --check: a run would change something and every step "
                "would\n"
                "succeed");
  text += entry(status(platform::kExitUnusable),
                "nothing was done: a command line that cannot be used, or a "
                "data\n"
                "directory that cannot be entered; with --check: the check "
                "could\n"
                "not finish (its scratch files or memory ran short); with "
                "several DIRs,\n"
                "one of them, the others done");
  text += entry(status(platform::kExitBusy),
                "nothing was done: another acctsetup holds the directory "
                "(for a run\n"
                "or a check), also after --wait=SECONDS; with several DIRs, "
                "in one\n"
                "of them, the others done");
  text += entry(status(platform::kExitStepFailed),
                "the run: at least one step reported a failure (ERROR, or "
                "a\n"
                "\"Result = \" other than 0); with --check: a run would "
                "report one");
  text += entry(status(platform::kExitNoKey),
                "nothing was done: standard input ended before a key (-y "
                "starts\n"
                "without one)");
  std::vector<int> stopped;
  for (int s : platform::kEndingSignals) {
    stopped.push_back(platform::ExitStatusForSignal(s));
  }
  // Signal numbers differ between systems, so the statuses are computed and put in rising order
  // whatever the order of the signal list.
  std::sort(stopped.begin(), stopped.end());
  std::string stopped_statuses;
  for (int s : stopped) {
    if (!stopped_statuses.empty()) stopped_statuses += ", ";
    stopped_statuses += status(s);
  }
  // The joined numbers are wider than the column and stand on their own line. The signal names are
  // typed out here, so a change to kEndingSignals needs a matching change in this text.
  text += entry(stopped_statuses,
                "ended by a signal (128 + the signal's number): SIGHUP,\n"
                "SIGINT (Ctrl+C, also at the key wait), SIGQUIT, SIGUSR1, "
                "SIGUSR2,\n"
                "SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ sent by another "
                "process,\n"
                "SIGVTALRM or SIGPROF");
  text += entry("other",
                "a write to the screen failed; the status is the error's "
                "number");
  text +=
      "\n"
      "With several DIRs the status is the largest of theirs; a run whose "
      "input ends\n"
      "before its key (5) goes on to no further DIR.\n"
      "\n"
      "The manual page acctsetup(1) tells more.\n"
      "Report problems at: <" ACCTSETUP_BUG_REPORT_URL ">\n";
  return text;
}

std::string_view ProgramVersion() { return ACCTSETUP_VERSION; }

std::string VersionText() {
  return "acctsetup " ACCTSETUP_VERSION "\n"
         "Copyright (c) " ACCTSETUP_COPYRIGHT_YEARS
         " the acctsetup maintainers\n"
         "License: MIT <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute "
         "it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// The error comes without the program's name or a line end, as ParseOptions words it; both are
// added here.
std::string ShortUsage(std::string_view error) {
  std::string text = "acctsetup: ";
  text += error;
  text += "\nUsage: acctsetup [-C DIR]... [-y | -n [-v]] [--wait[=SECONDS]] "
          "[DIR]...\n"
          "       acctsetup -h | -V\n"
          "Try 'acctsetup --help' for more information.\n";
  return text;
}

}  // namespace app
