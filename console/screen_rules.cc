/*
 * Settles the size in steps: one source is chosen, short row counts are raised, then both counts
 * are narrowed to 8 bits.
 */
#include "console/screen_rules.h"

#include <algorithm>

namespace console {

char MonitorKindForColors(int colors) { return colors >= 8 ? 'C' : 'M'; }

MachineReport DetectMachineFrom(int window_columns, int window_rows,
                                int terminfo_columns, int terminfo_lines) {
  int columns = 80;
  int rows = 25;
  if (window_columns > 0 && window_rows > 0) {
    columns = window_columns;
    rows = window_rows;
  } else if (terminfo_columns > 0 && terminfo_lines > 0) {
    columns = terminfo_columns;
    rows = terminfo_lines;
  }
  // Applies to either source and leaves the columns alone: 100 x 10 becomes 100 x 25.
  if (rows <= 12) rows = 25;
  MachineReport report;
  report.adapter_kind = kTerminalAdapter;
  // Capped before the cast, which would wrap 300 to 44.
  report.columns = static_cast<std::uint8_t>(std::min(columns, 255));
  report.rows = static_cast<std::uint8_t>(std::min(rows, 255));
  return report;
}

std::uint16_t ScreenRowsFor(std::uint8_t reported_rows) {
  return reported_rows > 50 ? 25 : reported_rows;
}

}  // namespace console
