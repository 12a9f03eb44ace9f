// Data directories as a run leaves them, populated for runs over real data
// (the records are FillMaintainedTables', in testing/populated_directory.h
// with the views of a directory: Take, LiveRecords, CopyDirectory), and
// runs of the utility started in the background.

#ifndef ACCTSETUP_TESTING_DATA_DIRECTORY_H_
#define ACCTSETUP_TESTING_DATA_DIRECTORY_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/populated_directory.h"

namespace testing_support {

namespace fs = std::filesystem;

// Starts the utility in dir with -y, its output thrown away; `wrapper`
// (a program and its arguments, such as setpriv's) runs it when given.
inline pid_t StartRun(const fs::path& dir,
                      const std::vector<std::string>& wrapper = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<std::string> words = wrapper;
    words.push_back(ACCTSETUP_BINARY);
    words.push_back("-y");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A directory as a run leaves it, then the six maintained tables refilled
// with `records` records each, one in eight marked deleted
// (FillMaintainedTables).
inline void Populate(const fs::path& dir, int records) {
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(dir))), 0);
  ASSERT_TRUE(FillMaintainedTables(dir, records));
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_DATA_DIRECTORY_H_
