/*
 * Loads terminal descriptions by type name and checks the strings, colour count and key sequences
 * taken from them. LoadTerminfo reports an unknown type through its loaded flag, while
 * CapsForTerminal puts ANSI strings in its place. The loaded values are then fed to the functions
 * that use them: MonitorKindForColors, CursorAddressTo and DecodeKeystroke.
 */
#include "console/terminfo_caps.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/screen_rules.h"

namespace console {
namespace {

// The descriptions come from the system's terminfo database; the test does
// not depend on the terminal it runs in.
TerminfoCaps Load(const char* term) {
  const int fd = open("/dev/null", O_RDWR);
  TerminfoCaps caps = LoadTerminfo(term, fd);
  close(fd);
  return caps;
}

TEST(TerminfoCapsTest, ColourCountDecidesMonitorKind) {
  struct Case {
    const char* term;
    char kind;
  };
  for (const Case c : {Case{"xterm-256color", 'C'}, Case{"xterm-color", 'C'},
                       Case{"linux", 'C'}, Case{"xterm-mono", 'M'},
                       Case{"vt100", 'M'}, Case{"dumb", 'M'}}) {
    const TerminfoCaps caps = Load(c.term);
    ASSERT_TRUE(caps.loaded) << c.term;
    EXPECT_EQ(MonitorKindForColors(caps.colors), c.kind) << c.term;
  }
}

TEST(TerminfoCapsTest, UnknownTerminalLoadsNothing) {
  const TerminfoCaps caps = Load("no-such-terminal-type");
  EXPECT_FALSE(caps.loaded);
  // Even after a failed load, colors must hold a value that counts as monochrome.
  EXPECT_EQ(MonitorKindForColors(caps.colors), 'M');
}

TEST(TerminfoCapsTest, XtermScreenCapabilitiesAndKeys) {
  const TerminfoCaps caps = Load("xterm-256color");
  ASSERT_TRUE(caps.loaded);
  EXPECT_EQ(caps.clear_cap, "\x1b[H\x1b[2J");
  EXPECT_EQ(caps.el_cap, "\x1b[K");
  EXPECT_EQ(caps.civis_cap, "\x1b[?25l");
  // Searched for rather than compared, since a description may put other sequences around the one
  // that shows the cursor.
  EXPECT_NE(caps.cnorm_cap.find("\x1b[?25h"), std::string::npos);
  // cup counts from 0; the terminal from 1.
  EXPECT_EQ(CursorAddressTo(caps, 0, 0), "\x1b[1;1H");
  // Row comes before column, both from 0: 24 and 79 address row 25, column 80.
  EXPECT_EQ(CursorAddressTo(caps, 24, 79), "\x1b[25;80H");
  EXPECT_EQ(DecodeKeystroke("\x1bOP", caps.keys), (PcKey{0x3B, 0}));
  bool has_f1 = false;
  for (const KeySequence& k : caps.keys) {
    has_f1 = has_f1 || (k.key == NamedKey::kF1 && k.bytes == "\x1bOP");
  }
  EXPECT_TRUE(has_f1);
}

TEST(TerminfoCapsTest, DumbTerminalHasNoScreenControl) {
  const TerminfoCaps caps = Load("dumb");
  ASSERT_TRUE(caps.loaded);
  EXPECT_TRUE(caps.cup_cap.empty());
  EXPECT_TRUE(caps.el_cap.empty());
  // Without cup there must be no output at all, not a partial sequence.
  EXPECT_EQ(CursorAddressTo(caps, 3, 3), "");
}

// The ANSI strings stand in for every type without a usable description;
// a real description, even one without screen control, is kept.
TEST(TerminfoCapsTest, CapsForTerminalFallsBackToAnsi) {
  const int fd = open("/dev/null", O_RDWR);
  // The cast gives the null entry the same type as the string literals; a bare nullptr would leave
  // the list's element type undeducible.
  for (const char* term : {static_cast<const char*>(nullptr), "",
                           "no-such-terminal-type", "unknown"}) {
    const TerminfoCaps caps = CapsForTerminal(term, fd);
    const std::string name = term == nullptr ? "(unset)" : term;
    EXPECT_EQ(caps.clear_cap, "\x1b[H\x1b[2J") << name;
    EXPECT_EQ(caps.el_cap, "\x1b[K") << name;
    EXPECT_EQ(CursorAddressTo(caps, 0, 0), "\x1b[1;1H") << name;
    EXPECT_EQ(CursorAddressTo(caps, 59, 131), "\x1b[60;132H") << name;
    EXPECT_EQ(caps.civis_cap, "\x1b[?25l") << name;
    EXPECT_EQ(caps.cnorm_cap, "\x1b[?25h") << name;
  }
  const TerminfoCaps dumb = CapsForTerminal("dumb", fd);
  EXPECT_TRUE(dumb.loaded);
  EXPECT_TRUE(dumb.clear_cap.empty());
  EXPECT_TRUE(dumb.cup_cap.empty());
  EXPECT_EQ(CapsForTerminal("xterm-256color", fd).colors, 256);
  close(fd);
}

TEST(TerminfoCapsTest, PaddingIsRemoved) {
  EXPECT_EQ(StripPadding("\x1b[H$<2>\x1b[J$<50*/>"), "\x1b[H\x1b[J");
  EXPECT_EQ(StripPadding("cost $5"), "cost $5");
  EXPECT_EQ(StripPadding("open $<5"), "open $<5");
}

}  // namespace
}  // namespace console
