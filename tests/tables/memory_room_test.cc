// The memory room the process's limits leave: cgroups read from a directory
// that mimics /proc and the cgroup mounts, and the resource limits of a
// child process that sets them.

#include "tables/memory_room.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tables/env.h"
#include "tables/host_features.h"
#include "testing/case_name.h"
#include "testing/sanitizers.h"
#include "testing/temp_dir.h"

namespace tables {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A 64-bit type, so that products such as 4000 * kMiB, which go past a 32-bit int, are computed
// whole.
constexpr std::uint64_t kMiB = 1 << 20;
constexpr const char* kNoStatm =
    "this build reads no /proc/self/statm (tables/host_features.h)";

// One mimicked machine. The first two texts become the files under /proc/self, `files` the limit
// and usage files, and `room` is the number of bytes CgroupMemoryRoom must return, or
// kNoMemoryLimit where no level sets a limit.
struct CgroupCase {
  std::string name;
  std::string mountinfo;  // of the mimicked /proc/self
  std::string cgroup;     // of the mimicked /proc/self
  // Files below the mimicked root, path -> contents.
  std::map<std::string, std::string> files;
  std::uint64_t room;
};

// The memory hierarchy sits between a cpu mount and a cgroup2 mount, so the reader has to pick the
// mount by its controller and not take the first or last cgroup line.
const char kV1Mounts[] =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup "
    "rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char kV1Self[] = "4:memory:/jobs/books\n1:cpu:/\n0::/\n";
// The optional field "shared:4" stands before the " - " here and is absent from the v1 lines, so
// the filesystem type can't be found by counting fields from the left.
const char kV2Mounts[] =
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
const char kV2Self[] = "0::/user.slice/books.scope\n";
const std::string kV1 = "/sys/fs/cgroup/memory";
const std::string kV2 = "/sys/fs/cgroup";

std::string Number(std::uint64_t n) { return std::to_string(n) + "\n"; }

// Room is the limit less the use, where inactive file pages don't count as use: the first case
// gives 200 - (150 - 100) = 150 MiB. Its stat file also holds a plain inactive_file of 1, which v1
// must pass over for total_inactive_file. Cases without a memory.stat subtract the whole use.
std::vector<CgroupCase> CgroupCases() {
  // The smallest room on the way up to the mount wins: 200 - 10 = 190 MiB in the group but 100 -
  // 70 = 30 in its parent gives 30. Use above the limit gives 0, not a wrapped unsigned
  // difference. With the mount's root at /jobs, the group /jobs/books is found at /books below the
  // mount point. A level whose limit is "max" is passed over, and mountinfo's \040 stands for the
  // space in the real directory name.
  return {
      {"V1LimitLessUseWithoutInactiveFilePages", kV1Mounts, kV1Self,
       {{kV1 + "/jobs/books/memory.limit_in_bytes", Number(200 * kMiB)},
        {kV1 + "/jobs/books/memory.usage_in_bytes", Number(150 * kMiB)},
        {kV1 + "/jobs/books/memory.stat",
         "cache 140\ninactive_file 1\ntotal_inactive_file " +
             Number(100 * kMiB)}},
       150 * kMiB},
      {"V1ParentWithLessRoomWins", kV1Mounts, kV1Self,
       {{kV1 + "/jobs/books/memory.limit_in_bytes", Number(200 * kMiB)},
        {kV1 + "/jobs/books/memory.usage_in_bytes", Number(10 * kMiB)},
        {kV1 + "/jobs/memory.limit_in_bytes", Number(100 * kMiB)},
        {kV1 + "/jobs/memory.usage_in_bytes", Number(70 * kMiB)},
        {kV1 + "/memory.limit_in_bytes", Number(9223372036854771712ull)},
        {kV1 + "/memory.usage_in_bytes", Number(4000 * kMiB)}},
       30 * kMiB},
      {"V1UseAboveTheLimitLeavesNone", kV1Mounts, kV1Self,
       {{kV1 + "/jobs/books/memory.limit_in_bytes", Number(200 * kMiB)},
        {kV1 + "/jobs/books/memory.usage_in_bytes", Number(201 * kMiB)}},
       0},
      {"V1MountedBelowItsRoot",
       "40 36 0:36 /jobs /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       kV1Self,
       {{kV1 + "/books/memory.limit_in_bytes", Number(64 * kMiB)},
        {kV1 + "/books/memory.usage_in_bytes", Number(4 * kMiB)}},
       60 * kMiB},
      {"V2MaxLessCurrentWithoutInactiveFilePages", kV2Mounts, kV2Self,
       {{kV2 + "/user.slice/books.scope/memory.max", Number(200 * kMiB)},
        {kV2 + "/user.slice/books.scope/memory.current", Number(120 * kMiB)},
        {kV2 + "/user.slice/books.scope/memory.stat",
         "anon 5\nactive_file 7\ninactive_file " + Number(20 * kMiB)},
        {kV2 + "/user.slice/memory.max", "max\n"},
        {kV2 + "/user.slice/memory.current", Number(900 * kMiB)}},
       100 * kMiB},
      {"V2WithoutAnyMaxSetsNoLimit", kV2Mounts, kV2Self,
       {{kV2 + "/user.slice/books.scope/memory.max", "max\n"},
        {kV2 + "/user.slice/books.scope/memory.current", Number(120 * kMiB)}},
       kNoMemoryLimit},
      {"MountPointWithASpace",
       "30 25 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n", kV2Self,
       {{"/sys/fs/my cgroup/user.slice/books.scope/memory.max",
         Number(50 * kMiB)},
        {"/sys/fs/my cgroup/user.slice/books.scope/memory.current",
         Number(10 * kMiB)}},
       40 * kMiB},
      {"NoMemoryHierarchyMounted",
       "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n",
       "1:cpu:/\n", {}, kNoMemoryLimit},
  };
}

class CgroupRoomTest : public testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupRoomTest, SmallestRoomOfEveryLevel) {
  const CgroupCase& c = GetParam();
  TempDir root;
  ASSERT_TRUE(root.ok());
  std::map<std::string, std::string> files = c.files;
  files["/proc/self/mountinfo"] = c.mountinfo;
  files["/proc/self/cgroup"] = c.cgroup;
  for (const auto& [path, contents] : files) {
    // Joined as strings because `path` is absolute: the path operator / would drop the temporary
    // root and name the machine's real /proc or /sys.
    const fs::path full = root.path().string() + path;
    fs::create_directories(full.parent_path());
    // The unnamed stream is closed at the end of this statement, so the contents are on file
    // before the reader runs.
    std::ofstream(full) << contents;
  }
  EXPECT_EQ(CgroupMemoryRoom(root.path().string()), c.room);
}

INSTANTIATE_TEST_SUITE_P(Cases, CgroupRoomTest,
                         testing::ValuesIn(CgroupCases()),
                         [](const testing::TestParamInfo<CgroupCase>& p) {
                           return testing_support::CaseName(p.index,
                                                            p.param.name);
                         });

// Pages of the process's address space and data segment now.
std::vector<std::uint64_t> StatmBytes() {
  std::ifstream in("/proc/self/statm");
  // Figures in the file's order, scaled from pages to bytes to be comparable with a resource
  // limit. If the file can't be read the list stays empty, and the caller's at() throws.
  std::vector<std::uint64_t> figures;
  std::uint64_t n;
  while (in >> n) figures.push_back(n * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  return figures;
}

// In a child that lowers `resource` to what it uses now plus 64 MiB, both
// ResourceLimitRoom and the Env's free memory are about 64 MiB.
void ExpectRoomWithinLimit(int resource, std::size_t statm_field) {
  if (testing_support::kUnderAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  }
  // The limit is set in a child because a lowered hard limit can't be raised again without
  // privilege and would bind the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A first reading settles the heap for the reader's buffers, so that
    // the figure taken next is what the process uses from then on.
    StatmBytes();
    const std::uint64_t used = StatmBytes().at(statm_field);
    struct rlimit limit;
    // Room is the limit less the use, so about 64 MiB remain whatever the process already holds.
    limit.rlim_cur = limit.rlim_max = used + 64 * kMiB;
    if (setrlimit(resource, &limit) != 0) _exit(10);
    const std::uint64_t room = ResourceLimitRoom();
    // The 4 MiB of slack below 64 allow for what the child takes between reading its use and this
    // call. The child reports through exit codes, since a failed expectation in it wouldn't reach
    // the parent's results, and _exit keeps it from running the parent's exit handlers.
    if (room > 64 * kMiB || room < 60 * kMiB) _exit(11);
    const std::uint64_t free_memory = DefaultEnv()->FreeMemory();
    if (free_memory > 64 * kMiB || free_memory < 60 * kMiB) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal, for instance an abort after an uncaught exception, fails here and
  // has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  // 10 means setrlimit was refused, 11 that ResourceLimitRoom was out of range, 12 that the Env's
  // free memory was.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ResourceLimitRoomTest, AddressSpaceLimitLessWhatIsUsed) {
  if (!ACCTSETUP_HAVE_STATM) GTEST_SKIP() << kNoStatm;
  // Field 0 of statm is the total program size, the figure RLIMIT_AS bounds.
  ExpectRoomWithinLimit(RLIMIT_AS, 0);
}

TEST(ResourceLimitRoomTest, DataLimitLessWhatIsUsed) {
  if (!ACCTSETUP_HAVE_STATM) GTEST_SKIP() << kNoStatm;
  // Field 5 counts data and stack pages together.
  ExpectRoomWithinLimit(RLIMIT_DATA, 5);
}

TEST(ResourceLimitRoomTest, NoLimitSetsNone) {
  struct rlimit as, data;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &as), 0);
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &data), 0);
  // Either soft limit, inherited from the shell or a container, would make the expected answer a
  // finite number.
  if (as.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY) {
    GTEST_SKIP() << "the tests run under a memory limit";
  }
  EXPECT_EQ(ResourceLimitRoom(), kNoMemoryLimit);
}

}  // namespace
}  // namespace tables
