/*
 * Checks the rules that turn what is known of a terminal into a monitor kind and a screen size.
 * DetectMachineFrom chooses between the window size, the terminfo size and a fixed 80 by 25, and
 * ScreenRowsFor then settles how many of the reported rows the screen uses. The cases sit on both
 * sides of each limit.
 */
#include "console/screen_rules.h"

#include <gtest/gtest.h>

namespace console {
namespace {

TEST(MonitorKindTest, ColourNeedsAtLeastEightColours) {
  struct Case {
    int colors;
    char kind;
  };
  // Negative counts, such as tigetnum returns for an absent or non-numeric capability, must give
  // 'M' just as 0 does.
  for (const Case c : {Case{-1, 'M'}, Case{-2, 'M'}, Case{0, 'M'},
                       Case{2, 'M'}, Case{7, 'M'}, Case{8, 'C'},
                       Case{16, 'C'}, Case{256, 'C'}, Case{0x1000000, 'C'}}) {
    EXPECT_EQ(MonitorKindForColors(c.colors), c.kind) << c.colors;
  }
}

// From the detected size to the screen's columns and rows.
TEST(ScreenSizeTest, RowsAboveFiftyBecomeTwentyFiveAndFewRowsCountAs25) {
  struct Case {
    int window_columns, window_rows;
    std::uint16_t columns, rows;
  };
  // The limits show in pairs: 50 rows stay but 51 become 25, and 13 stay but 12 become 25. For 300
  // by 400 the columns stop at 255.
  for (const Case c : {Case{80, 25, 80, 25}, Case{80, 43, 80, 43},
                       Case{80, 50, 80, 50}, Case{80, 51, 80, 25},
                       Case{80, 60, 80, 25}, Case{132, 43, 132, 43},
                       Case{80, 12, 80, 25}, Case{80, 1, 80, 25},
                       Case{80, 13, 80, 13}, Case{300, 400, 255, 25}}) {
    const MachineReport report =
        DetectMachineFrom(c.window_columns, c.window_rows, -1, -1);
    EXPECT_EQ(report.adapter_kind, kTerminalAdapter);
    EXPECT_EQ(report.columns, c.columns) << c.window_columns;
    EXPECT_EQ(ScreenRowsFor(report.rows), c.rows) << c.window_rows;
  }
}

TEST(ScreenSizeTest, WindowSizeThenTerminfoThenEightyByTwentyFive) {
  const MachineReport window = DetectMachineFrom(100, 40, 132, 43);
  EXPECT_EQ(window.columns, 100);
  EXPECT_EQ(window.rows, 40);
  const MachineReport terminfo = DetectMachineFrom(0, 0, 132, 43);
  EXPECT_EQ(terminfo.columns, 132);
  EXPECT_EQ(terminfo.rows, 43);
  const MachineReport neither = DetectMachineFrom(0, 0, -1, -1);
  EXPECT_EQ(neither.columns, 80);
  EXPECT_EQ(neither.rows, 25);
  // A window size with one dimension missing is no size.
  EXPECT_EQ(DetectMachineFrom(100, 0, 132, 43).columns, 132);
}

}  // namespace
}  // namespace console
