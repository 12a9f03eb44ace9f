// A fresh setup run ended by a signal at any of its flushes leaves the
// system table either absent (the next run creates it) or whole, with its
// company record: never a table without one, which no later run would fill.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "datafiles/catalogue.h"
#include "testing/fake_host.h"
#include "testing/files.h"
#include "testing/run_helpers.h"
#include "testing/table_files.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace datafiles {
namespace {

namespace fs = std::filesystem;
using testing_support::FaultKind;

// A host tall enough for a whole run; its env() counts the flushes.
class CountingHost : public testing_support::FakeHost {
 public:
  CountingHost() : FakeHost(80, 60) {}
};

void EmptyCurrentDirectory() {
  for (const auto& entry : fs::directory_iterator(".")) {
    fs::remove_all(entry.path());
  }
}

TEST(CompanyRecordTest, ASignalAtAnyFlushLeavesTheSystemTableAbsentOrWhole) {
  testing_support::TempDir dir(testing_support::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  const std::string system(kSystemFile);
  long flushes = 0;
  {
    CountingHost host;
    testing_support::RunSetup(host, testing_support::kLetterAKey);
    flushes = host.env().count(FaultKind::kSync);
  }
  const auto whole = testing_support::ReadTable(system);
  ASSERT_TRUE(whole.ok);
  ASSERT_EQ(whole.records.size(), 1u);
  ASSERT_GT(flushes, 2);

  int absent = 0;
  for (long nth = 1; nth <= flushes; ++nth) {
    SCOPED_TRACE(testing::Message() << "signal at flush " << nth << " of "
                                    << flushes);
    EmptyCurrentDirectory();
    const pid_t pid = fork();
    if (pid == 0) {
      CountingHost host;
      host.env().Arm(FaultKind::kSync, nth);
      host.env().OnFault([] { raise(SIGTERM); });
      testing_support::RunSetup(host, testing_support::kLetterAKey);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    if (!fs::exists(system)) {
      ++absent;
    } else {
      const auto left = testing_support::ReadTable(system);
      EXPECT_TRUE(left.ok);
      EXPECT_EQ(left.records, whole.records);
    }
    // The next run makes it whole where it is not there.
    testing_support::FakeHost host(80, 60);
    testing_support::RunSetup(host, testing_support::kLetterAKey);
    EXPECT_EQ(testing_support::ReadTable(system).records, whole.records);
  }
  // The first flushes come before the table has its name.
  EXPECT_GT(absent, 0);
}

}  // namespace
}  // namespace datafiles
