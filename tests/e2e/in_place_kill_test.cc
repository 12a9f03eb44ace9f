// A large ledger that must be packed in place, killed outright at random
// moments again and again: reached through a second hard link, through a
// symbolic link whose target lies in a directory the run cannot write, in
// a directory the run cannot write, and under a file-size limit that
// neither a copy of it nor the ledger's file with a journal at its end
// fits in (the journal then stands beside the ledger). Each series of kills ends with a run
// to completion, after which the ledger and its index are byte for byte
// those of an uninterrupted run, every live record once and in order.
//
// Under AddressSanitizer the ledger is smaller (the run is several times
// slower there); ACCTSETUP_KILL_RECORDS sets its size.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "datafiles/catalogue.h"
#include "tables/table.h"
#include "tables/table_format.h"
#include "testing/data_directory.h"
#include "testing/dbf_builder.h"
#include "testing/sanitizers.h"
#include "testing/temp_dir.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
const std::vector<std::string> kAsNobody = {
    "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

int LedgerRecords() {
  if (const char* n = std::getenv("ACCTSETUP_KILL_RECORDS")) return std::atoi(n);
  return kUnderAddressSanitizer ? 300000 : 3000000;
}

// Writes a ledger of `records` records of the catalogue's fields, about
// four in ten marked deleted, each record's description its own number.
void WriteLedger(const fs::path& path, int records) {
  DbfBuilder builder(CatalogueFieldsOf(datafiles::kLedgerFile));
  const Bytes header = builder.HeaderBytes(static_cast<std::uint32_t>(records));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  std::mt19937 rng(2026);
  std::string block;
  const std::size_t length = builder.record_length();
  for (int i = 0; i < records; ++i) {
    char record[128];
    // (Built by append: GCC 12 at -O3 warns on "literal" + a temporary.)
    std::string description = "R";
    description.append(std::to_string(i));
    // ACCTNO REFNUM UNITS CDJ DESC AMOUNT BANKCODE DATE
    std::snprintf(record, sizeof record, "%c%06u%06d%-6s%c%-20s%11s%-6s%8s",
                  rng() % 10 < 4 ? '*' : ' ',
                  static_cast<unsigned>(100000 + rng() % 900000), i % 1000000,
                  "", 'C', description.c_str(), "12.50", "BANK",
                  "19870605");
    block.append(record, length);
    if (block.size() >= (1u << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  block.push_back(0x1A);
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
      return false;
    }
    if (fa.gcount() == 0) return true;
  }
}

// The packed ledger holds exactly the live records of the original, in
// order, and ends right after them with one end byte.
void ExpectLiveRecordsOf(const fs::path& packed, const fs::path& original) {
  std::ifstream fp(packed, std::ios::binary), fo(original, std::ios::binary);
  std::array<std::uint8_t, tables::format::kHeaderSize> header_bytes{};
  fo.read(reinterpret_cast<char*>(header_bytes.data()), header_bytes.size());
  tables::format::TableHeader header;
  header.DecodeFrom(header_bytes);
  const std::size_t header_length = header.header_length;
  const std::size_t length = header.record_length;
  const std::uint32_t count = header.record_count;
  std::vector<char> packed_header(header_length), rest(header_length - 32);
  fp.read(packed_header.data(), static_cast<std::streamsize>(header_length));
  fo.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  std::vector<char> a(length), b(length);
  std::uint32_t live = 0;
  bool same = true;
  for (std::uint32_t n = 0; n < count && same; ++n) {
    fo.read(a.data(), static_cast<std::streamsize>(length));
    if (a[0] == '*') continue;
    ++live;
    fp.read(b.data(), static_cast<std::streamsize>(length));
    same = fp.gcount() == static_cast<std::streamsize>(length) && a == b;
  }
  EXPECT_TRUE(same) << "live record " << live << " differs";
  std::copy_n(packed_header.begin(), header_bytes.size(), header_bytes.begin());
  header.DecodeFrom(header_bytes);
  EXPECT_EQ(header.record_count, live);
  EXPECT_EQ(fs::file_size(packed), header_length + std::uint64_t{live} * length + 1);
}

enum class Reach {
  kHardLink,
  kSymbolicLink,
  kReadOnlyDirectory,
  kFileSizeLimit
};

struct Scenario {
  const char* name;
  Reach reach;
};

class InPlaceKillTest : public testing::TestWithParam<Scenario> {
 protected:
  static void SetUpTestSuite() {
    work_ = new TempDir;
    ASSERT_TRUE(work_->ok());
    fs::permissions(work_->path(), fs::perms::others_exec, fs::perm_options::add);
    pristine_ = new fs::path(work_->path() / "pristine");
    fs::create_directory(*pristine_);
    ASSERT_EQ(WEXITSTATUS(WaitFor(StartRun(*pristine_))), 0);
    WriteLedger(*pristine_ / datafiles::kLedgerFile, LedgerRecords());
  }
  static void TearDownTestSuite() {
    delete pristine_;
    delete work_;
  }

  // A copy of the pristine directory at `dir`, set up so that the ledger
  // can only be packed in place; its ledger's path (the name the run opens
  // may be a link) goes to *ledger.
  void MakeDirectory(const fs::path& dir, fs::path* ledger) {
    const fs::path base = dir.parent_path() / (dir.filename().string() + "-x");
    for (const fs::path& d : {dir, base}) {
      if (fs::exists(d)) {
        fs::permissions(d, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(d);
      }
    }
    CopyDirectory(*pristine_, dir);
    *ledger = dir / datafiles::kLedgerFile;
    switch (GetParam().reach) {
      case Reach::kHardLink:
        fs::create_directory(base);
        fs::create_hard_link(*ledger, base / "LEDGER.BAK");
        break;
      case Reach::kSymbolicLink: {
        // The target's directory belongs to root and takes no new file from
        // the runner; the data directory and the files are the runner's.
        fs::create_directory(base);
        *ledger = base / datafiles::kLedgerFile;
        fs::rename(dir / datafiles::kLedgerFile, *ledger);
        fs::create_symlink(*ledger, dir / datafiles::kLedgerFile);
        ChownAll(dir);
        ASSERT_EQ(chown(ledger->c_str(), kNobody, kNobody), 0);
        fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        break;
      }
      case Reach::kFileSizeLimit:
        break;
      case Reach::kReadOnlyDirectory:
        ChownAll(dir);
        ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        break;
    }
  }

  static void ChownAll(const fs::path& dir) {
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::directory_iterator(dir)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
  }

  // Where the ledger's journal stands beside it, when it does.
  static fs::path SideJournal(const fs::path& ledger) {
    return ledger.parent_path() / "LEDGER.$JD";
  }

  // Waits until the ledger has grown to `journal_size` (the size it has
  // while an uninterrupted run's pack is under way: its journal is whole,
  // or a run goes on from one), or, under the file-size limit, until its
  // journal stands beside it, or the run has ended. Only the size is
  // looked at: an open of the ledger would break the run's lease on it and
  // so change what the run does.
  static void WaitForJournal(pid_t pid, const fs::path& ledger,
                             std::uintmax_t journal_size) {
    const bool beside = GetParam().reach == Reach::kFileSizeLimit;
    for (;;) {
      std::error_code error;
      if (beside) {
        if (fs::exists(SideJournal(ledger), error)) return;
      } else if (const std::uintmax_t size = fs::file_size(ledger, error);
                 !error && size >= journal_size) {
        return;
      }
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  pid_t Start(const fs::path& dir) {
    switch (GetParam().reach) {
      case Reach::kHardLink:
        return StartRun(dir);
      case Reach::kFileSizeLimit: {
        // Below the packed ledger (about six in ten records stay), above
        // every other file.
        const std::uintmax_t limit =
            fs::file_size(*pristine_ / datafiles::kLedgerFile) / 100 * 55;
        return StartRun(dir, {"prlimit", "--fsize=" + std::to_string(limit)});
      }
      default:
        return StartRun(dir, kAsNobody);
    }
  }

  static TempDir* work_;
  static fs::path* pristine_;
};

TempDir* InPlaceKillTest::work_ = nullptr;
fs::path* InPlaceKillTest::pristine_ = nullptr;

TEST_P(InPlaceKillTest, KilledAtRandomMomentsTheNextRunCompletesThePack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the files over";
  // An uninterrupted run, the same way: the bytes every series must reach,
  // and how long a run takes.
  const fs::path reference = work_->path() / "reference";
  fs::path reference_ledger;
  MakeDirectory(reference, &reference_ledger);
  struct stat before;
  ASSERT_EQ(stat(reference_ledger.c_str(), &before), 0);
  // The ledger's size tells when its pack runs: the journal makes it grow,
  // the end of the pack cuts it short.
  const auto start = Clock::now();
  const pid_t reference_run = Start(reference);
  Clock::duration pack_begins{}, pack_ends{};
  std::uintmax_t journal_size = 0;
  int status = 0;
  while (waitpid(reference_run, &status, WNOHANG) == 0) {
    struct stat now;
    if (stat(reference_ledger.c_str(), &now) == 0) {
      journal_size =
          std::max(journal_size, static_cast<std::uintmax_t>(now.st_size));
      std::error_code error;
      if (pack_begins == Clock::duration{} &&
          (now.st_size > before.st_size ||
           fs::exists(SideJournal(reference_ledger), error))) {
        pack_begins = Clock::now() - start;
      }
      if (pack_ends == Clock::duration{} && now.st_size < before.st_size) {
        pack_ends = Clock::now() - start;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(pack_begins, Clock::duration{});
  if (pack_ends == Clock::duration{}) pack_ends = Clock::now() - start;
  using std::chrono::microseconds;
  const long pack_time =
      std::chrono::duration_cast<microseconds>(pack_ends - pack_begins).count();
  struct stat after;
  ASSERT_EQ(stat(reference_ledger.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino) << "the ledger was not packed in place";
  ExpectLiveRecordsOf(reference_ledger, *pristine_ / datafiles::kLedgerFile);

  std::mt19937 rng(13 + static_cast<unsigned>(GetParam().reach));
  // Series of up to five kills, each run going on from what the one before
  // left; a run that ends before its kill ends the series. The series go
  // on until 20 kills met the pack under way (a journal in the file). The
  // kills fall at random within a window that starts as long as the
  // uninterrupted pack took and shrinks whenever a kill came too late, the
  // pack done (the time a pack takes varies with the machine's load).
  constexpr int kKills = 20, kKillsPerSeries = 5, kMostSeries = 40;
  int kills = 0, journals = 0;
  long window = std::max<long>(pack_time, 1000);
  for (int series = 0; journals < kKills && series < kMostSeries; ++series) {
    const fs::path dir = work_->path() / "trial";
    fs::path ledger;
    MakeDirectory(dir, &ledger);
    for (int k = 0; k < kKillsPerSeries; ++k) {
      // Once the ledger has its journal (at once for a run that goes on
      // from one), the kill falls within the window.
      const auto delay =
          microseconds(std::uniform_int_distribution<long>(0, window)(rng));
      const pid_t pid = Start(dir);
      WaitForJournal(pid, ledger, journal_size);
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
      const bool killed = WIFSIGNALED(WaitFor(pid));
      bool journal = false;
      ASSERT_EQ(tables::FindInterruptedPack(ledger.string(), &journal),
                tables::kOk);
      if (killed) ++kills;
      std::error_code error;
      const bool done =
          fs::file_size(ledger, error) < static_cast<std::uintmax_t>(before.st_size);
      if (killed && journal) {
        ++journals;
      } else if (done) {
        window = std::max<long>(window * 7 / 10, 1000);  // the kill came late
      }
      if (!killed) break;
    }
    ASSERT_EQ(WEXITSTATUS(WaitFor(Start(dir))), 0);
    SCOPED_TRACE(testing::Message() << "series " << series);
    EXPECT_TRUE(SameFile(ledger, reference_ledger));
    EXPECT_FALSE(fs::exists(SideJournal(ledger)));
    for (const auto& entry : fs::directory_iterator(reference)) {
      const fs::path name = entry.path().filename();
      if (name == datafiles::kLedgerFile) continue;
      EXPECT_TRUE(SameFile(dir / name, entry.path())) << name;
    }
  }
  EXPECT_GE(journals, kKills) << journals << " of " << kills;
  std::printf("%s: %d kills, %d met a pack under way; an uninterrupted "
              "pack takes %.3f s\n",
              GetParam().name, kills, journals,
              static_cast<double>(pack_time) / 1e6);
}

INSTANTIATE_TEST_SUITE_P(
    Reaches, InPlaceKillTest,
    testing::Values(Scenario{"HardLink", Reach::kHardLink},
                    Scenario{"SymbolicLinkIntoAClosedDirectory",
                             Reach::kSymbolicLink},
                    Scenario{"ReadOnlyDirectory", Reach::kReadOnlyDirectory},
                    Scenario{"FileSizeLimit", Reach::kFileSizeLimit}),
    [](const testing::TestParamInfo<Scenario>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace testing_support
