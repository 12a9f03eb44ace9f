/*
 * Turns a step's done and total counts into a percentage on the screen, rewritten only when the
 * figure changes.
 */
#include "datafiles/step_progress.h"

#include <chrono>
#include <string>

namespace datafiles {

std::int64_t StepProgress::SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// start_ reads the member clock_, as the parameter has been moved from; clock_ must stay declared
// before start_.
StepProgress::StepProgress(console::Screen& screen, Clock clock)
    : screen_(screen), clock_(std::move(clock)), start_(clock_()) {}

void StepProgress::Report(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || clock_() - start_ < kQuietMilliseconds) return;
  // Rounds down: 2 of 3 shows 66%.
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == shown_) return;
  shown_ = percent;
  screen_.ShowProgress(std::to_string(percent) + "%");
}

void StepProgress::Finish() {
  if (shown_ < 0) return;
  // With -1 a second Finish, such as the destructor's, does nothing, and a later Report may show
  // the same figure again.
  shown_ = -1;
  screen_.ClearProgress();
}

}  // namespace datafiles
