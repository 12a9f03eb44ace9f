// The cores of one maintenance run that no table's worker holds, lent to
// the index builds as sort threads: a table maintained alone after the
// others are done sorts its index on all of them. One pool per run; safe
// for every worker at once.

#ifndef ACCTSETUP_DATAFILES_SORT_CORES_H_
#define ACCTSETUP_DATAFILES_SORT_CORES_H_

#include <cstddef>
#include <mutex>

#include "tables/index_sort.h"

namespace datafiles {

class SortCores final : public tables::CoreLender {
 public:
  // REQUIRES: cores >= 1.
  explicit SortCores(std::size_t cores) : free_(cores) {}
  SortCores(const SortCores&) = delete;
  SortCores& operator=(const SortCores&) = delete;

  // Takes up to `wanted` cores, as many as are free; returns how many.
  std::size_t Take(std::size_t wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t taken = wanted < free_ ? wanted : free_;
    free_ -= taken;
    return taken;
  }
  // Gives back cores taken before.
  void Give(std::size_t cores) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ += cores;
  }

  // As a lender to a merge of an index build.
  std::size_t Borrow(std::size_t wanted) override { return Take(wanted); }
  void GiveBack(std::size_t cores) override { Give(cores); }

 private:
  std::mutex mutex_;
  std::size_t free_;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_SORT_CORES_H_
