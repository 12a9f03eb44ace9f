// Which of the maintained tables may be worked on now: the rule that keeps
// the copies written at once within the file system's free space.
//
// A pack writes a copy of its table beside it and an index rebuild a copy
// of the index, so a table being worked on may need, at one moment, as
// many bytes as its table and index files hold together. Tables start in
// the maintenance order. The next one starts when fewer than `workers`
// tables are at work and either none is, or the needs of those at work and
// its own fit in the free space measured before the first started (a table
// finished gives its need back: its copies have taken the names of the
// files they replace). One table always goes, whatever its need: alone it
// meets the disk as the program working on one table at a time does.

#ifndef ACCTSETUP_DATAFILES_WORK_PLAN_H_
#define ACCTSETUP_DATAFILES_WORK_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace datafiles {

class WorkPlan {
 public:
  // needs: bytes per table, in order; free_space: tables::Env's figure
  // (kFreeSpaceUnknown: no bound). REQUIRES: workers >= 1.
  WorkPlan(std::vector<std::uint64_t> needs, std::uint64_t free_space,
           std::size_t workers);

  // The next table to start, when it may start now; else false.
  bool NextMayStart(std::size_t* table) const;
  void Started(std::size_t table);
  void Finished(std::size_t table);

  std::size_t at_work() const { return at_work_; }

 private:
  std::vector<std::uint64_t> needs_;
  std::uint64_t free_space_;
  std::size_t workers_;
  std::size_t next_ = 0;
  std::size_t at_work_ = 0;
  std::uint64_t in_use_ = 0;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_WORK_PLAN_H_
