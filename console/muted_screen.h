// A Screen that shows nothing: text, clearing and progress notes go
// nowhere, while the keyboard, the measures and the lines for standard
// error (Notify) are those of the screen it stands for. The run of -q
// takes its steps on one, and prints its short report afterwards.

#ifndef ACCTSETUP_CONSOLE_MUTED_SCREEN_H_
#define ACCTSETUP_CONSOLE_MUTED_SCREEN_H_

#include <string_view>

#include "console/screen_wrapper.h"

namespace console {

class MutedScreen final : public ScreenWrapper {
 public:
  // REQUIRES: screen outlives this object.
  explicit MutedScreen(Screen& screen) : ScreenWrapper(screen) {}

  int Write(std::string_view) override { return 0; }
  int WriteLineEnd() override { return 0; }
  int ClearScreen() override { return 0; }
  void ShowProgress(std::string_view) override {}
  void ClearProgress() override {}
  void ResetScreen() override {}
};

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_MUTED_SCREEN_H_
