// The percentage a long maintenance step shows after its message on a
// terminal: nothing during the step's first second, then "NN%" whenever the
// figure changes; Finish blanks it before the step's result is written, so
// the screen at the end is the same as without it.

#ifndef ACCTSETUP_DATAFILES_STEP_PROGRESS_H_
#define ACCTSETUP_DATAFILES_STEP_PROGRESS_H_

#include <cstdint>
#include <functional>

#include "console/screen.h"
#include "tables/progress.h"

namespace datafiles {

class StepProgress final : public tables::Progress {
 public:
  // Milliseconds from any fixed start.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t SteadyMilliseconds();

  // Quiet steps show nothing for this long.
  static constexpr std::int64_t kQuietMilliseconds = 1000;

  explicit StepProgress(console::Screen& screen,
                        Clock clock = SteadyMilliseconds);
  ~StepProgress() override { Finish(); }
  StepProgress(const StepProgress&) = delete;
  StepProgress& operator=(const StepProgress&) = delete;

  void Report(std::uint64_t done, std::uint64_t total) override;

  // Blanks the percentage, if one is shown.
  void Finish();

 private:
  console::Screen& screen_;
  Clock clock_;
  std::int64_t start_;
  int shown_ = -1;  // the percentage on screen, -1 for none
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_STEP_PROGRESS_H_
