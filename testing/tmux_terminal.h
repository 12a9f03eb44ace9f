// Running the real acctsetup in a real terminal (a tmux pane of a given
// size on a server of the test's own); runs with standard streams of other
// kinds go through RunUtility (testing/utility_runner.h).

#ifndef ACCTSETUP_TESTING_TMUX_TERMINAL_H_
#define ACCTSETUP_TESTING_TMUX_TERMINAL_H_

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/expected_screens.h"
#include "testing/lines.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

inline bool HaveTmux() {
  return RunCommand("tmux -V >/dev/null 2>&1").ok();
}

// A terminal of the given size, running the utility in a directory.
// A small shell runs the utility and then writes its exit code to a file
// outside that directory and sleeps, so the pane keeps the screen and
// cursor exactly as the utility left them.
class TmuxTerminal {
 public:
  // term is the TERM the utility runs with; nullptr runs it without one.
  // args are its arguments (without quotes of their own).
  TmuxTerminal(int columns, int rows, const fs::path& work_dir,
               const char* term = "xterm-256color",
               const std::vector<std::string>& args = {})
      : rows_(rows) {
    std::string arguments;
    for (const std::string& arg : args) arguments += " '" + arg + "'";
    static int serial = 0;
    socket_ = "acctsetup-e2e-" + std::to_string(getpid()) + "-" +
              std::to_string(++serial);
    const fs::path config = control_.path() / "tmux.conf";
    std::ofstream(config) << "set -g status off\n"
                             "set -g remain-on-exit off\n";
    status_file_ = control_.path() / "status";
    const fs::path script = control_.path() / "run.sh";
    std::ofstream(script)
        << "trap : INT\n"  // the shell outlives an interrupt of the utility
        << "ulimit -c unlimited 2>/dev/null\n"  // a core file would show
        << (term == nullptr ? std::string("unset TERM\n")
                            : "export TERM='" + std::string(term) + "'\n")
        << "cd '" << work_dir.string() << "' || exit 1\n"
        << "'" << ACCTSETUP_BINARY << "'" << arguments << "\n"
        << "echo $? > '" << status_file_.string() << ".tmp'\n"
        << "mv '" << status_file_.string() << ".tmp' '"
        << status_file_.string() << "'\n"
        << "exec sleep 600\n";
    Tmux("-f '" + config.string() + "' new-session -d -x " +
         std::to_string(columns) + " -y " + std::to_string(rows) +
         " \"sh '" + script.string() + "'\"");
  }
  ~TmuxTerminal() { Tmux("kill-server"); }
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  // The visible rows, each without trailing blanks, exactly rows_ of them.
  Lines Screen() const {
    Lines lines = SplitLines(Tmux("capture-pane -p"));
    lines.resize(static_cast<std::size_t>(rows_));
    return lines;
  }

  // 0-based column and row of the cursor.
  std::pair<int, int> Cursor() const {
    int x = -1, y = -1;
    std::istringstream(Tmux("display-message -p '#{cursor_x} #{cursor_y}'")) >>
        x >> y;
    return {x, y};
  }

  // Whether the pane shows its cursor.
  bool CursorVisible() const {
    return Tmux("display-message -p '#{cursor_flag}'").substr(0, 1) == "1";
  }

  // The utility's process id (the only child of the pane's shell); -1 when
  // it is not running.
  pid_t UtilityPid() const {
    std::string shell = Tmux("display-message -p '#{pane_pid}'");
    while (!shell.empty() && (shell.back() == '\n' || shell.back() == ' ')) {
      shell.pop_back();
    }
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    pid_t pid = -1;
    children >> pid;
    return pid;
  }

  // tmux key names: a letter, Enter, F1, Escape, C-c.
  void SendKey(const std::string& key) const { Tmux("send-keys " + key); }

  std::optional<int> ExitCode() const {
    std::ifstream in(status_file_);
    int code = -1;
    if (in >> code) return code;
    return std::nullopt;
  }

  // Polls until done() holds; false after the timeout.
  static bool WaitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout =
                            std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  // Waits for the introduction and the cursor at the start of its fifth
  // row, which the utility reaches just before it waits for the key.
  bool WaitForIntroduction() const {
    return WaitUntil([&] {
      const Lines screen = Screen();
      return Lines(screen.begin(), screen.begin() + 4) == Introduction() &&
             Cursor() == std::make_pair(0, 4);
    });
  }

  // True when the pane's terminal has the given stty flag ("icanon",
  // "-echo", ...) set as given.
  bool TerminalFlag(const std::string& flag) const {
    std::string tty = Tmux("display-message -p '#{pane_tty}'");
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' ')) {
      tty.pop_back();
    }
    if (tty.empty()) return false;
    std::istringstream words(
        RunCommand("stty -F '" + tty + "' -a 2>/dev/null").output);
    std::string word;
    while (words >> word) {
      if (word == flag) return true;
    }
    return false;
  }

  // The key wait has begun: the terminal is in raw mode.
  bool WaitForKeyWait() const {
    return WaitForIntroduction() && WaitUntil([&] {
             return TerminalFlag("-icanon") && TerminalFlag("-echo");
           });
  }

  bool WaitForExit() const {
    return WaitUntil([&] { return ExitCode().has_value(); });
  }

 private:
  std::string Tmux(const std::string& args) const {
    return RunCommand("TERM=xterm-256color tmux -L " + socket_ + " " + args +
                      " 2>/dev/null")
        .output;
  }

  TempDir control_;
  int rows_;
  std::string socket_;
  fs::path status_file_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_TMUX_TERMINAL_H_
