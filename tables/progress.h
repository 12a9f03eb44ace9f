// How a long table operation tells how far it has come.
//
// The operation calls Report now and then with the work done so far and the
// whole work, in a unit of its own (bytes, records); done never exceeds
// total. The caller decides what to show; the operation's result and files
// do not depend on it.

#ifndef ACCTSETUP_TABLES_PROGRESS_H_
#define ACCTSETUP_TABLES_PROGRESS_H_

#include <cstdint>

namespace tables {

class Progress {
 public:
  virtual ~Progress() = default;
  virtual void Report(std::uint64_t done, std::uint64_t total) = 0;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_PROGRESS_H_
