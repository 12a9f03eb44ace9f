#include "datafiles/step_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fake_host.h"

namespace datafiles {
namespace {

// Reports at given moments (milliseconds since the step began) with the
// given done/total, and the notes they lead to.
struct ProgressCase {
  const char* name;
  std::vector<std::pair<std::int64_t, std::uint64_t>> reports;  // at, done of 200
  std::vector<std::string> notes;
};

class StepProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(StepProgressTest, ShowsAPercentageOnlyAfterTheFirstSecond) {
  testing_support::FakeHost host(80, 25);
  std::int64_t now = 5000;
  {
    StepProgress progress(host, [&now] { return now; });
    for (const auto& [at, done] : GetParam().reports) {
      now = 5000 + at;
      progress.Report(done, 200);
    }
  }
  EXPECT_EQ(host.progress_log(), GetParam().notes);
  // The screen is untouched by the notes.
  EXPECT_EQ(host.ScreenText(), testing_support::FakeHost(80, 25).ScreenText());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepProgressTest,
    testing::Values(
        ProgressCase{"QuickStep", {{0, 10}, {400, 100}, {999, 200}}, {}},
        ProgressCase{"LongStep",
                     {{0, 2}, {1000, 80}, {1100, 81}, {1200, 100}, {1300, 200}},
                     {"40%", "50%", "100%", "-"}},
        ProgressCase{"NoWork", {{2000, 0}}, {"0%", "-"}}),
    [](const testing::TestParamInfo<ProgressCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace datafiles
