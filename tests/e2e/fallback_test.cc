// Where no new file can be made beside a table or index (a directory the
// user cannot write), the run does the same work in place, with the same
// bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/data_directory.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

const std::vector<std::string> kAsNobody = {
    "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

TEST(FallbackTest, ADirectoryThatCannotBeWrittenIsMaintainedInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the files over";
  TempDir work;
  ASSERT_TRUE(work.ok());
  const fs::path pristine = work.path() / "pristine";
  fs::create_directory(pristine);
  Populate(pristine, 3000);
  const fs::path reference = work.path() / "reference";
  CopyDirectory(pristine, reference);
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(reference))), 0);

  const fs::path locked = work.path() / "locked";
  CopyDirectory(pristine, locked);
  // The files belong to the user and can be written; the directory cannot.
  fs::permissions(work.path(), fs::perms::owner_all | fs::perms::others_exec,
                  fs::perm_options::add);
  for (const auto& entry : fs::directory_iterator(locked)) {
    ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  struct stat before;
  ASSERT_EQ(stat((locked / "LEDGER.DBF").c_str(), &before), 0);
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(locked, kAsNobody))), 0);
  // The same file was worked on, not a new one put in its place.
  struct stat after;
  ASSERT_EQ(stat((locked / "LEDGER.DBF").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_TRUE(Take(locked) == Take(reference));
}

}  // namespace
}  // namespace testing_support
