// What the terminal's terminfo description says: the capabilities the host
// uses for the screen, the colour count, the size, and the byte sequences of
// the special keys.

#ifndef ACCTSETUP_CONSOLE_TERMINFO_CAPS_H_
#define ACCTSETUP_CONSOLE_TERMINFO_CAPS_H_

#include <string>
#include <vector>

#include "console/key_decode.h"

namespace console {

struct TerminfoCaps {
  bool loaded = false;   // a description was found
  bool generic = false;  // gn: the description is a placeholder for a
                         // terminal of no known type ("unknown", "network")
  int colors = -1;      // -1 when the description gives none
  int columns = -1;
  int lines = -1;
  // Strings with padding ($<...>) removed; empty when the terminal lacks one.
  std::string clear_cap;  // clear
  std::string cup_cap;    // cup, a parameterised string
  std::string el_cap;     // el
  std::string civis_cap;  // civis
  std::string cnorm_cap;  // cnorm
  std::vector<KeySequence> keys;
};

// Reads the description of terminal type `term` (nullptr: $TERM). fd is the
// terminal the description is for; it is only used to ask for the size.
// Leaves no terminfo state behind.
TerminfoCaps LoadTerminfo(const char* term, int fd);

// The screen and cursor strings of the ANSI terminal (clear, cursor
// addressing, erase to the end of the line, cursor off and on), which current
// terminal emulators and consoles understand. Nothing is loaded: colours and
// size are unknown, and the keys are the usual forms the key decoder knows.
TerminfoCaps AnsiCaps();

// The capabilities the host uses for a terminal of type `term`: its
// description, or AnsiCaps() when the type is unset or empty, has no
// description, or names only a placeholder description. A description that
// lacks the strings (dumb) is kept as it is.
TerminfoCaps CapsForTerminal(const char* term, int fd);

// The cup string for 0-based row and column, expanded; empty when the
// terminal has no cursor addressing.
std::string CursorAddressTo(const TerminfoCaps& caps, int row0, int column0);

// Removes terminfo padding marks ($<5>, $<2*/>) from s.
std::string StripPadding(const std::string& s);

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_TERMINFO_CAPS_H_
