// A Screen that shows nothing: text, clearing and progress notes go
// nowhere, while the keyboard, the measures and the lines for standard
// error (Notify) are those of the screen it stands for. The run of -q
// takes its steps on one, and prints its short report afterwards.

#ifndef ACCTSETUP_CONSOLE_MUTED_SCREEN_H_
#define ACCTSETUP_CONSOLE_MUTED_SCREEN_H_

#include <cstdint>
#include <string_view>

#include "console/screen.h"

namespace console {

class MutedScreen final : public Screen {
 public:
  // REQUIRES: screen outlives this object.
  explicit MutedScreen(Screen& screen) : screen_(screen) {}

  int Write(std::string_view) override { return 0; }
  int WriteLineEnd() override { return 0; }
  int ClearScreen() override { return 0; }
  void ResetScreen() override {}
  void ScreenSetup() override { screen_.ScreenSetup(); }
  std::uint16_t ScreenColumns() const override {
    return screen_.ScreenColumns();
  }
  std::uint16_t ScreenRows() const override { return screen_.ScreenRows(); }
  char MonitorKind() const override { return screen_.MonitorKind(); }
  bool GetKey(std::uint8_t* scan_code, char* key) override {
    return screen_.GetKey(scan_code, key);
  }
  void Notify(std::string_view line) override { screen_.Notify(line); }

 private:
  Screen& screen_;
};

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_MUTED_SCREEN_H_
