// The terminal host against a pseudo-terminal: the bytes it sends to the
// screen, and the keystrokes it reads in raw mode.

#include "console/terminal_host_impl.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace console {
namespace {

// What the other side sends first, waiting up to timeout_ms for it.
std::string ReadSome(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return {};
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// Everything the other side sends until timeout_ms of quiet.
std::string Drain(int fd, int timeout_ms = 100) {
  std::string out;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return out;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm-256color", 1);
    struct winsize size = {};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  void Resize(unsigned short columns, unsigned short rows) {
    struct winsize size = {};
    size.ws_col = columns;
    size.ws_row = rows;
    ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &size), 0);
  }
  std::unique_ptr<TerminalHost> NewHost() {
    auto host = std::make_unique<TerminalHost>(slave_, slave_);
    host->ConsoleInit();
    Drain(master_);
    return host;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyTest, ConsoleInitMeasuresTheTerminal) {
  Resize(132, 43);
  auto host = NewHost();
  EXPECT_EQ(host->ScreenColumns(), 132);
  EXPECT_EQ(host->ScreenRows(), 43);
  EXPECT_EQ(host->MonitorKind(), 'C');
  Resize(80, 60);
  host->ScreenSetup();
  EXPECT_EQ(host->ScreenRows(), 25);
  Resize(80, 50);
  host->ScreenSetup();
  EXPECT_EQ(host->ScreenRows(), 50);
}

TEST_F(PtyTest, MonochromeTerminal) {
  setenv("TERM", "xterm-mono", 1);
  auto host = NewHost();
  EXPECT_EQ(host->MonitorKind(), 'M');
}

// Text goes out as written; the terminal's own output mode turns the line
// end into carriage return and line feed.
TEST_F(PtyTest, TextLineEndsAndClear) {
  auto host = NewHost();
  EXPECT_EQ(host->ClearScreen(), 0);
  EXPECT_EQ(host->Write("Result = "), 0);
  EXPECT_EQ(host->Write("0"), 0);
  EXPECT_EQ(host->WriteLineEnd(), 0);
  EXPECT_EQ(Drain(master_), "\x1b[H\x1b[2JResult = 0\r\n");
  std::uint16_t column = 0, row = 0;
  host->GetCursorPos(&column, &row);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 2);
}

// On a 60-row terminal only rows 1 to 25 are erased, one by one, and the
// cursor ends at the top-left corner.
TEST_F(PtyTest, ResetScreenBlanksScreenRowsOnly) {
  Resize(80, 60);
  auto host = NewHost();
  ASSERT_EQ(host->ScreenRows(), 25);
  host->ResetScreen();
  std::string expected = "\x1b[1;1H";
  for (int r = 1; r <= 25; ++r) {
    expected += "\x1b[" + std::to_string(r) + ";1H\x1b[K";
  }
  expected += "\x1b[1;1H";
  EXPECT_EQ(Drain(master_), expected);
}

// Without a usable description (TERM unset, empty, unknown or a
// placeholder type) the ANSI sequences clear and reset the screen; a dumb
// terminal, which has neither clearing nor cursor addressing, is blanked
// with one empty line per row.
TEST_F(PtyTest, TerminalTypesWithoutScreenControl) {
  struct Case {
    const char* term;  // nullptr: TERM unset
    const char* clear;
    const char* reset;
  };
  std::string ansi_reset = "\x1b[1;1H";
  for (int r = 1; r <= 25; ++r) {
    ansi_reset += "\x1b[" + std::to_string(r) + ";1H\x1b[K";
  }
  ansi_reset += "\x1b[1;1H";
  std::string empty_lines;
  for (int r = 0; r < 25; ++r) empty_lines += "\r\n";
  for (const Case c : {Case{nullptr, "\x1b[H\x1b[2J", ansi_reset.c_str()},
                       Case{"", "\x1b[H\x1b[2J", ansi_reset.c_str()},
                       Case{"no-such-terminal-type", "\x1b[H\x1b[2J",
                            ansi_reset.c_str()},
                       Case{"unknown", "\x1b[H\x1b[2J", ansi_reset.c_str()},
                       Case{"dumb", empty_lines.c_str(),
                            empty_lines.c_str()}}) {
    const std::string name = c.term == nullptr ? "(unset)" : c.term;
    if (c.term == nullptr) {
      unsetenv("TERM");
    } else {
      setenv("TERM", c.term, 1);
    }
    auto host = NewHost();
    EXPECT_EQ(host->ClearScreen(), 0) << name;
    EXPECT_EQ(Drain(master_), c.clear) << name;
    host->ResetScreen();
    EXPECT_EQ(Drain(master_), c.reset) << name;
    if (std::string(c.clear) == "\x1b[H\x1b[2J") {
      std::uint16_t column = 0, row = 0;
      host->GetCursorPos(&column, &row);
      EXPECT_EQ(column, 1) << name;
      EXPECT_EQ(row, 1) << name;
      host->SetCursorShape(0x20, 0);
      EXPECT_EQ(Drain(master_), "\x1b[?25l") << name;
    }
  }
}

// ScreenSetup hides the cursor while it measures and then puts back the
// position and shape it found.
TEST_F(PtyTest, ScreenSetupPutsCursorBack) {
  auto host = NewHost();
  host->SetCursorPos(7, 3);
  host->SetCursorShape(6, 7);
  Drain(master_);
  host->ScreenSetup();
  const std::string out = Drain(master_);
  EXPECT_EQ(out.find("\x1b[?25l"), 0u) << out;
  EXPECT_NE(out.find("\x1b[3;7H"), std::string::npos) << out;
  EXPECT_LT(out.find("\x1b[3;7H"), out.rfind("\x1b[?25h"));
  std::uint16_t column = 0, row = 0, first = 0, last = 0;
  host->GetCursorPos(&column, &row);
  host->GetCursorShape(&first, &last);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 7);
}

// Keys typed ahead: each call takes exactly one keystroke, whole.
TEST_F(PtyTest, GetKeyTakesOneWholeKeystrokePerCall) {
  auto host = NewHost();
  struct termios before;
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  const std::string typed = "\x1bOP" "\x1b[24~" "q" "\r";
  ASSERT_EQ(write(master_, typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  struct Expected {
    std::uint8_t scan;
    char key;
  };
  for (const Expected e : {Expected{0x3B, 0}, Expected{0x86, 0},
                           Expected{0x10, 'q'}, Expected{0x1C, 13}}) {
    std::uint8_t scan = 0xFF;
    char key = 'x';
    EXPECT_TRUE(host->GetKey(&scan, &key));
    EXPECT_EQ(int{scan}, int{e.scan});
    EXPECT_EQ(key, e.key);
  }
  struct termios after;
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
}

// A terminal that goes away before a key gives no key, with Esc's codes.
TEST_F(PtyTest, HangUpBeforeAKeyIsNoKey) {
  auto host = NewHost();
  close(master_);
  master_ = -1;
  std::uint8_t scan = 0xFF;
  char key = 'x';
  EXPECT_FALSE(host->GetKey(&scan, &key));
  EXPECT_EQ(int{scan}, 1);
  EXPECT_EQ(key, 27);
}

TEST_F(PtyTest, LoneEscIsEscAndTheNextKeyIsItsOwn) {
  auto host = NewHost();
  // The first key arrives while the host waits in raw mode.
  const pid_t typist = fork();
  if (typist == 0) {
    usleep(100 * 1000);
    (void)!write(master_, "\x1b", 1);
    usleep(300 * 1000);  // far beyond the sequence gap
    (void)!write(master_, "[", 1);
    _exit(0);
  }
  std::uint8_t scan = 0;
  char key = 0;
  host->GetKey(&scan, &key);
  EXPECT_EQ(scan, 1);
  EXPECT_EQ(key, 27);
  host->GetKey(&scan, &key);
  EXPECT_EQ(scan, 0x1A);
  EXPECT_EQ(key, '[');
  waitpid(typist, nullptr, 0);
}

// A file or pipe gets the text and line ends only.
TEST(PipeHostTest, NoControlSequencesWhenOutputIsNotATerminal) {
  setenv("TERM", "xterm-256color", 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TerminalHost host(fds[0], fds[1]);
    host.ConsoleInit();
    EXPECT_EQ(host.ScreenColumns(), 80);
    EXPECT_EQ(host.ScreenRows(), 25);
    EXPECT_EQ(host.ClearScreen(), 0);
    EXPECT_EQ(host.Write("Opening ... "), 0);
    EXPECT_EQ(host.Write("OK"), 0);
    EXPECT_EQ(host.WriteLineEnd(), 0);
    host.ResetScreen();
  }
  close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), "Opening ... OK\n");
  close(fds[0]);
}

TEST(PipeHostTest, WriteReportsTheErrorNumber) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  TerminalHost host(-1, fds[1]);
  EXPECT_EQ(host.Write("x"), EPIPE);
  EXPECT_EQ(host.WriteLineEnd(), EPIPE);
  close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
}

// With no display to measure (output into a file or pipe, as from cron) the
// display counts as colour, whatever the terminal type says.
TEST(PipeHostTest, OutputNotATerminalCountsAsColour) {
  for (const char* term : {"xterm-mono", "xterm-256color", "dumb"}) {
    setenv("TERM", term, 1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TerminalHost host(fds[0], fds[1]);
    host.ConsoleInit();
    EXPECT_EQ(host.MonitorKind(), 'C') << term;
    close(fds[0]);
    close(fds[1]);
  }
}

// Screen output redirected while the keyboard is a terminal: the wait is
// announced on the note stream (standard error), and nothing but the text
// goes to the redirected output.
TEST_F(PtyTest, RedirectedOutputAnnouncesTheKeyWait) {
  int out[2], note[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(note), 0);
  {
    TerminalHost host(slave_, out[1], note[1]);
    host.ConsoleInit();
    ASSERT_EQ(write(master_, "a", 1), 1);
    std::uint8_t scan = 0;
    char key = 0;
    host.GetKey(&scan, &key);
    EXPECT_EQ(key, 'a');
  }
  close(out[1]);
  close(note[1]);
  EXPECT_EQ(Drain(out[0]), "");
  const std::string said = Drain(note[0]);
  EXPECT_NE(said.find("press a key"), std::string::npos) << said;
  EXPECT_EQ(said.back(), '\n');
  EXPECT_EQ(said.find('\x1b'), std::string::npos);
  close(out[0]);
  close(note[0]);
}

// No note when the screen is the terminal (the introduction shows) or when
// the keyboard is not one (nobody waits).
TEST_F(PtyTest, NoKeyWaitNoteOnATerminalOrWithoutAKeyboard) {
  int note[2], in[2], out[2];
  ASSERT_EQ(pipe(note), 0);
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(write(in[1], "a", 1), 1);
  ASSERT_EQ(write(master_, "b", 1), 1);
  {
    TerminalHost on_terminal(slave_, slave_, note[1]);
    on_terminal.ConsoleInit();
    TerminalHost from_pipe(in[0], out[1], note[1]);
    from_pipe.ConsoleInit();
    std::uint8_t scan = 0;
    char key = 0;
    on_terminal.GetKey(&scan, &key);
    EXPECT_EQ(key, 'b');
    from_pipe.GetKey(&scan, &key);
    EXPECT_EQ(key, 'a');
  }
  close(note[1]);
  EXPECT_EQ(Drain(note[0]), "");
  for (int fd : {note[0], in[0], in[1], out[0], out[1]}) close(fd);
}

// Notify lines go to the note stream: at once when the screen is
// redirected, and only when the host goes when the screen is the terminal,
// where a line would land in the middle of the screen.
TEST_F(PtyTest, NotesWaitForTheEndOfTheScreenOnlyOnATerminal) {
  const std::string line = "acctsetup: LEDGER.DBF is in use";
  for (const bool on_terminal : {true, false}) {
    int note[2], out[2];
    ASSERT_EQ(pipe(note), 0);
    ASSERT_EQ(pipe(out), 0);
    {
      TerminalHost host(slave_, on_terminal ? slave_ : out[1], note[1]);
      host.ConsoleInit();
      host.Notify(line);
      host.Notify(line);
      EXPECT_EQ(Drain(note[0], 50), on_terminal ? "" : line + "\n" + line + "\n")
          << on_terminal;
    }
    close(note[1]);
    EXPECT_EQ(Drain(note[0], 50), on_terminal ? line + "\n" + line + "\n" : "")
        << on_terminal;
    Drain(master_);
    for (int fd : {note[0], out[0], out[1]}) close(fd);
  }
}

// Keyboard not a terminal: one byte is the key; the end of input is no key,
// with Esc's codes (the escape byte itself is a key).
TEST(StreamKeyTest, OneBytePerKeyAndEndOfInputIsNoKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "\n\x1b" "a", 3), 3);
  close(fds[1]);
  TerminalHost host(fds[0], -1);
  struct Expected {
    std::uint8_t scan;
    char key;
    bool read;
  };
  for (const Expected e :
       {Expected{0x1C, 13, true}, Expected{0x01, 27, true},
        Expected{0x1E, 'a', true}, Expected{0x01, 27, false},
        Expected{0x01, 27, false}}) {
    std::uint8_t scan = 0xFF;
    char key = 'x';
    EXPECT_EQ(host.GetKey(&scan, &key), e.read);
    EXPECT_EQ(int{scan}, int{e.scan});
    EXPECT_EQ(key, e.key);
  }
  close(fds[0]);
}

// Ctrl+C at the wait: the terminal gets its mode back and the program ends
// with exit code 130.
TEST(InterruptTest, CtrlCAtTheWaitEndsWith130AndRestoresTheTerminal) {
  setenv("TERM", "xterm-256color", 1);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TerminalHost host(0, 1);
    host.ConsoleInit();
    (void)!write(1, "waiting\n", 8);
    std::uint8_t scan = 0;
    char key = 0;
    host.GetKey(&scan, &key);
    _exit(1);  // a key came back instead
  }
  std::string seen;
  while (seen.find("waiting") == std::string::npos) {
    const std::string more = ReadSome(master, 5000);
    ASSERT_FALSE(more.empty()) << "child never reached the wait: " << seen;
    seen += more;
  }
  usleep(100 * 1000);  // the child enters raw mode after its message
  // Raw mode is in force while the child waits.
  struct termios waiting;
  ASSERT_EQ(tcgetattr(master, &waiting), 0);
  EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(waiting.c_lflag & ISIG, 0u);
  ASSERT_EQ(write(master, "\x03", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  struct termios after;
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  close(master);
}

}  // namespace
}  // namespace console
