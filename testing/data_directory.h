// Data directories as a run leaves them, populated for runs over real data
// (the records are FillMaintainedTables', in testing/populated_directory.h
// with the views of a directory: Take, LiveRecords, CopyDirectory).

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
#include "testing/utility_runner.h"

namespace testing_support {

namespace fs = std::filesystem;

// A directory as a run leaves it, then the six maintained tables refilled
// with `records` records each, one in eight marked deleted
// (FillMaintainedTables).
inline void Populate(const fs::path& dir, int records) {
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(dir))), 0);
  ASSERT_TRUE(FillMaintainedTables(dir, records));
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_DATA_DIRECTORY_H_
