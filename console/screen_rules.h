// The rules that turn what the host reports about its terminal into the
// console state: the display kind and the screen's columns and rows.
// Pure functions, so each rule can be checked alone.

#ifndef ACCTSETUP_CONSOLE_SCREEN_RULES_H_
#define ACCTSETUP_CONSOLE_SCREEN_RULES_H_

#include <cstdint>

namespace console {

// 'M' (monochrome) unless the terminal can show at least 8 colours; a
// negative count (the description gives none, or there is no description)
// is monochrome.
char MonitorKindForColors(int colors);

// What machine detection reports: the adapter kind (1 would be a colour
// graphics adapter, which needs snow avoidance; a terminal never does) and
// the text columns and rows, each counted in 8 bits as the video BIOS did.
struct MachineReport {
  std::uint8_t adapter_kind = 0;
  std::uint8_t columns = 80;
  std::uint8_t rows = 25;
};
inline constexpr std::uint8_t kColourGraphicsAdapter = 1;
inline constexpr std::uint8_t kTerminalAdapter = 0;

// Builds the report from the window size (0 when unknown) and the terminfo
// size (negative when unknown): the window size when it gives both, else
// terminfo's, else 80 x 25. Counts above 255 are taken as 255; rows of 12 or
// fewer count as 25.
MachineReport DetectMachineFrom(int window_columns, int window_rows,
                                int terminfo_columns, int terminfo_lines);

// The screen's rows as the run uses them: a report above 50 rows becomes 25
// (50 stays 50).
std::uint16_t ScreenRowsFor(std::uint8_t reported_rows);

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_SCREEN_RULES_H_
