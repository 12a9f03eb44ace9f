#include "datafiles/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "console/host_files.h"
#include "datafiles/catalogue.h"
#include "tables/ascii.h"
#include "tables/file_replace.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace datafiles {
namespace {

namespace fs = std::filesystem;
using testing_support::FileExists;
using testing_support::WriteFileBytes;

TEST(LeftoversTest, TemporaryNamesAreEightThreeNamesOfNoCatalogueFile) {
  struct Case {
    const char* name;
    const char* temporary;
  } const cases[] = {
      {"LEDGER.DBF", "LEDGER.$DB"},     {"LEGBYNUM.NDX", "LEGBYNUM.$ND"},
      {"BUDGET.DBF", "BUDGET.$DB"},     {"BUDGET.NDX", "BUDGET.$ND"},
      {"ledger.dbf", "ledger.$db"},     {"data/POST.DBF", "data/POST.$DB"},
      {"LONGSTEMNAME.DBF", "LONGSTEM.$DB"}, {"NOEXT", "NOEXT.$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tables::TemporaryNameFor(c.name), c.temporary) << c.name;
  }
  // One per catalogue file, and none that a cut to 8.3 or a change of case
  // makes a catalogue name.
  std::set<std::string> seen;
  for (std::string_view name : FileNameTable) {
    const std::string temporary = tables::TemporaryNameFor(name);
    EXPECT_TRUE(seen.insert(temporary).second) << temporary;
    const std::size_t dot = temporary.find('.');
    EXPECT_LE(dot, 8u) << temporary;
    EXPECT_LE(temporary.size() - dot - 1, 3u) << temporary;
    for (std::string_view other : FileNameTable) {
      EXPECT_FALSE(tables::EqualIgnoringAsciiCase(temporary, other));
    }
  }
}

TEST(LeftoversTest, RemovesOnlyPlainFilesUnderTheCataloguesTemporaryNames) {
  testing_support::TempDir dir(testing_support::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  for (const char* name :
       {"LEDGER.$DB", "legbynum.$nd", "LEDGER.DBF", "OTHER.$DB", "LEDGER.TMP",
        "QELSETUP.DBF", "ACCOUNTS.DBF", "BALANCES.DBF"}) {
    ASSERT_TRUE(WriteFileBytes(name, std::string_view("x")));
  }
  fs::create_directory("BUDGET.$DB");
  fs::create_symlink("/nowhere", "CHECKS.$DB");
  ASSERT_EQ(mkfifo("POST.$DB", 0600), 0);
  // The same file as a catalogue file, under the temporary name: a hard
  // link, and the far end of a catalogue name's link.
  fs::create_hard_link("QELSETUP.DBF", "QELSETUP.$DB");
  fs::rename("ACCOUNTS.DBF", "ACCOUNTS.$DB");
  fs::create_symlink("ACCOUNTS.$DB", "ACCOUNTS.DBF");
  // A plain file of the pattern beside a catalogue file that is a link to
  // something else goes.
  fs::rename("BALANCES.DBF", "ELSEWHERE.DBF");
  fs::create_symlink("ELSEWHERE.DBF", "BALANCES.DBF");
  ASSERT_TRUE(WriteFileBytes("BALANCES.$DB", std::string_view("x")));

  RemoveLeftoverFiles(console::HostEnv());

  for (const char* gone : {"LEDGER.$DB", "legbynum.$nd", "BALANCES.$DB"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const char* kept : {"LEDGER.DBF", "OTHER.$DB", "LEDGER.TMP",
                           "QELSETUP.DBF", "QELSETUP.$DB", "ACCOUNTS.$DB",
                           "BUDGET.$DB", "POST.$DB", "ELSEWHERE.DBF"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink("CHECKS.$DB"));
  EXPECT_TRUE(fs::is_fifo("POST.$DB"));
}

}  // namespace
}  // namespace datafiles
