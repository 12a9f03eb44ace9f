/*
 * Chooses between a loaded terminfo description and fixed ANSI strings, and strips padding marks
 * from capability strings.
 */
#include "console/terminfo_caps.h"

namespace console {

std::string StripPadding(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      const std::size_t end = s.find('>', i + 2);
      if (end != std::string::npos) {
        // The loop's ++i then steps past the '>', so "a$<5>b" gives "ab"; a mark with no '>' is
        // copied unchanged.
        i = end;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

TerminfoCaps AnsiCaps() {
  TerminfoCaps caps;
  caps.clear_cap = "\x1b[H\x1b[2J";
  // %i makes both parameters 1-based: row 0, column 0 expands to ESC[1;1H.
  caps.cup_cap = "\x1b[%i%p1%d;%p2%dH";
  caps.el_cap = "\x1b[K";
  caps.civis_cap = "\x1b[?25l";
  caps.cnorm_cap = "\x1b[?25h";
  return caps;
}

TerminfoCaps CapsForTerminal(const char* term, int fd) {
  if (term == nullptr || *term == '\0') return AnsiCaps();
  TerminfoCaps caps = LoadTerminfo(term, fd);
  if (!caps.loaded || caps.generic) return AnsiCaps();
  return caps;
}

}  // namespace console
