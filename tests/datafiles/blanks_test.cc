/*
 * Checks that Blanks returns as many spaces as asked, with negative counts giving none and counts
 * above 255 giving 255.
 */
#include <cstdint>
#include <string>

#include "datafiles/setup_context.h"
#include "gtest/gtest.h"

namespace datafiles {
namespace {

struct BlanksCase {
  std::int16_t count;
  std::size_t expected_length;
};

class BlanksTest : public ::testing::TestWithParam<BlanksCase> {};

TEST_P(BlanksTest, GivesThatManyBlanksWithinZeroTo255) {
  const std::string text = Blanks(GetParam().count);
  EXPECT_EQ(text, std::string(GetParam().expected_length, ' '));
}

INSTANTIATE_TEST_SUITE_P(Counts, BlanksTest,
                         ::testing::Values(BlanksCase{0, 0}, BlanksCase{-1, 0},
                                           BlanksCase{-32768, 0},
                                           BlanksCase{1, 1}, BlanksCase{40, 40},
                                           BlanksCase{255, 255},
                                           BlanksCase{256, 255},
                                           BlanksCase{32767, 255}),
    [](const ::testing::TestParamInfo<BlanksCase>& p) {
      // Test names may not contain a minus sign, so -1 becomes "CountMinus1". The negation is done
      // in int because 32768, from -32768, does not fit in 16 bits.
      return "Count" + (p.param.count < 0 ? "Minus" + std::to_string(-int{p.param.count}) : std::to_string(p.param.count));
    });

}  // namespace
}  // namespace datafiles
