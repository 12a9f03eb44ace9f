// Which entries of the data directory a file name reaches.
//
// A run reaches its files through an Env that matches names without
// regard to case (console/resolving_env.h): the catalogue's "LEDGER.DBF"
// is the directory's "ledger.dbf". Where several entries differ in case
// only, the run works on one of them and leaves the others, its twins,
// alone. Which one it works on is found by asking the Env itself: the
// entry that is the same file as what the Env's look-up of the name
// gives (device and inode), so that the answer holds for whatever Env the
// run is given.

#ifndef ACCTSETUP_DATAFILES_ENTRY_NAMES_H_
#define ACCTSETUP_DATAFILES_ENTRY_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"

namespace datafiles {

struct EntryNames {
  // The entry the Env's look-up of the name reaches, as the directory
  // spells it; the name itself when it reaches none (the file is missing).
  std::string used;
  // Every other entry whose name equals it but for ASCII case, in byte
  // order.
  std::vector<std::string> twins;
};

// `listing` is the directory's names (env->ListNames); empty when it could
// not be read, and then used is the name and there are no twins.
EntryNames EntryNamesOf(tables::Env* env,
                        const std::vector<std::string>& listing,
                        std::string_view name);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_ENTRY_NAMES_H_
