// FIFOs and sockets under the catalogue's names and under temporary names:
// a run and a check end within seconds (nothing opens them in a way that
// waits), the run reports an error on the steps of such a file and does
// every other file's work as usual, the check says it is not a plain file,
// and the special file is left as it stands.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "platform/exit_status.h"
#include "tables/file_replace.h"
#include "testing/case_name.h"
#include "testing/data_directory.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

enum class Kind { kFifo, kSocket };

struct SpecialCase {
  std::string name;  // where the special file stands
  Kind kind;
};

std::vector<SpecialCase> Cases() {
  std::vector<SpecialCase> cases;
  for (std::string_view name : datafiles::FileNameTable) {
    cases.push_back({std::string(name), Kind::kFifo});
  }
  cases.push_back({"LEDGER.DBF", Kind::kSocket});
  cases.push_back({"LEGBYNUM.NDX", Kind::kSocket});
  cases.push_back({tables::TemporaryNameFor("LEDGER.DBF"), Kind::kFifo});
  cases.push_back({tables::TemporaryNameFor("LEGBYNUM.NDX"), Kind::kFifo});
  return cases;
}

// Puts a special file of the kind at path; false when it cannot be made.
bool MakeSpecial(const fs::path& path, Kind kind) {
  fs::remove(path);
  if (kind == Kind::kFifo) return mkfifo(path.c_str(), 0644) == 0;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  const bool bound =
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

bool IsSpecial(const fs::path& path, Kind kind) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return kind == Kind::kFifo ? S_ISFIFO(st.st_mode) : S_ISSOCK(st.st_mode);
}

// The index of a maintained table: a special file under the table's name
// stops its rebuild too.
std::string IndexOf(const std::string& table) {
  for (const datafiles::MaintenanceRow& row : datafiles::MaintenanceList) {
    if (row.table_file == table) return std::string(row.index_file);
  }
  return "";
}

bool IsCatalogueName(const std::string& name) {
  for (std::string_view n : datafiles::FileNameTable) {
    if (n == name) return true;
  }
  return false;
}

class SpecialFileTest : public ::testing::TestWithParam<SpecialCase> {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new TempDir;
    Populate(pristine_->path(), 200);
    reference_ = new TempDir;
    CopyDirectory(pristine_->path(), reference_->path());
    ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(reference_->path()))), 0);
  }
  static void TearDownTestSuite() {
    delete pristine_;
    delete reference_;
  }

  static TempDir* pristine_;
  static TempDir* reference_;
};

TempDir* SpecialFileTest::pristine_ = nullptr;
TempDir* SpecialFileTest::reference_ = nullptr;

TEST_P(SpecialFileTest, RunAndCheckEndAtOnceAndLeaveItAlone) {
  const SpecialCase& c = GetParam();
  TempDir work;
  const fs::path dir = work.path() / "books";
  CopyDirectory(pristine_->path(), dir);
  ASSERT_TRUE(MakeSpecial(dir / c.name, c.kind));
  const bool catalogue = IsCatalogueName(c.name);

  UtilityCall check;
  check.cwd = dir;
  check.args = {"--check"};
  check.limit = std::chrono::seconds(10);
  const UtilityRun checked = RunUtility(check);
  ASSERT_FALSE(checked.timed_out);
  std::string line_found;
  for (const std::string& line : SplitLines(checked.out)) {
    if (line.rfind(c.name + " ", 0) == 0) line_found = line;
  }
  EXPECT_FALSE(line_found.empty()) << checked.out;

  UtilityCall run;
  run.cwd = dir;
  run.args = {"-y"};
  run.limit = std::chrono::seconds(10);
  const UtilityRun ran = RunUtility(run);
  ASSERT_FALSE(ran.timed_out);
  EXPECT_TRUE(IsSpecial(dir / c.name, c.kind));
  // Every step of the special file fails; the other files end as without
  // it, but for the index of a table that is a special file.
  const std::string partner = catalogue ? IndexOf(c.name) : "";
  int failed_steps = 0;
  for (const std::string& line : SplitLines(ran.out)) {
    if (line.find("(" + c.name + ")") != std::string::npos) {
      EXPECT_NE(line.find("... ERROR"), std::string::npos) << line;
      ++failed_steps;
    }
  }
  // The failure status exactly when a step on the special file failed: a
  // table the run neither creates nor maintains (the system and posting
  // tables) has no step.
  EXPECT_EQ(ran.exit_code, failed_steps > 0 ? platform::kExitStepFailed
                                            : platform::kExitSuccess)
      << ran.out;
  // The check foretold it: the failure status and the steps' errors on the
  // file's line when a step fails; else the file is left alone, and the
  // rest of the directory (records marked deleted) changes.
  if (failed_steps > 0) {
    EXPECT_EQ(checked.exit_code, platform::kExitStepFailed) << checked.out;
    EXPECT_NE(line_found.find("a run reports an error"), std::string::npos)
        << line_found;
  } else {
    EXPECT_EQ(checked.exit_code, platform::kExitWouldChange) << checked.out;
    EXPECT_NE(line_found.find("not a plain file: a run leaves it alone"),
              std::string::npos)
        << line_found;
  }
  for (const auto& entry : fs::directory_iterator(reference_->path())) {
    const std::string name = entry.path().filename().string();
    if (name == c.name || name == partner) continue;
    EXPECT_EQ(ReadFileBytes((dir / name).string()),
              ReadFileBytes(entry.path().string()))
        << name;
  }
  if (!partner.empty()) {
    EXPECT_EQ(ReadFileBytes((dir / partner).string()),
              ReadFileBytes((pristine_->path() / partner).string()))
        << partner << " is left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SpecialFileTest, testing::ValuesIn(Cases()),
    [](const testing::TestParamInfo<SpecialCase>& p) {
      return CaseName(p.index, (p.param.kind == Kind::kFifo ? "Fifo" : "Socket") +
                                   p.param.name);
    });

}  // namespace
}  // namespace testing_support
