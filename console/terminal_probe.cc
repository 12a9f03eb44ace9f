/*
 * Answers each question with a single system call on the descriptor and keeps no state between
 * calls.
 */
#include "console/terminal_probe.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace console {

bool IsScreenTerminal(int fd) { return isatty(fd) == 1; }

bool IsKeyboardTerminal(int fd) { return isatty(fd) == 1; }

bool TerminalSize(int fd, int* columns, int* rows) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

bool TerminalTurnsLineFeedIntoLineEnd(int fd) {
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return true;
  // ONLCR has effect only while OPOST is on, so both bits are tested.
  return (mode.c_oflag & OPOST) && (mode.c_oflag & ONLCR);
}

}  // namespace console
