#include "app/options.h"

#include <getopt.h>

#include <vector>

#ifndef ACCTSETUP_VERSION
#define ACCTSETUP_VERSION "0"
#endif

namespace app {

namespace {

constexpr char kShortOptions[] = "+:hVC:yn";

const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"directory", required_argument, nullptr, 'C'},
    {"yes", no_argument, nullptr, 'y'},
    {"check", no_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

// The option as the user typed it, for messages: "--name" for a long
// option, "-c" for a short one.
std::string Spelling(char* const* argv, int index, int short_option) {
  if (index > 0 && argv[index - 1] != nullptr) {
    std::string_view word = argv[index - 1];
    if (word.substr(0, 2) == "--") {
      return std::string(word.substr(0, word.find('=')));
    }
  }
  return std::string("-") + static_cast<char>(short_option);
}

}  // namespace

Options ParseOptions(int argc, char* const* argv) {
  Options options;
  bool help = false;
  bool version = false;
  bool check = false;
  // getopt_long works on a copy: the caller's array stays as it was. The
  // "+" stops the scan at the first operand, which is then refused.
  std::vector<char*> args(argv, argv + argc);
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
        options.directory = optarg;
        if (options.directory.empty() && options.error.empty()) {
          options.error = "the directory name is empty";
        }
        break;
      case 'y':
        options.start_without_key = true;
        break;
      case 'n':
        check = true;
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
  if (options.error.empty() && optind < argc) {
    options.error = "unexpected argument '" +
                    std::string(args[static_cast<std::size_t>(optind)]) + "'";
  }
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

std::string HelpText() {
  return "Usage: acctsetup [OPTION]...\n"
         "Create the missing tables and indexes of the accounting package in "
         "its data\n"
         "directory, remove the records marked deleted and rebuild the "
         "indexes.\n"
         "Without options it works in the current directory, shows what it "
         "will do\n"
         "and waits for a key; Esc stops it with nothing touched.\n"
         "\n"
         "  -C, --directory=DIR  work on the data files in DIR\n"
         "  -y, --yes            start at once, without waiting for a key\n"
         "  -n, --check          change nothing; report for each file what a "
         "run would do\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n"
         "\n"
         "Exit status: 0 when the run ended (whatever each step reported); "
         "with --check\n"
         "0 when a run would change nothing, 1 when it would change "
         "something, 2 when\n"
         "a file is damaged or unreadable. 2 also for a command line that "
         "cannot be\n"
         "used or a directory that cannot be worked in; 3 when another "
         "acctsetup is\n"
         "working in the directory.\n"
         "The manual page acctsetup(1) tells more.\n";
}

std::string VersionText() {
  return std::string("acctsetup ") + ACCTSETUP_VERSION + "\n";
}

std::string ShortUsage(std::string_view error) {
  std::string text = "acctsetup: ";
  text += error;
  text += "\nUsage: acctsetup [-C DIR] [-y | -n] | -h | -V\n"
          "Try 'acctsetup --help' for more information.\n";
  return text;
}

}  // namespace app
