// Which directory entry a name reaches, and its twins in other cases:
// found by asking the Env, whatever rule it matches names by.

#include "datafiles/entry_names.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/resolving_env.h"
#include "gtest/gtest.h"
#include "tables/ascii.h"
#include "tables/memory_env.h"

namespace datafiles {
namespace {

// An Env that reaches a name as given where it is there, else, among names
// that differ from it in case only, the last in byte order: a rule other
// than the host's, which the answer must follow.
class LastInOrderEnv final : public tables::EnvWrapper {
 public:
  explicit LastInOrderEnv(tables::Env* inner) : tables::EnvWrapper(inner) {}
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override {
    std::vector<std::string> names;
    target()->ListNames(&names);
    std::string reached(name);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      for (const std::string& n : names) {
        if (tables::EqualIgnoringAsciiCase(n, name) &&
            (reached == name || n > reached)) {
          reached = n;
        }
      }
    }
    return EnvWrapper::StatFile(reached, status);
  }
};

enum class Lookup { kExactCase, kHostRule, kLastInOrder };

struct NamesCase {
  const char* name;
  std::vector<std::string> files;
  Lookup lookup;
  std::string used;
  std::vector<std::string> twins;
};

class EntryNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(EntryNamesTest, TheEnvsLookUpDecides) {
  tables::MemoryEnv memory;
  for (const std::string& file : GetParam().files) {
    memory.SetFile(file, std::vector<std::uint8_t>{1});
  }
  console::ResolvingEnv resolving(&memory);
  LastInOrderEnv last(&memory);
  tables::Env* env = GetParam().lookup == Lookup::kExactCase ? &memory
                     : GetParam().lookup == Lookup::kHostRule
                         ? static_cast<tables::Env*>(&resolving)
                         : &last;
  std::vector<std::string> listing;
  ASSERT_EQ(env->ListNames(&listing), tables::kOk);
  const EntryNames names = EntryNamesOf(env, listing, "LEDGER.DBF");
  EXPECT_EQ(names.used, GetParam().used);
  EXPECT_EQ(names.twins, GetParam().twins);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryNamesTest,
    ::testing::Values(
        NamesCase{"Missing", {"LEDGER.NDX"}, Lookup::kHostRule, "LEDGER.DBF", {}},
        NamesCase{"Upper", {"LEDGER.DBF"}, Lookup::kHostRule, "LEDGER.DBF", {}},
        NamesCase{"Lower", {"ledger.dbf"}, Lookup::kHostRule, "ledger.dbf", {}},
        NamesCase{"Mixed", {"Ledger.Dbf", "LEDGER.NDX"}, Lookup::kHostRule,
                  "Ledger.Dbf", {}},
        NamesCase{"ExactTwin", {"ledger.dbf", "LEDGER.DBF"}, Lookup::kHostRule,
                  "LEDGER.DBF", {"ledger.dbf"}},
        NamesCase{"TwinsWithoutExact", {"ledger.dbf", "Ledger.dbf"},
                  Lookup::kHostRule, "Ledger.dbf", {"ledger.dbf"}},
        NamesCase{"ThreeSpellings", {"ledger.dbf", "Ledger.dbf", "LEDGER.DBF"},
                  Lookup::kHostRule, "LEDGER.DBF", {"Ledger.dbf", "ledger.dbf"}},
        // An Env that matches case exactly reaches nothing: a run creates
        // the catalogue's name beside the other spelling.
        NamesCase{"ExactCaseEnv", {"ledger.dbf"}, Lookup::kExactCase,
                  "LEDGER.DBF", {"ledger.dbf"}},
        NamesCase{"OtherRule", {"ledger.dbf", "Ledger.dbf"},
                  Lookup::kLastInOrder, "ledger.dbf", {"Ledger.dbf"}}),
    [](const ::testing::TestParamInfo<NamesCase>& p) {
      return std::string(p.param.name);
    });

TEST(EntryNamesOfTest, AnUnreadDirectoryNamesNoTwins) {
  tables::MemoryEnv memory;
  memory.SetFile("ledger.dbf", std::vector<std::uint8_t>{1});
  console::ResolvingEnv resolving(&memory);
  const EntryNames names = EntryNamesOf(&resolving, {}, "LEDGER.DBF");
  EXPECT_EQ(names.used, "LEDGER.DBF");
  EXPECT_TRUE(names.twins.empty());
}

}  // namespace
}  // namespace datafiles
