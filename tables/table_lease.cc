// LeaseTable and TableInUse (tables/table.h).

#include "tables/table.h"

namespace tables {

void Table::NoteInUse() {
  in_use_ = true;
  // A pack that failed can leave file_ null, so there may be no file to release.
  if (leased_ && file_ != nullptr) file_->ReleaseLease();
  leased_ = false;
}

ResultCode LeaseTable(const TableHandle& handle) {
  if (handle == nullptr || !handle->IsOpen()) return kNotOpen;
  Table& table = *handle;
  if (table.in_use_) return kFileInUse;
  if (table.leased_) return kOk;
  const ResultCode rc = table.file_->TakeWriteLease();
  if (rc == kFileInUse) {
    table.NoteInUse();
    return kFileInUse;
  }
  // A failure other than kFileInUse still gives kOk: the table stays usable without a lease, and a
  // later call tries again.
  table.leased_ = rc == kOk;
  return kOk;
}

bool TableInUse(const TableHandle& handle) {
  return handle != nullptr && handle->in_use_;
}

}  // namespace tables
