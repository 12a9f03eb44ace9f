/*
 * Admits tables in order by count and by bytes. NextMayStart only asks; the caller reports the
 * start with Started and the end with Finished, which keep the totals it tests.
 */
#include "datafiles/work_plan.h"

#include <utility>

#include "tables/env.h"

namespace datafiles {

WorkPlan::WorkPlan(std::vector<std::uint64_t> needs, std::uint64_t free_space,
                   std::size_t workers)
    : needs_(std::move(needs)), free_space_(free_space), workers_(workers) {}

bool WorkPlan::NextMayStart(std::size_t* table) const {
  if (next_ >= needs_.size() || at_work_ >= workers_) return false;
  const std::uint64_t need = needs_[next_];
  // With 100 bytes free and 60 in use, a need of 40 fits and 41 waits. A lone table may push
  // in_use_ past free_space_, and the first comparison then keeps the unsigned subtraction from
  // wrapping.
  const bool fits = free_space_ == tables::Env::kFreeSpaceUnknown ||
                    (in_use_ <= free_space_ && need <= free_space_ - in_use_);
  if (at_work_ > 0 && !fits) return false;
  *table = next_;
  return true;
}

void WorkPlan::Started(std::size_t table) {
  // Moves on by one whatever `table` is, so `table` must be the one NextMayStart gave.
  ++next_;
  ++at_work_;
  in_use_ += needs_[table];
}

void WorkPlan::Finished(std::size_t table) {
  --at_work_;
  in_use_ -= needs_[table];
}

}  // namespace datafiles
