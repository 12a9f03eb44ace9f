// The terminfo side of console/terminfo_caps.h: a terminal type's
// description read through the terminfo library, and its cursor addressing
// expanded by it.

#include "console/terminfo_caps.h"

#include <term.h>

#include "tables/host_features.h"

// term.h defines macros for every capability name; they must not leak into
// the code below, which uses some of the names for its own purposes.
#undef columns
#undef lines

namespace console {
namespace {

// tigetstr gives (char*)-1 for a name that is not a string capability and
// nullptr for one the terminal lacks.
std::string StringCap(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return StripPadding(s);
}

int NumberCap(const char* name) {
  const int n = tigetnum(name);
  return n >= 0 ? n : -1;
}

}  // namespace

TerminfoCaps LoadTerminfo(const char* term, int fd) {
  TerminfoCaps caps;
  TERMINAL* previous = cur_term;
  int error = 0;
  // setupterm with an error pointer reports failure instead of ending the
  // program.
  if (setupterm(term, fd, &error) != 0) {
    set_curterm(previous);
    return caps;
  }
  caps.loaded = true;
  caps.generic = tigetflag("gn") == 1;
  caps.colors = NumberCap("colors");
  caps.columns = NumberCap("cols");
  caps.lines = NumberCap("lines");
  caps.clear_cap = StringCap("clear");
  caps.cup_cap = StringCap("cup");
  caps.el_cap = StringCap("el");
  caps.civis_cap = StringCap("civis");
  caps.cnorm_cap = StringCap("cnorm");

  struct Named {
    const char* cap;
    NamedKey key;
  };
  static constexpr Named kKeyCaps[] = {
      {"kf1", NamedKey::kF1},     {"kf2", NamedKey::kF2},
      {"kf3", NamedKey::kF3},     {"kf4", NamedKey::kF4},
      {"kf5", NamedKey::kF5},     {"kf6", NamedKey::kF6},
      {"kf7", NamedKey::kF7},     {"kf8", NamedKey::kF8},
      {"kf9", NamedKey::kF9},     {"kf10", NamedKey::kF10},
      {"kf11", NamedKey::kF11},   {"kf12", NamedKey::kF12},
      {"kcuu1", NamedKey::kUp},   {"kcud1", NamedKey::kDown},
      {"kcub1", NamedKey::kLeft}, {"kcuf1", NamedKey::kRight},
      {"khome", NamedKey::kHome}, {"kend", NamedKey::kEnd},
      {"kpp", NamedKey::kPageUp}, {"knp", NamedKey::kPageDown},
      {"kich1", NamedKey::kInsert}, {"kdch1", NamedKey::kDelete},
      {"kb2", NamedKey::kCenter}, {"kcbt", NamedKey::kBackTab},
  };
  for (const Named& k : kKeyCaps) {
    std::string bytes = StringCap(k.cap);
    // Single bytes are plain keys, decoded as such (a description that
    // names ^H or DEL as a key changes nothing).
    if (bytes.size() > 1) caps.keys.push_back({std::move(bytes), k.key});
  }

  TERMINAL* loaded = cur_term;
  set_curterm(previous);
  del_curterm(loaded);
  return caps;
}

std::string CursorAddressTo(const TerminfoCaps& caps, int row0,
                            int column0) {
  if (caps.cup_cap.empty()) return {};
#if ACCTSETUP_HAVE_TIPARM
  const char* s = tiparm(caps.cup_cap.c_str(), row0, column0);
#else
  // X/Open's tparm: nine parameters, and a string it does not change
  // though older headers declare it without const.
  const char* s = tparm(const_cast<char*>(caps.cup_cap.c_str()), long{row0},
                        long{column0}, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
#endif
  return s != nullptr ? StripPadding(s) : std::string{};
}

}  // namespace console
