// Running a shell command from a test and collecting its standard output.

#ifndef ACCTSETUP_TESTING_RUN_COMMAND_H_
#define ACCTSETUP_TESTING_RUN_COMMAND_H_

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace testing_support {

struct CommandResult {
  // The command's exit code; -1 when it could not be started or did not
  // exit normally.
  int exit_code = -1;
  std::string output;

  bool ok() const { return exit_code == 0; }
};

// Runs `command` through /bin/sh and waits for it; its standard error goes
// where the test's goes unless the command redirects it.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  std::size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    result.output.append(chunk, count);
  }
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_RUN_COMMAND_H_
