// The write leases one step of work holds, watched between its pieces.
//
// A step that must have its files to itself (a pack, an index rebuild)
// takes a write lease on each (File::TakeWriteLease) and names them in a
// LeaseWatch. Broken() tells, at any moment, that another program now waits
// to open one of them: the step must then end at once, either finished
// before that open returns or abandoned with its files as they were.
// PutInPlaceUnlessBroken puts a complete new file in place of an old one
// only while no such open waits, so that the other program never opens a
// file that is then replaced.

#ifndef ACCTSETUP_TABLES_LEASE_WATCH_H_
#define ACCTSETUP_TABLES_LEASE_WATCH_H_

#include <string_view>
#include <vector>

#include "tables/env.h"
#include "tables/result_code.h"

namespace tables {

class LeaseWatch {
 public:
  // Watches the lease held through `file`. REQUIRES: file stays open while
  // the watch is asked.
  void Add(File* file) { files_.push_back(file); }
  // Stops watching `file` (before it is closed).
  void Remove(File* file) { std::erase(files_, file); }

  // True when one of the leases watched has a break pending.
  bool Broken() const {
    for (File* file : files_) {
      if (file->LeaseBroken()) return true;
    }
    return false;
  }

  bool empty() const { return files_.empty(); }

 private:
  std::vector<File*> files_;
};

// Gives the complete file `from` the name `to`, in place of to's file,
// unless watch.Broken(). The watch is asked right before. Where the host
// exchanges names (Env::ExchangeFiles) the two files are exchanged, the
// watch asked again and, when a break became pending meanwhile, exchanged
// back, so that the waiting open finds the old file under its name; the old
// file, then under `from`, is removed. Elsewhere the watch is asked right
// before a plain rename.
//
// kOk: the new file has the name and `from` is gone (or, where its removal
// failed, holds the old file). kFileInUse: an open waits: `to` is the old
// file as it was and `from` still the new one, for the caller to remove.
// Any other code: the rename's failure, both names as they were.
ResultCode PutInPlaceUnlessBroken(Env* env, std::string_view from,
                                  std::string_view to,
                                  const LeaseWatch& watch);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_LEASE_WATCH_H_
