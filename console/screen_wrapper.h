// A Screen that hands every call to another screen: the base of screens
// that change a few of the calls and leave the rest as they are.

#ifndef ACCTSETUP_CONSOLE_SCREEN_WRAPPER_H_
#define ACCTSETUP_CONSOLE_SCREEN_WRAPPER_H_

#include <cstdint>
#include <string_view>

#include "console/screen.h"

namespace console {

class ScreenWrapper : public Screen {
 public:
  // REQUIRES: screen outlives this object.
  explicit ScreenWrapper(Screen& screen) : screen_(screen) {}

  int Write(std::string_view text) override { return screen_.Write(text); }
  int WriteLineEnd() override { return screen_.WriteLineEnd(); }
  int ClearScreen() override { return screen_.ClearScreen(); }
  void ShowProgress(std::string_view note) override {
    screen_.ShowProgress(note);
  }
  void ClearProgress() override { screen_.ClearProgress(); }
  void ResetScreen() override { screen_.ResetScreen(); }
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

#endif  // ACCTSETUP_CONSOLE_SCREEN_WRAPPER_H_
