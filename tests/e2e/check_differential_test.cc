// The check against the run it foretells, over seeded random directories.
//
// Each case starts from a directory as a run leaves it, with records in
// every maintained table, and does one to three kinds of damage to it,
// drawn from what the run's own tests know: a table without its key field,
// index headers that are short, garble their expression or name an unknown
// field, refilled tables (records marked deleted, indexes that no longer
// match), leftover temporary files, a pack in place stopped half way,
// links that point nowhere, a directory or a FIFO under a table's or an
// index's name, a missing file, a count beyond the file. In one case of
// four the files belong to root and the directory may not be written:
// check and run are then made by another user. Then `--check -v` and
// `-y` run on the same directory, the same day; the check's step lines
// must be the run's, its status must be the run's failure status or say
// whether any byte of the directory changed, and a check after a run whose
// steps all succeeded must find nothing left to do.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/catalogue.h"
#include "platform/exit_status.h"
#include "tables/file_replace.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/populated_directory.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

// Every entry of a directory: its kind ('f' plain file, 'd' directory,
// 'l' link, 'p' FIFO, 'o' other) and its bytes (a link's target).
using Listing = std::map<std::string, std::pair<char, std::string>>;

Listing List(const fs::path& dir) {
  Listing entries;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st = {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    char kind = 'o';
    std::string bytes;
    if (S_ISREG(st.st_mode)) {
      kind = 'f';
      bytes = AsText(ReadFileBytes(e.path().string()));
    } else if (S_ISDIR(st.st_mode)) {
      kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      kind = 'l';
      bytes = fs::read_symlink(e.path()).string();
    } else if (S_ISFIFO(st.st_mode)) {
      kind = 'p';
    }
    entries[e.path().filename().string()] = {kind, bytes};
  }
  return entries;
}

// The lines of a run's screen that complete a step.
Lines StepLines(const std::string& out) {
  static const std::regex step(R"(( \.\.\. (OK|ERROR)|Result = -?[0-9]+)$)");
  Lines steps;
  for (std::string line : SplitLines(out)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_search(line, step)) steps.push_back(line);
  }
  return steps;
}

bool CanDropPrivileges() {
  return getuid() == 0 &&
         RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true "
                    "2>/dev/null")
             .ok();
}

// The program on dir with args, standard output a pipe, standard error
// thrown away, as another user when asked.
UtilityRun Acctsetup(const fs::path& dir, std::vector<std::string> args,
                     bool other_user) {
  args.push_back("-C");
  args.push_back(dir.string());
  UtilityCall call{.cwd = "/",
                   .args = std::move(args),
                   .output = Output::kPipe,
                   .error = ErrorOutput::kNull};
  if (other_user) {
    call.wrapper = {"setpriv", "--reuid=65534", "--regid=65534",
                    "--clear-groups"};
  }
  return RunUtility(call);
}

std::string Pick(std::mt19937& rng, std::span<const std::string_view> names) {
  return std::string(names[rng() % names.size()]);
}

const datafiles::MaintenanceRow& PickRow(std::mt19937& rng) {
  return datafiles::MaintenanceList[rng() % datafiles::MaintenanceList.size()];
}

// Puts something else in place of a file of the catalogue.
void Replace(const fs::path& path, char kind) {
  fs::remove(path);
  switch (kind) {
    case 'l':
      fs::create_symlink("/nonexistent/acctsetup-target", path);
      break;
    case 'd':
      fs::create_directory(path);
      break;
    case 'p':
      mkfifo(path.c_str(), 0644);
      break;
    default:
      break;
  }
}

void PatchIndex(const fs::path& index, std::string_view text) {
  if (!fs::is_regular_file(fs::symlink_status(index))) return;
  Bytes b = ReadFileBytes(index.string());
  if (b.size() < 40) return;
  std::copy(text.begin(), text.end(), b.begin() + 24);
  WriteFileBytes(index.string(), b);
}

// A maintained table without the field its index is keyed on (the
// second field for the checks table, the first for the others).
void DropKeyField(const fs::path& dir, std::mt19937& rng) {
  const datafiles::MaintenanceRow& row = PickRow(rng);
  std::vector<DbfField> fields = CatalogueFieldsOf(row.table_file);
  fields.erase(fields.begin() + (row.table_file == datafiles::kChecksFile));
  DbfBuilder table(fields);
  const int records = static_cast<int>(rng() % 6);
  for (int i = 0; i < records; ++i) {
    table.Add(rng() % 3 == 0 ? '*' : ' ',
              {std::to_string(100000 + rng() % 900), std::string("K").append(std::to_string(i))});
  }
  table.WriteTo((dir / row.table_file).string());
  if (rng() % 2 == 0) fs::remove(dir / row.index_file);
}

// A pack in place stopped by a failed flush: the table holds its journal.
void InterruptPack(const fs::path& dir, std::mt19937& rng) {
  const datafiles::MaintenanceRow& row = PickRow(rng);
  const fs::path table = dir / row.table_file;
  if (!fs::is_regular_file(fs::symlink_status(table))) return;
  const fs::path second = dir / "SECOND.LNK";
  fs::create_hard_link(table, second);  // keeps the pack in place
  TestEnv failing(tables::DefaultEnv());
  failing.Arm(FaultKind::kSync, 1 + static_cast<long>(rng() % 3));
  tables::TableHandle handle;
  if (tables::OpenTable(table.string(), 0, &handle, &failing) == tables::kOk) {
    tables::PackTable(handle);
    tables::CloseTable(&handle);
  }
  fs::remove(second);
}

void CountBeyondTheFile(const fs::path& dir, std::mt19937& rng) {
  const fs::path table = dir / PickRow(rng).table_file;
  if (!fs::is_regular_file(fs::symlink_status(table))) return;
  Bytes b = ReadFileBytes(table.string());
  if (b.size() < 32) return;
  b[4] = static_cast<std::uint8_t>(b[4] + 1 + rng() % 20);
  WriteFileBytes(table.string(), b);
}

// In the order they are done: what writes files comes before what puts
// something else under a name, so that nothing writes into a FIFO.
struct Damage {
  const char* name;
  void (*apply)(const fs::path& dir, std::mt19937& rng);
};

const Damage kDamages[] = {
    {"no key field", DropKeyField},
    {"short index",
     [](const fs::path& dir, std::mt19937& rng) {
       const std::string index(PickRow(rng).index_file);
       WriteFileBytes((dir / index).string(),
                      std::string(rng() % 512, static_cast<char>(rng() % 3)));
     }},
    {"garbled expression",
     [](const fs::path& dir, std::mt19937& rng) {
       PatchIndex(dir / PickRow(rng).index_file, "+");
     }},
    {"unknown key field",
     [](const fs::path& dir, std::mt19937& rng) {
       PatchIndex(dir / PickRow(rng).index_file, "NOSUCH");
     }},
    {"refilled tables",
     [](const fs::path& dir, std::mt19937& rng) {
       FillMaintainedTables(dir, static_cast<int>(rng() % 40),
                            2 + static_cast<int>(rng() % 6),
                            static_cast<unsigned>(rng()));
     }},
    {"leftover",
     [](const fs::path& dir, std::mt19937& rng) {
       const std::string name = Pick(rng, datafiles::FileNameTable);
       WriteFileBytes((dir / tables::TemporaryNameFor(name)).string(),
                      "half a file");
     }},
    {"interrupted pack",
     [](const fs::path& dir, std::mt19937& rng) {
       FillMaintainedTables(dir, 20, 3, static_cast<unsigned>(rng()));
       InterruptPack(dir, rng);
     }},
    {"dangling link",
     [](const fs::path& dir, std::mt19937& rng) {
       Replace(dir / Pick(rng, datafiles::FileNameTable), 'l');
     }},
    {"directory",
     [](const fs::path& dir, std::mt19937& rng) {
       Replace(dir / Pick(rng, datafiles::FileNameTable), 'd');
     }},
    {"fifo",
     [](const fs::path& dir, std::mt19937& rng) {
       Replace(dir / Pick(rng, datafiles::FileNameTable), 'p');
     }},
    {"missing",
     [](const fs::path& dir, std::mt19937& rng) {
       Replace(dir / Pick(rng, datafiles::FileNameTable), '-');
     }},
    {"count beyond the file", CountBeyondTheFile},
};
constexpr std::size_t kDamageCount = std::size(kDamages);

// Files of root that only root may write, in a directory only root may
// write: 0444 or 0644 each.
void BelongToRoot(const fs::path& dir, std::mt19937& rng) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fs::is_regular_file(fs::symlink_status(e.path()))) {
      fs::permissions(e.path(), fs::perms(rng() % 2 == 0 ? 0444 : 0644));
    }
  }
  fs::permissions(dir, fs::perms(0755));
}

constexpr int kCases = 240;

TEST(CheckDifferentialTest, TheCheckForetellsTheRunOverRandomDirectories) {
  const bool other_users = CanDropPrivileges();
  TempDir work;
  fs::permissions(work.path(), fs::perms(0755));
  const fs::path base = work.path() / "base";
  fs::create_directory(base);
  ASSERT_EQ(Acctsetup(base, {"-y"}, false).exit_code, platform::kExitSuccess);
  ASSERT_TRUE(FillMaintainedTables(base, 30, 6, 7));
  ASSERT_EQ(Acctsetup(base, {"-y"}, false).exit_code, platform::kExitSuccess);

  int failing_cases = 0;
  int foreign = 0, failed_runs = 0, changing_runs = 0;
  for (int seed = 1; seed <= kCases && failing_cases < 10; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    const fs::path dir = work.path() / ("case" + std::to_string(seed));
    fs::copy(base, dir);
    std::string applied;
    std::vector<std::size_t> chosen(1 + rng() % 3);
    for (std::size_t& d : chosen) d = rng() % kDamageCount;
    std::sort(chosen.begin(), chosen.end());
    for (const std::size_t d : chosen) {
      if (!applied.empty()) applied += ", ";
      applied += kDamages[d].name;
      kDamages[d].apply(dir, rng);
    }
    const bool other_user = other_users && rng() % 4 == 0;
    if (other_user) {
      BelongToRoot(dir, rng);
      applied += ", as another user";
      ++foreign;
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + applied);
    const int failures_before = ::testing::UnitTest::GetInstance()
                                    ->current_test_info()
                                    ->result()
                                    ->total_part_count();

    const Listing before = List(dir);
    const UtilityRun check = Acctsetup(dir, {"--check", "-v"}, other_user);
    EXPECT_EQ(List(dir), before) << "the check changed the directory";
    const UtilityRun run = Acctsetup(dir, {"-y"}, other_user);
    const Listing after = List(dir);
    ASSERT_TRUE(run.exit_code == platform::kExitSuccess ||
                run.exit_code == platform::kExitStepFailed)
        << run.out;

    // The predicted lines are the run's, then the report.
    const Lines shown = StepLines(run.out);
    const Lines predicted = SplitLines(check.out);
    ASSERT_GT(predicted.size(), shown.size()) << check.out;
    EXPECT_EQ(Lines(predicted.begin(),
                    predicted.begin() + static_cast<long>(shown.size())),
              shown)
        << check.out << "\n--- run:\n"
        << run.out;
    EXPECT_EQ(predicted[shown.size()].rfind("QELSETUP.DBF ", 0), 0u)
        << check.out;

    // The status: the run's failure, else whether any byte changed.
    if (run.exit_code == platform::kExitStepFailed) {
      ++failed_runs;
      EXPECT_EQ(check.exit_code, platform::kExitStepFailed) << check.out;
    } else {
      const bool changed = after != before;
      changing_runs += changed;
      EXPECT_EQ(check.exit_code, changed ? platform::kExitWouldChange
                                         : platform::kExitSuccess)
          << check.out;
      const UtilityRun again = Acctsetup(dir, {"--check"}, other_user);
      EXPECT_EQ(again.exit_code, platform::kExitSuccess) << again.out;
    }
    if (::testing::UnitTest::GetInstance()
            ->current_test_info()
            ->result()
            ->total_part_count() > failures_before) {
      ++failing_cases;
    }
    fs::remove_all(dir);
  }
  // The draw reached every outcome.
  EXPECT_GT(failed_runs, 0);
  EXPECT_GT(changing_runs, 0);
  if (other_users) {
    EXPECT_GT(foreign, 0);
  }
  std::cout << "[ cases    ] " << kCases << " directories, " << failed_runs
            << " runs with a failed step, " << changing_runs
            << " clean runs that changed files, " << foreign
            << " as another user\n";
}

}  // namespace
}  // namespace testing_support
