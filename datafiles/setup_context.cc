/*
 * Prepares the run's shared state from the Env's date and the screen, and makes blank texts of
 * bounded length.
 */
#include "datafiles/setup_context.h"

#include <algorithm>

namespace datafiles {

void InitSetupContext(SetupContext& context, console::Screen& screen,
                      tables::Env* env) {
  for (SetupContext::Buffer& buffer : context.RecordBuffers) {
    buffer.fill(' ');
  }
  const tables::CalendarDate today = env->Today();
  context.TodayYear = static_cast<std::uint16_t>(today.year);
  // Measures the screen again; it gives the values ConsoleInit found.
  screen.ScreenSetup();
  context.MonochromeDisplay = screen.MonitorKind() == 'M';
}

std::string Blanks(std::int16_t n) {
  // Tested before the cast: -1 turned into a size_t would be huge and come out as 255 blanks.
  if (n < 1) return std::string();
  const std::size_t count =
      std::min(static_cast<std::size_t>(n), kMaxTextLength);
  return std::string(count, ' ');
}

}  // namespace datafiles
