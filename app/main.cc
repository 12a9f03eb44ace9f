// Program entry of acctsetup.
//
// Ending signals end the program cleanly from its first step
// (console/ending_signals.h). The command line is read first
// (app/options.h); help, version and a command line that cannot be used
// end the program before anything else.
// Then the program moves to the data directory given with -C and locks it,
// so that one run at a time works there: a run exclusively, a check shared
// with other checks. A directory held by another run ends the program with
// kExitBusy and a line on standard error, before anything else is done;
// a directory that cannot be locked at all (it cannot be opened for
// reading, as one the user may write and search but not read, or its file
// system has no locks) is worked in without the lock, after a line on
// standard error that says so. Then it either checks the directory
// (datafiles/check.h) or
// does the run, holding the lock to the end: the open-file limit is
// raised (RaiseHandleLimit registers the exit handler that puts it back at
// every end of the program), standard input and output are tied to the
// keyboard and the screen, the terminal host runs ConsoleInit, the shared
// state is filled, and the setup run does the rest.
// Every way out ends with a status of console/exit_status.h.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/options.h"
#include "app/setup_run.h"
#include "console/directory_lock.h"
#include "console/ending_signals.h"
#include "console/exit_status.h"
#include "console/handle_limit.h"
#include "console/host_files.h"
#include "console/terminal_host.h"
#include "console/write_all.h"
#include "datafiles/check.h"
#include "datafiles/setup_context.h"

namespace {

// A message on standard output or error; a failed write is not reported.
void WriteAllTo(int fd, std::string_view text) { console::WriteAll(fd, text); }

// Makes dir the current directory. On failure says why on standard error
// and gives false; nothing is created.
bool EnterDirectory(const std::string& dir) {
  struct stat st = {};
  int error = 0;
  if (stat(dir.c_str(), &st) != 0) {
    error = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
  } else if (chdir(dir.c_str()) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  WriteAllTo(2, "acctsetup: " + dir + ": " + std::strerror(error) + "\n");
  return false;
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

}  // namespace

int main(int argc, char** argv) {
  // From the start, an ending signal ends the program with 128 + its
  // number and no core file; the terminal host adds the terminal's
  // restore sequence.
  console::EndCleanlyOnSignals("", -1);
  const app::Options options = app::ParseOptions(argc, argv);
  switch (options.action) {
    case app::Action::kUsageError:
      WriteAllTo(2, app::ShortUsage(options.error));
      return console::kExitUnusable;
    case app::Action::kHelp:
      WriteAllTo(1, app::HelpText());
      return console::kExitSuccess;
    case app::Action::kVersion:
      WriteAllTo(1, app::VersionText());
      return console::kExitSuccess;
    case app::Action::kCheck:
    case app::Action::kRun:
      break;
  }
  if (!options.directory.empty() && !EnterDirectory(options.directory)) {
    return console::kExitUnusable;
  }
  const bool check = options.action == app::Action::kCheck;
  const std::string shown = options.directory.empty() ? "." : options.directory;
  console::DirectoryLock lock;
  switch (lock.TryLock(".", check ? console::LockMode::kShared
                                  : console::LockMode::kExclusive)) {
    case console::LockOutcome::kLocked:
      break;
    case console::LockOutcome::kHeld:
      WriteAllTo(2, "acctsetup: " + shown +
                        ": another acctsetup is working in this directory; "
                        "nothing was done\n");
      return console::kExitBusy;
    case console::LockOutcome::kUnavailable:
      WriteAllTo(2, "acctsetup: " + shown + ": cannot lock the directory (" +
                        std::strerror(lock.error()) + "); " +
                        (check ? "checking" : "working") +
                        " without the lock: another acctsetup could work "
                        "here at the same time\n");
      break;
  }
  if (check) {
    // No terminal is taken over: the report is plain lines.
    StandardOutputLines out;
    return datafiles::RunCheck(console::HostEnv(), out, options.verbose);
  }

  console::RaiseHandleLimit();

  // On this host standard input and output already are the keyboard and
  // the screen; the terminal host takes them over as they are. A screen
  // write into a pipe nobody reads must fail with its error number, which
  // ends the program with that code, rather than kill it with a signal.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<console::Host> host = console::NewTerminalHost();
  auto context = std::make_unique<datafiles::SetupContext>();
  datafiles::InitSetupContext(*context, *host, host->FileEnv());
  return app::SetupRun(*context, *host, options.start_without_key);
}
