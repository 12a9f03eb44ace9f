// Program entry of acctsetup.
//
// Ending signals end the program cleanly from its first step
// (platform/ending_signals.h). The command line is read first
// (app/options.h); help, version and a command line that cannot be used
// end the program before anything else.
// Then the program works on each data directory in turn (the one given
// with -C, the current directory without it, or the DIR operands); with
// more than one, a line naming the directory on standard output comes
// before its lines (for a check, as wide as its report at most). For
// each, it opens the directory once (platform/data_directory.h); every
// file is reached through that descriptor, and the current directory is never
// changed. It locks the directory, so that one run at a time works there:
// a run exclusively, a check shared with other checks. A directory held by
// another run is given kExitBusy and a line on standard error, with
// nothing done there, unless --wait was given: then a line on standard
// error says so and the program waits for the lock (at most the seconds
// given, after which the directory is busy as before); a directory that cannot be locked at all
// (it cannot be opened for reading, as one the user may write and search
// but not read, or its file system has no locks) is worked in without the
// lock, after a line on standard error that says so. From then on an
// ending signal removes the temporary files the run notes with the
// directory's Env. Then it either checks the directory (datafiles/check.h)
// or does the run, holding the lock to the end: the open-file limit is
// raised (RaiseHandleLimit registers the exit handler that puts it back at
// every end of the program), standard input and output are tied to the
// keyboard and the screen, the terminal host runs ConsoleInit, the shared
// state is filled, and the setup run does the rest. The key is asked in the
// first directory a run reaches; Esc or the end of the input there ends the
// program with no further directory touched. When standard output is not a
// terminal, a run with failed steps adds one line on standard error that
// names them.
// The program's status is the largest of the directories' statuses
// (platform/exit_status.h).
// With --json nothing but one JSON document (a list of them for several
// directories) goes to standard output, at the end (app/json_report.h): a
// run shows no screen, not its introduction either; without -y it still
// waits for its key, and standard error says so when the keyboard is a
// terminal. Messages go to standard error as without --json, and the line
// of failed steps is written whatever standard output is; a failed write of
// the document gives the error's number as the status.
//
// On Windows the entry is wmain: the command line arrives in UTF-16 and is
// made UTF-8, which the program works in throughout, so that a directory
// named in any language is found.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_report.h"
#include "app/json_writer.h"
#include "app/options.h"
#include "app/quiet_report.h"
#include "app/setup_run.h"
#include "console/host_files.h"
#include "console/muted_screen.h"
#include "console/resolving_env.h"
#include "console/terminal_host.h"
#include "datafiles/catalogue.h"
#include "datafiles/check.h"
#include "datafiles/check_lines.h"
#include "datafiles/dated_env.h"
#include "datafiles/engine.h"
#include "datafiles/late_close_env.h"
#include "datafiles/setup_context.h"
#include "platform/data_directory.h"
#include "platform/directory_lock.h"
#include "platform/ending_signals.h"
#include "platform/exit_status.h"
#include "platform/handle_limit.h"
#include "platform/write_all.h"
#if defined(_WIN32)
#include "tables/env_win32.h"
#endif

namespace {

// A message on standard output or error; a failed write is not reported.
void WriteAllTo(int fd, std::string_view text) {
  platform::WriteAll(fd, text);
}

// Opens dir as the data directory. On failure says why on standard error
// and gives null; nothing is created.
std::unique_ptr<platform::DataDirectory> OpenDataDirectory(
    const std::string& dir) {
  std::unique_ptr<platform::DataDirectory> data;
  const int error = platform::DataDirectory::Open(dir, &data);
  if (error == 0) return data;
  WriteAllTo(2, "acctsetup: " + dir + ": " + std::strerror(error) + "\n");
  return nullptr;
}

// The check's lines on standard output.
class StandardOutputLines final : public datafiles::CheckOutput {
 public:
  void Line(std::string_view text) override {
    std::string line(text);
    line += '\n';
    WriteAllTo(1, line);
  }
};

// Locks the data directory for the run or the check, waiting when the
// options say so. Gives kExitSuccess when the work may go on (with the lock,
// or without one after saying why), else the directory's status.
int LockDataDirectory(const app::Options& options, const std::string& shown,
                      const platform::DataDirectory& data,
                      platform::DirectoryLock& lock) {
  const bool check = options.action == app::Action::kCheck;
  const platform::LockMode mode =
      check ? platform::LockMode::kShared : platform::LockMode::kExclusive;
  platform::LockOutcome outcome = lock.TryLock(data.directory(), mode);
  if (outcome == platform::LockOutcome::kHeld && options.wait) {
    WriteAllTo(2, "acctsetup: " + shown +
                      ": another acctsetup is working in this directory; "
                      "waiting for it" +
                      (options.wait_seconds < 0
                           ? std::string()
                           : " (at most " +
                                 std::to_string(options.wait_seconds) +
                                 " s)") +
                      "\n");
    outcome = lock.WaitLock(data.directory(), mode,
                            options.wait_seconds < 0
                                ? -1
                                : options.wait_seconds * 1000LL);
  }
  switch (outcome) {
    case platform::LockOutcome::kLocked:
      break;
    case platform::LockOutcome::kHeld:
      WriteAllTo(2, "acctsetup: " + shown +
                        ": another acctsetup is working in this directory; "
                        "nothing was done\n");
      return platform::kExitBusy;
    case platform::LockOutcome::kUnavailable:
      WriteAllTo(2, "acctsetup: " + shown + ": cannot lock the directory (" +
                        std::strerror(lock.error()) + "); " +
                        (check ? "checking" : "working") +
                        " without the lock: another acctsetup could work "
                        "here at the same time\n");
      break;
  }
  return platform::kExitSuccess;
}

// The lines of -q on standard output.
void WriteQuietLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  WriteAllTo(1, text);
}

// The catalogue's files in the directory, for the summary of -q.
std::size_t CatalogueFilesIn(tables::Env* env) {
  std::size_t count = 0;
  for (std::string_view name : datafiles::FileNameTable) {
    if (console::CatalogueFileExists(env, name)) ++count;
  }
  return count;
}

// The run's state across the directories.
struct RunState {
  bool key_given = false;  // the key was asked and given (or -y)
  bool stop = false;       // Esc or no key: no further directory
};

// What the document of --json tells of one directory beside its status.
struct DirectoryReport {
  tables::CalendarDate date;    // the date the run or check used
  datafiles::Journal journal;   // the run's steps
  datafiles::CheckReport check; // the check's findings
};

// The run or the check in one directory; its status. With a json_report
// (for --json) it fills that and writes nothing to standard output.
int WorkIn(const app::Options& options, const std::string& shown,
           RunState& state, DirectoryReport* json_report) {
  // A directory that is not worked in is reported with today's date.
  if (json_report != nullptr) {
    json_report->date = tables::DefaultEnv()->Today();
  }
  // Never destroyed: the signal handler may reach it until the process
  // is gone. Kept in a list that lives as long, so that it stays reachable
  // (a leak checker sees it held, not lost) once this directory is done.
  static auto* const kept = new std::vector<platform::DataDirectory*>;
  platform::DataDirectory* const data = OpenDataDirectory(shown).release();
  if (data == nullptr) return platform::kExitUnusable;
  kept->push_back(data);
  platform::DirectoryLock lock;
  const int locked = LockDataDirectory(options, shown, *data, lock);
  if (locked != platform::kExitSuccess) return locked;
  // The files, their names matched without regard to case.
  console::ResolvingEnv files(data);
  platform::RemoveTemporaryFilesOf(data);
  if (options.action == app::Action::kCheck) {
    // No terminal is taken over: the report is plain lines.
    if (json_report != nullptr) {
      datafiles::DatedEnv dated(data);
      json_report->date = dated.Today();
      json_report->check = datafiles::CheckDataFiles(&dated, data);
      return json_report->check.exit_status;
    }
    if (options.quiet) {
      const datafiles::CheckReport report =
          datafiles::CheckDataFiles(data, data);
      if (report.incomplete) {
        WriteAllTo(1, app::QuietIncompleteLine(shown) + "\n");
      } else {
        WriteQuietLines(
            app::QuietLines(shown, report.journal, app::QuietMode::kCheck,
                            CatalogueFilesIn(&files)));
      }
      return report.exit_status;
    }
    StandardOutputLines out;
    // What the dry run writes goes to scratch files, made where the run's
    // own are (the data directory, or the system's temporary directory),
    // with no name anyone can see.
    return datafiles::RunCheck(data, out, options.verbose, data);
  }

  // With --json standard output is the document's alone.
  std::unique_ptr<console::Host> host = console::NewTerminalHost(
      &files, /*show_screen=*/json_report == nullptr);
  auto context = std::make_unique<datafiles::SetupContext>();
  datafiles::InitSetupContext(*context, *host, host->FileEnv());
  // With -q and --json the screen shows nothing; the short report or the
  // document follows the run.
  console::MutedScreen muted(*host);
  console::Screen& screen = options.quiet || json_report != nullptr
                                ? static_cast<console::Screen&>(muted)
                                : *host;
  if (!state.key_given) {
    switch (app::ShowIntroductionAndWait(screen, options.start_without_key)) {
      case app::Start::kGo:
        state.key_given = true;
        break;
      case app::Start::kEsc:
        state.stop = true;
        return platform::kExitSuccess;
      case app::Start::kNoKey:
        state.stop = true;
        return platform::kExitNoKey;
    }
  }
  // From the key on, one date for every header the run writes.
  datafiles::DatedEnv dated(host->FileEnv());
  if (json_report != nullptr) json_report->date = dated.Today();
  // A packed table's old file is let go of beside the work that follows.
  datafiles::LateCloseEnv closing(&dated);
  const int status = datafiles::RunEngine(*context, screen, &closing);
  host.reset();  // its held notes go out first
  if (json_report != nullptr) json_report->journal = context->Journal;
  if (options.quiet) {
    WriteQuietLines(
        app::QuietLines(shown, context->Journal, app::QuietMode::kRun,
                            CatalogueFilesIn(&files)));
  }
  if (app::AnyStepFailed(context->Journal) &&
      (json_report != nullptr || isatty(1) != 1)) {
    WriteAllTo(2, app::FailedStepsLine(shown, context->Journal) + "\n");
  }
  return status;
}

int RunProgram(int argc, char** argv) {
  // From the start, an ending signal ends the program with 128 + its
  // number and no core file; the terminal host adds the terminal's
  // restore sequence.
  platform::EndCleanlyOnSignals("", -1);
  const app::Options options = app::ParseOptions(argc, argv);
  switch (options.action) {
    case app::Action::kUsageError:
      WriteAllTo(2, app::ShortUsage(options.error));
      return platform::kExitUnusable;
    case app::Action::kHelp:
      WriteAllTo(1, app::HelpText());
      return platform::kExitSuccess;
    case app::Action::kVersion:
      WriteAllTo(1, app::VersionText());
      return platform::kExitSuccess;
    case app::Action::kCheck:
    case app::Action::kRun:
      break;
  }
  if (options.action == app::Action::kRun) {
    platform::RaiseHandleLimit();
    // On this host standard input and output already are the keyboard and
    // the screen; the terminal host takes them over as they are. A screen
    // write into a pipe nobody reads must fail with its error number, which
    // ends the program with that code, rather than kill it with a signal.
    platform::FailWritesToBrokenPipes();
  }
  const std::vector<std::string> dirs = app::DataDirectories(options);
  RunState state;
  int status = platform::kExitSuccess;
  app::JsonWriter json;
  if (options.json && dirs.size() > 1) json.BeginArray();
  for (const std::string& dir : dirs) {
    // With -q each directory's summary line names it instead, with --json
    // its document; the check's heading fits its report's width.
    if (dirs.size() > 1 && !options.quiet && !options.json) {
      WriteAllTo(1, (options.action == app::Action::kCheck
                         ? datafiles::DirectoryHeading(dir)
                         : dir + ":") +
                        "\n");
    }
    DirectoryReport report;
    const int dir_status =
        WorkIn(options, dir, state, options.json ? &report : nullptr);
    status = std::max(status, dir_status);
    if (options.json) {
      const app::DocumentHead head{app::ProgramVersion(), dir, report.date,
                                   dir_status};
      if (options.action == app::Action::kCheck) {
        app::WriteCheckDocument(json, head, report.check);
      } else {
        app::WriteRunDocument(json, head, report.journal);
      }
    }
    if (state.stop) break;
  }
  if (options.json) {
    if (dirs.size() > 1) json.EndArray();
    // The document is the output: a write that fails ends the program with
    // the error's number, as a failed screen write does.
    const int error = platform::WriteAll(1, json.text() + "\n");
    if (error != 0) return error;
  }
  return status;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    words.push_back(tables::Utf8FromWide(wide_argv[i]));
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return RunProgram(argc, argv.data());
}
#else
int main(int argc, char** argv) { return RunProgram(argc, argv); }
#endif
