// An Env whose date stays the one its target gave when it was made, so that
// every header a run writes carries one date, and a report of the run can
// name it, even when the run goes past midnight.

#ifndef ACCTSETUP_DATAFILES_DATED_ENV_H_
#define ACCTSETUP_DATAFILES_DATED_ENV_H_

#include "tables/env.h"

namespace datafiles {

class DatedEnv final : public tables::EnvWrapper {
 public:
  // REQUIRES: target outlives this object.
  explicit DatedEnv(tables::Env* target)
      : tables::EnvWrapper(target), today_(target->Today()) {}

  tables::CalendarDate Today() override { return today_; }

 private:
  const tables::CalendarDate today_;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_DATED_ENV_H_
