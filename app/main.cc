// Program entry of acctsetup.
//
// Ending signals end the program cleanly from its first step
// (platform/ending_signals.h). The command line is read first
// (app/options.h); help, version and a command line that cannot be used
// end the program before anything else.
// Then the program opens the data directory given with -C (the current
// directory without it) once (platform/data_directory.h); every file is
// reached through that descriptor, and the current directory is never
// changed. It locks the directory, so that one run at a time works there:
// a run exclusively, a check shared with other checks. A directory held by
// another run ends the program with kExitBusy and a line on standard error,
// before anything else is done; a directory that cannot be locked at all
// (it cannot be opened for reading, as one the user may write and search
// but not read, or its file system has no locks) is worked in without the
// lock, after a line on standard error that says so. From then on an
// ending signal removes the temporary files the run notes with the
// directory's Env. Then it either checks the directory (datafiles/check.h)
// or does the run, holding the lock to the end: the open-file limit is
// raised (RaiseHandleLimit registers the exit handler that puts it back at
// every end of the program), standard input and output are tied to the
// keyboard and the screen, the terminal host runs ConsoleInit, the shared
// state is filled, and the setup run does the rest.
// Every way out ends with a status of platform/exit_status.h.
// On Windows the entry is wmain: the command line arrives in UTF-16 and is
// made UTF-8, which the program works in throughout, so that a directory
// named in any language is found.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/setup_run.h"
#include "console/host_files.h"
#include "console/resolving_env.h"
#include "console/terminal_host.h"
#include "datafiles/check.h"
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
  const std::string shown = options.directory.empty() ? "." : options.directory;
  // Never destroyed: the signal handler may reach it until the process
  // is gone.
  platform::DataDirectory* const data = OpenDataDirectory(shown).release();
  if (data == nullptr) return platform::kExitUnusable;
  const bool check = options.action == app::Action::kCheck;
  platform::DirectoryLock lock;
  switch (lock.TryLock(data->directory(),
                       check ? platform::LockMode::kShared
                             : platform::LockMode::kExclusive)) {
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
  // The files, their names matched without regard to case.
  console::ResolvingEnv files(data);
  platform::RemoveTemporaryFilesOf(data);
  if (check) {
    // No terminal is taken over: the report is plain lines.
    StandardOutputLines out;
    // What the dry run writes goes to scratch files, made where the run's
    // own are (the data directory, or the system's temporary directory),
    // with no name anyone can see.
    return datafiles::RunCheck(&files, out, options.verbose, data);
  }

  platform::RaiseHandleLimit();

  // On this host standard input and output already are the keyboard and
  // the screen; the terminal host takes them over as they are. A screen
  // write into a pipe nobody reads must fail with its error number, which
  // ends the program with that code, rather than kill it with a signal.
  platform::FailWritesToBrokenPipes();
  std::unique_ptr<console::Host> host = console::NewTerminalHost(&files);
  auto context = std::make_unique<datafiles::SetupContext>();
  datafiles::InitSetupContext(*context, *host, host->FileEnv());
  return app::SetupRun(*context, *host, options.start_without_key);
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
