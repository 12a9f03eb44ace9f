// The Windows side of console/terminfo_caps.h's terminfo part: Windows has
// no terminfo, so no description is ever loaded and the host uses the ANSI
// strings, whose cursor addressing is expanded here.

#include <string>

#include "console/terminfo_caps.h"

namespace console {

TerminfoCaps LoadTerminfo(const char* /*term*/, int /*fd*/) { return {}; }

std::string CursorAddressTo(const TerminfoCaps& caps, int row0,
                            int column0) {
  if (caps.cup_cap.empty()) return {};
  return "\x1b[" + std::to_string(row0 + 1) + ";" +
         std::to_string(column0 + 1) + "H";
}

}  // namespace console
