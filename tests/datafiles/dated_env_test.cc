// The date of a run: with a clock that passes midnight while the engine
// works, every table it creates still carries the one date DatedEnv took.

#include "datafiles/dated_env.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "datafiles/catalogue.h"
#include "datafiles/engine.h"
#include "datafiles/setup_context.h"
#include "gtest/gtest.h"
#include "tables/memory_env.h"
#include "testing/fake_host.h"

namespace datafiles {
namespace {

// New Year's Eve at its first two looks, New Year's Day at every later one.
class MidnightEnv final : public tables::EnvWrapper {
 public:
  explicit MidnightEnv(tables::Env* target) : tables::EnvWrapper(target) {}
  tables::CalendarDate Today() override {
    return looks_++ < 2 ? tables::CalendarDate{2026, 12, 31}
                         : tables::CalendarDate{2027, 1, 1};
  }

 private:
  int looks_ = 0;
};

using HeaderDate = std::tuple<int, int, int>;

// The header dates of the tables the engine created in memory.
std::set<HeaderDate> TableDates(bool dated) {
  tables::MemoryEnv memory;
  MidnightEnv clock(&memory);
  testing_support::FakeHost host(80, 60);
  auto context = std::make_unique<SetupContext>();
  InitSetupContext(*context, host, &clock);
  // As the program does: the date is taken when the steps begin.
  std::optional<DatedEnv> pinned;
  if (dated) pinned.emplace(&clock);
  RunEngine(*context, host,
            dated ? static_cast<tables::Env*>(&*pinned) : &clock);
  std::set<HeaderDate> dates;
  for (std::string_view name : FileNameTable) {
    if (!name.ends_with(".DBF")) continue;
    const auto bytes = memory.GetFile(name);
    EXPECT_TRUE(bytes.has_value() && bytes->size() > 3) << name;
    if (!bytes || bytes->size() <= 3) continue;
    dates.insert({1900 + (*bytes)[1], (*bytes)[2], (*bytes)[3]});
  }
  return dates;
}

TEST(DatedEnvTest, EveryTableOfARunCarriesTheOneDate) {
  // Without it the clock is seen to move during the run.
  EXPECT_GT(TableDates(/*dated=*/false).size(), 1u);
  EXPECT_EQ(TableDates(/*dated=*/true),
            (std::set<HeaderDate>{{2026, 12, 31}}));
}

}  // namespace
}  // namespace datafiles
