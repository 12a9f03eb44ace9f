// What a run leaves of a file's metadata and where it works in place:
// owner, group, mode, ACL entries and extended attributes kept; a group
// member's run in a shared directory leaves the files to the other
// members; directories and names where a new file cannot take the name
// (sticky, append-only, a file mounted on the name, a directory that is
// not readable) give the lines and the files of a normal run and leave no
// temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tables/host_features.h"
#include "testing/data_directory.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The standard output of a run in dir, started through `wrapper` (such as
// setpriv and its options) when given.
std::string RunLines(const fs::path& dir, const std::string& wrapper = "") {
  return RunUtility({.cwd = dir,
                     .args = {"-y"},
                     .limit = std::chrono::minutes(10),
                     .output = Output::kPipe,
                     .wrapper = ShellWrapper(wrapper + " "),
                     .error = ErrorOutput::kNull})
      .out;
}

// Names in dir that are temporary names of a replacement.
std::vector<std::string> TemporaryFiles(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".$") != std::string::npos) found.push_back(name);
  }
  return found;
}

struct Metadata {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::string acl;         // getfacl's listing
  std::string attributes;  // getfattr's listing of user.* attributes
  bool operator==(const Metadata&) const = default;
};

Metadata MetadataOf(const fs::path& file) {
  Metadata m;
  struct stat st;
  if (stat(file.c_str(), &st) == 0) {
    m.owner = st.st_uid;
    m.group = st.st_gid;
    m.mode = st.st_mode & 07777;
  }
  m.acl = RunCommand("getfacl -cp " + Quoted(file) + " 2>&1").output;
  m.attributes = RunCommand("getfattr -d " + Quoted(file) + " 2>&1").output;
  return m;
}

ino_t InodeOf(const fs::path& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ReplacementRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set owners";
    ASSERT_TRUE(work_.ok());
    fs::permissions(work_.path(), fs::perms::all);
    pristine_ = work_.path() / "pristine";
    fs::create_directory(pristine_);
    Populate(pristine_, 400);
    const fs::path reference = work_.path() / "reference";
    CopyDirectory(pristine_, reference);
    expected_lines_ = RunLines(reference);
    ASSERT_NE(expected_lines_.find("Indexing File (LEGBYNUM.NDX) ... OK"),
              std::string::npos);
    expected_ = Take(reference);
  }

  // A fresh copy of the populated directory.
  fs::path Copy(const std::string& name) {
    const fs::path dir = work_.path() / name;
    CopyDirectory(pristine_, dir);
    return dir;
  }

  static void Hand(const fs::path& dir, const std::string& owner,
                   const std::string& mode) {
    ASSERT_TRUE(RunCommand("chown -R " + owner + " " + Quoted(dir) +
                           " && chmod " + mode + " " + Quoted(dir) + "/*")
                    .ok());
  }

  TempDir work_;
  fs::path pristine_;
  std::string expected_lines_;
  Snapshot expected_;
};

TEST_F(ReplacementRunTest, OwnerGroupModeAclEntriesAndAttributesAreKept) {
  if (!ACCTSETUP_HAVE_XATTRS) {
    GTEST_SKIP() << "this build copies no extended attributes or ACLs "
                    "(tables/host_features.h)";
  }
  const fs::path dir = Copy("kept");
  // A default ACL on the directory, which a new file would inherit and a
  // file without ACL entries must not gain.
  ASSERT_TRUE(RunCommand("setfacl -d -m u:4242:rwx " + Quoted(dir)).ok());
  const std::vector<std::string> marked = {"LEDGER.DBF", "LEGBYNUM.NDX",
                                           "BUDGET.DBF"};
  for (const std::string& name : marked) {
    const fs::path file = dir / name;
    ASSERT_TRUE(RunCommand("chown 1234:5678 " + Quoted(file) +
                           " && chmod 0640 " + Quoted(file) +
                           " && setfacl -m u:4321:rw,g:8765:r " + Quoted(file) +
                           " && setfattr -n user.books -v ledger " +
                           Quoted(file))
                    .ok());
  }
  const std::vector<std::string> plain = {"SUBACCTS.DBF", "SUBACCTS.NDX"};
  std::map<std::string, Metadata> before;
  std::map<std::string, ino_t> inodes;
  for (const auto& names : {marked, plain}) {
    for (const std::string& name : names) {
      before[name] = MetadataOf(dir / name);
      inodes[name] = InodeOf(dir / name);
    }
  }
  ASSERT_NE(before["LEDGER.DBF"].acl.find("user:4321:rw-"), std::string::npos);
  ASSERT_NE(before["LEDGER.DBF"].attributes.find("user.books"),
            std::string::npos);

  EXPECT_EQ(RunLines(dir), expected_lines_);
  for (const auto& [name, metadata] : before) {
    SCOPED_TRACE(name);
    // Each was replaced by a new file, which has what the old one had.
    EXPECT_NE(InodeOf(dir / name), inodes[name]);
    EXPECT_EQ(MetadataOf(dir / name), metadata);
  }
  EXPECT_TRUE(Take(dir) == expected_);
}

// A group member runs in a directory shared by the group, where every file
// belongs to another member.
class SharedDirectoryTest : public ReplacementRunTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(SharedDirectoryTest, TheOtherMemberCanStillWriteEveryFile) {
  const fs::path dir = Copy("shared");
  Hand(dir, "2001:3000", "0660");
  ASSERT_TRUE(RunCommand(std::string("chmod ") + GetParam() + " " +
                         Quoted(dir)).ok());
  EXPECT_EQ(RunLines(dir, "setpriv --reuid=2002 --regid=2002 --groups=3000"),
            expected_lines_);
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(MetadataOf(entry.path()).owner, 2001u);
    EXPECT_TRUE(RunCommand("setpriv --reuid=2001 --regid=2001 --groups=3000 "
                           "test -w " + Quoted(entry.path()))
                    .ok());
  }
  EXPECT_TRUE(Take(dir) == expected_);
}

INSTANTIATE_TEST_SUITE_P(Modes, SharedDirectoryTest,
                         ::testing::Values("0770", "2770"),
                         [](const auto& mode) {
                           return std::string("Mode") + mode.param;
                         });

TEST_F(ReplacementRunTest, ASymbolicLinkIsReplacedAtItsTargetAndStays) {
  const fs::path dir = Copy("linked");
  const fs::path elsewhere = work_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  for (const char* name : {"LEDGER.DBF", "LEGBYNUM.NDX"}) {
    fs::rename(dir / name, elsewhere / name);
    fs::create_symlink(fs::path("../elsewhere") / name, dir / name);
  }
  const ino_t before = InodeOf(elsewhere / "LEDGER.DBF");
  EXPECT_EQ(RunLines(dir), expected_lines_);
  for (const char* name : {"LEDGER.DBF", "LEGBYNUM.NDX"}) {
    EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
  }
  EXPECT_NE(InodeOf(elsewhere / "LEDGER.DBF"), before);
  EXPECT_TRUE(TemporaryFiles(dir).empty());
  EXPECT_TRUE(TemporaryFiles(elsewhere).empty());
  EXPECT_TRUE(Take(dir) == expected_);
}

// Where the new file cannot take the name, the run works in place.
enum class NoRename { kSticky, kAppendOnly, kMountedFile, kUnreadable };

class NoRenameTest : public ReplacementRunTest,
                     public ::testing::WithParamInterface<NoRename> {
 protected:
  void TearDown() override {
    if (!undo_.empty()) RunCommand(undo_ + " 2>/dev/null");
  }
  std::string undo_;
};

TEST_P(NoRenameTest, LinesAndFilesAreThoseOfANormalRunAndNoTemporaryIsLeft) {
  const fs::path dir = Copy("norename");
  std::string wrapper;
  std::string restore;  // what makes the directory readable again
  switch (GetParam()) {
    case NoRename::kSticky:
      // Another user's files, writable by all, in a sticky directory.
      Hand(dir, "2001:2001", "0666");
      ASSERT_TRUE(RunCommand("chown root:root " + Quoted(dir) +
                             " && chmod 1777 " + Quoted(dir)).ok());
      wrapper = "setpriv --reuid=2002 --regid=2002 --clear-groups";
      break;
    case NoRename::kAppendOnly:
      if (!ACCTSETUP_HAVE_INODE_FLAGS) {
        GTEST_SKIP() << "this build cannot see Linux's append-only flag "
                        "(tables/host_features.h)";
      }
      if (!RunCommand("chattr +a " + Quoted(dir) + " 2>/dev/null").ok()) {
        GTEST_SKIP() << "no append-only directories here";
      }
      undo_ = "chattr -a " + Quoted(dir);
      break;
    case NoRename::kMountedFile: {
      const fs::path outside = work_.path() / "LEDGER.DBF";
      fs::copy_file(dir / "LEDGER.DBF", outside);
      if (!RunCommand("mount --bind " + Quoted(outside) + " " +
                      Quoted(dir / "LEDGER.DBF") + " 2>/dev/null")
               .ok()) {
        GTEST_SKIP() << "cannot bind-mount here";
      }
      undo_ = "umount " + Quoted(dir / "LEDGER.DBF");
      break;
    }
    case NoRename::kUnreadable:
      if (!tables::kHoldsSearchOnlyDirectories) {
        GTEST_SKIP() << "this build cannot hold a directory it may not read "
                        "(no O_PATH, no O_SEARCH)";
      }
      // Write and search only, as a user who is not root.
      Hand(dir, "65534:65534", "0644");
      ASSERT_TRUE(RunCommand("chmod 0300 " + Quoted(dir)).ok());
      wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
      restore = "chmod 0700 " + Quoted(dir);
      break;
  }
  EXPECT_EQ(RunLines(dir, wrapper), expected_lines_);
  if (!restore.empty()) {
    ASSERT_TRUE(RunCommand(restore).ok());
  }
  EXPECT_TRUE(TemporaryFiles(dir).empty());
  EXPECT_TRUE(Take(dir) == expected_);
}

INSTANTIATE_TEST_SUITE_P(
    Places, NoRenameTest,
    ::testing::Values(NoRename::kSticky, NoRename::kAppendOnly,
                      NoRename::kMountedFile, NoRename::kUnreadable),
    [](const auto& place) {
      switch (place.param) {
        case NoRename::kSticky: return std::string("StickyDirectory");
        case NoRename::kAppendOnly: return std::string("AppendOnlyDirectory");
        case NoRename::kMountedFile: return std::string("MountedFile");
        case NoRename::kUnreadable: return std::string("WriteSearchOnly");
      }
      return std::string("Unknown");
    });

}  // namespace
}  // namespace testing_support
