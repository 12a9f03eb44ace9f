// The slots of the run's tables. The file catalogue names the slot of every
// table it lists; the SetupContext keeps a handle and a buffer per slot.

#ifndef ACCTSETUP_DATAFILES_TABLE_SLOT_H_
#define ACCTSETUP_DATAFILES_TABLE_SLOT_H_

#include <cstddef>

namespace datafiles {

// The seven tables the run opens; each has its own handle and buffer.
enum class TableSlot : std::size_t {
  kSystem = 0,
  kAccounts,
  kSubAccounts,
  kBalances,
  kBudget,
  kLedger,
  kChecks,
};
inline constexpr std::size_t kTableSlotCount = 7;

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_TABLE_SLOT_H_
