// A Host for tests: a screen model of rows x columns cells with a cursor,
// scripted keys, a write that can be switched to fail, and the real file
// services of the current directory through a TestEnv (testing/test_env.h),
// so that a test can count, log and fail the run's file operations through
// env().
//
// The screen behaves as a terminal does: text goes in at the cursor and wraps
// at the last column, a line end moves to the start of the next row, and the
// screen scrolls up when the bottom row is passed.

#ifndef ACCTSETUP_TESTING_FAKE_HOST_H_
#define ACCTSETUP_TESTING_FAKE_HOST_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/host.h"
#include "console/host_files.h"
#include "tables/env.h"
#include "testing/test_env.h"

namespace testing_support {

struct Key {
  std::uint8_t scan_code;
  char character;
};
inline constexpr Key kEscKey{1, 27};
inline constexpr Key kEnterKey{0x1C, 13};
inline constexpr Key kF1Key{0x3B, 0};
inline constexpr Key kLetterAKey{0x1E, 'a'};

class FakeHost : public console::Host {
 public:
  explicit FakeHost(int columns = 80, int rows = 25)
      : columns_(columns), rows_(rows), env_(console::HostEnv()) {
    env_.FollowBaseDate();
    BlankRows(0, rows_);
  }

  // Keys handed out by GetKey, oldest first. With none left GetKey gives
  // Esc, so a run never waits; after EndInput it gives the end of input.
  void AddKey(Key key) { keys_.push_back(key); }
  void EndInput() { input_ends_ = true; }
  void set_monitor_kind(char kind) { monitor_kind_ = kind; }
  // Today's date as FileEnv() reports it; the host's own date otherwise.
  void set_today(tables::CalendarDate date) { env_.SetToday(date); }
  // From now on, after `successful` more screen writes, every write (text,
  // line end, clear) fails with `error`.
  void FailWritesAfter(int successful, int error) {
    writes_before_failure_ = successful;
    failure_error_ = error;
  }

  // The screen's rows, trailing blanks removed.
  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    for (const std::string& row : grid_) {
      rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    return rows;
  }
  // The screen's rows up to the last one that is not blank.
  std::vector<std::string> ScreenText() const {
    std::vector<std::string> rows = Screen();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // What the screen showed just before each ClearScreen, as ScreenText().
  const std::vector<std::vector<std::string>>& screens_before_clear() const {
    return screens_before_clear_;
  }
  // The screen and cursor at the moment GetKey was called.
  const std::vector<std::string>& screen_at_key_wait() const {
    return screen_at_key_wait_;
  }
  std::pair<int, int> cursor_at_key_wait() const { return cursor_at_key_wait_; }
  // 1-based column and row of the cursor.
  std::pair<int, int> Cursor() const { return {column_ + 1, row_ + 1}; }
  // All text and line ends ('\n') written since the start.
  const std::string& transcript() const { return transcript_; }
  int screen_setup_calls() const { return screen_setup_calls_; }
  int reset_screen_calls() const { return reset_screen_calls_; }
  int key_waits() const { return key_waits_; }

  // console::Host
  int Write(std::string_view text) override {
    if (int error = NextWriteFails()) return error;
    transcript_ += text;
    for (char c : text) Put(c);
    return 0;
  }
  int WriteLineEnd() override {
    if (int error = NextWriteFails()) return error;
    transcript_ += '\n';
    NewLine();
    return 0;
  }
  int ClearScreen() override {
    if (int error = NextWriteFails()) return error;
    screens_before_clear_.push_back(ScreenText());
    BlankRows(0, rows_);
    column_ = row_ = 0;
    return 0;
  }
  // Progress notes leave the screen alone; the host keeps a log of them,
  // "-" standing for a ClearProgress.
  void ShowProgress(std::string_view note) override {
    progress_log_.emplace_back(note);
  }
  void ClearProgress() override { progress_log_.emplace_back("-"); }
  const std::vector<std::string>& progress_log() const { return progress_log_; }

  void ResetScreen() override {
    ++reset_screen_calls_;
    BlankRows(0, ScreenRows());
    column_ = row_ = 0;
  }
  void ScreenSetup() override { ++screen_setup_calls_; }
  std::uint16_t ScreenColumns() const override {
    return static_cast<std::uint16_t>(columns_);
  }
  std::uint16_t ScreenRows() const override {
    return static_cast<std::uint16_t>(rows_ > 50 ? 25 : rows_);
  }
  char MonitorKind() const override { return monitor_kind_; }
  bool GetKey(std::uint8_t* scan_code, char* key) override {
    ++key_waits_;
    screen_at_key_wait_ = Screen();
    cursor_at_key_wait_ = Cursor();
    Key next = kEscKey;
    const bool got_key = !keys_.empty() || !input_ends_;
    if (!keys_.empty()) {
      next = keys_.front();
      keys_.pop_front();
    }
    *scan_code = next.scan_code;
    *key = next.character;
    return got_key;
  }
  tables::Env* FileEnv() override { return &env_; }
  // The Env behind FileEnv(), to arm faults and read counts and logs.
  TestEnv& env() { return env_; }
  void Notify(std::string_view line) override { notes_.emplace_back(line); }
  // The lines given to Notify, oldest first.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  std::vector<std::string> notes_;

  int NextWriteFails() {
    if (failure_error_ == 0) return 0;
    if (writes_before_failure_ > 0) {
      --writes_before_failure_;
      return 0;
    }
    return failure_error_;
  }
  void BlankRows(int first, int end) {
    grid_.resize(static_cast<std::size_t>(rows_));
    for (int r = first; r < end && r < rows_; ++r) {
      grid_[static_cast<std::size_t>(r)] =
          std::string(static_cast<std::size_t>(columns_), ' ');
    }
  }
  void NewLine() {
    column_ = 0;
    if (row_ + 1 < rows_) {
      ++row_;
      return;
    }
    grid_.erase(grid_.begin());
    grid_.push_back(std::string(static_cast<std::size_t>(columns_), ' '));
  }
  void Put(char c) {
    // A terminal leaves the cursor past the last column until the next
    // character arrives; that one goes to the start of the next row.
    if (column_ >= columns_) NewLine();
    grid_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] =
        c;
    ++column_;
  }

  int columns_;
  int rows_;
  std::vector<std::string> grid_;
  int column_ = 0;
  int row_ = 0;
  std::deque<Key> keys_;
  bool input_ends_ = false;
  char monitor_kind_ = 'C';
  int writes_before_failure_ = 0;
  int failure_error_ = 0;
  std::string transcript_;
  std::vector<std::vector<std::string>> screens_before_clear_;
  std::vector<std::string> screen_at_key_wait_;
  std::pair<int, int> cursor_at_key_wait_{0, 0};
  int screen_setup_calls_ = 0;
  int reset_screen_calls_ = 0;
  std::vector<std::string> progress_log_;
  int key_waits_ = 0;
  TestEnv env_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_FAKE_HOST_H_
