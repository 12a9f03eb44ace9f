/*
 * Cuts report text to a width counted in bytes: FileLines shortens and pads a name, then passes it
 * to WrappedLines as the lead that later lines replace with spaces.
 */
#include "datafiles/check_lines.h"

#include <algorithm>

namespace datafiles {

std::string ShortenedName(std::string_view name, std::size_t columns) {
  if (name.size() <= columns) return std::string(name);
  // At 32 columns, a 40-byte name keeps its last 29 bytes behind the mark.
  const std::size_t kept = columns - kCheckCutMark.size();
  return std::string(kCheckCutMark) + std::string(name.substr(name.size() - kept));
}

std::vector<std::string> WrappedLines(std::string_view lead,
                                      std::string_view text,
                                      std::size_t columns) {
  std::vector<std::string> lines;
  // With room 0 the loop would cut nothing off and never end.
  const std::size_t room = columns - lead.size();
  std::string line(lead);
  const std::string indent(lead.size(), ' ');
  for (;;) {
    if (text.size() <= room) {
      lines.push_back(line + std::string(text));
      return lines;
    }
    // The last space within the room ends this line; the space itself is
    // not shown. Without one the text is cut where the room ends.
    const std::size_t space = text.substr(0, room + 1).rfind(' ');
    // A space at position 0 is passed over, as breaking there would leave the line empty after its
    // lead.
    const bool at_space = space != std::string_view::npos && space > 0;
    const std::size_t end = at_space ? space : room;
    lines.push_back(line + std::string(text.substr(0, end)));
    text.remove_prefix(at_space ? end + 1 : end);
    line = indent;
  }
}

std::vector<std::string> FileLines(std::string_view name,
                                   std::string_view text) {
  std::string lead = ShortenedName(name);
  // A 14-byte name gets 15 columns, so a space still parts it from the text.
  lead.resize(std::max(lead.size() + 1, kCheckNameColumns), ' ');
  return WrappedLines(lead, text);
}

std::string DirectoryHeading(std::string_view dir) {
  return ShortenedName(dir, kCheckColumns - 1) + ":";
}

}  // namespace datafiles
