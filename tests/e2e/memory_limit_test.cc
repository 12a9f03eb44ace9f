// Runs over a large ledger within the process's memory limits: in a small
// memory cgroup and under an address-space limit, every line is the line of
// a run without a limit and every file ends byte for byte as it does.
//
// The ledger holds 10,000,000 records; ACCTSETUP_LARGE_LEDGER_RECORDS sets
// another count, and sanitizer builds take 1,000,000 unless it is set. The
// address-space case is skipped under the address sanitizer, whose shadow
// memory needs the address space.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tables/host_features.h"
#include "testing/case_name.h"
#include "testing/data_directory.h"
#include "testing/files.h"
#include "testing/run_command.h"
#include "testing/sanitizers.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

std::uint32_t LedgerRecords() {
  if (const char* text = std::getenv("ACCTSETUP_LARGE_LEDGER_RECORDS")) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return kUnderAddressSanitizer ? 1000000 : 10000000;
}

// Replaces the ledger of a directory a run made with `records` records of
// its layout, one in eight marked deleted, account numbers at random.
void WriteLargeLedger(const fs::path& dir, std::uint32_t records) {
  const Bytes empty = ReadFileBytes((dir / "LEDGER.DBF").string());
  ASSERT_GE(empty.size(), 32u);
  const std::size_t header = empty[8] | (std::size_t{empty[9]} << 8);
  const std::size_t length = empty[10] | (std::size_t{empty[11]} << 8);
  ASSERT_EQ(length, 65u);  // the record below
  Bytes head(empty.begin(), empty.begin() + static_cast<std::ptrdiff_t>(header));
  for (int i = 0; i < 4; ++i) {
    head[4 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(records >> (8 * i));
  }
  std::ofstream out(dir / "LEDGER.DBF", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()),
            static_cast<std::streamsize>(head.size()));
  std::mt19937 rng(11);
  std::string chunk;
  for (std::uint32_t i = 0; i < records; ++i) {
    char account[8];
    std::snprintf(account, sizeof account, "%06u",
                  static_cast<unsigned>(rng() % 1000000));
    chunk += i % 8 == 0 ? '*' : ' ';
    chunk += account;
    chunk += "REF001UNI001XDESCRIPTION OF ENTRY    1234.56BANK0119870605";
    if (chunk.size() >= (1 << 20) || i + 1 == records) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.put('\x1a');
  ASSERT_TRUE(out.good());
}

// True when both directories hold the same names with the same bytes.
bool SameFiles(const fs::path& a, const fs::path& b) {
  std::vector<std::string> names_a, names_b;
  for (const auto& e : fs::directory_iterator(a)) names_a.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(b)) names_b.push_back(e.path().filename());
  std::sort(names_a.begin(), names_a.end());
  std::sort(names_b.begin(), names_b.end());
  if (names_a != names_b) return false;
  for (const std::string& name : names_a) {
    if (!RunCommand("cmp -s '" + (a / name).string() + "' '" +
                    (b / name).string() + "'")
             .ok()) {
      ADD_FAILURE() << name << " differs";
      return false;
    }
  }
  return true;
}

// The memory cgroup (v1) of this process, where a child can be made.
std::string OwnMemoryCgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (line.substr(first + 1, second - first - 1) == "memory") {
      return "/sys/fs/cgroup/memory" + line.substr(second + 1);
    }
  }
  return "";
}

struct LimitCase {
  std::string name;
  // Makes the limit; the command prefix that runs the program under it, or
  // "" when the host cannot set it (the case is skipped).
  std::string (*make)(const fs::path& work);
};

// A child of the process's memory cgroup (v1) or, on a host with cgroup v2
// only, of the v2 root where the memory controller is enabled for its
// children, limited to 200 MB.
std::string InMemoryCgroup(const fs::path& work) {
  const std::string name = "/acctsetup-test-" + work.filename().string();
  const std::string own = OwnMemoryCgroup();
  const std::string v2 = "/sys/fs/cgroup";
  std::string child;
  std::string limit_file;
  if (!own.empty() && access((own + "/cgroup.procs").c_str(), W_OK) == 0) {
    child = own + name;
    limit_file = "/memory.limit_in_bytes";
  } else if (access((v2 + "/cgroup.subtree_control").c_str(), W_OK) == 0) {
    std::ifstream enabled(v2 + "/cgroup.subtree_control");
    std::string controller;
    while (enabled >> controller && controller != "memory") {
    }
    if (controller != "memory") return "";
    child = v2 + name;
    limit_file = "/memory.max";
  } else {
    return "";
  }
  std::error_code error;
  if (!fs::create_directory(child, error)) return "";
  std::ofstream(work / "cgroup") << child;
  std::ofstream limit(child + limit_file);
  limit << 200000000 << std::flush;
  if (!limit) return "";
  return "echo $$ > '" + child + "/cgroup.procs' && exec ";
}

std::string UnderAddressSpaceLimit(const fs::path&) {
  if (kUnderAddressSanitizer) return "";
  return "exec prlimit --as=150000000 ";
}

class MemoryLimitTest : public ::testing::TestWithParam<LimitCase> {
 protected:
  void TearDown() override {
    std::ifstream in(work_.path() / "cgroup");
    std::string cgroup;
    if (std::getline(in, cgroup)) rmdir(cgroup.c_str());
  }

  // The run's lines, from `prefix` + the program.
  std::string RunIn(const fs::path& dir, const std::string& prefix) {
    const UtilityRun r = RunUtility({.cwd = dir,
                                     .args = {"-y"},
                                     .limit = std::chrono::minutes(10),
                                     .wrapper = ShellWrapper(prefix)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  TempDir work_;
};

TEST_P(MemoryLimitTest, LargeLedgerGivesTheLinesAndFilesOfARunWithoutLimit) {
  ASSERT_TRUE(work_.ok());
  if (!ACCTSETUP_HAVE_MEMORY_CGROUPS && GetParam().name == "MemoryCgroupOf200MB") {
    GTEST_SKIP() << "this build reads no memory cgroups "
                    "(tables/host_features.h)";
  }
  const std::string prefix = GetParam().make(work_.path());
  if (prefix.empty()) GTEST_SKIP() << "the host cannot set this limit";
  const fs::path limited = work_.path() / "limited";
  const fs::path free = work_.path() / "free";
  fs::create_directory(limited);
  ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(limited))), 0);
  WriteLargeLedger(limited, LedgerRecords());
  if (HasFatalFailure()) return;
  CopyDirectory(limited, free);
  const std::string expected = RunIn(free, "");
  ASSERT_NE(expected.find("Indexing File (LEGBYNUM.NDX) ... OK"),
            std::string::npos);
  EXPECT_EQ(RunIn(limited, prefix), expected);
  EXPECT_TRUE(SameFiles(limited, free));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MemoryLimitTest,
    testing::Values(LimitCase{"MemoryCgroupOf200MB", InMemoryCgroup},
                    LimitCase{"AddressSpaceOf150MB", UnderAddressSpaceLimit}),
    [](const testing::TestParamInfo<LimitCase>& p) {
      return CaseName(p.index, p.param.name);
    });

}  // namespace
}  // namespace testing_support
