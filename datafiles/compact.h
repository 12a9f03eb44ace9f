// The last phase of the setup run: six tables in turn are opened, packed
// (records marked deleted are removed for good), flushed, re-indexed and
// closed, each step reported "OK" or "ERROR". The posting table and the
// system table are left alone.

#ifndef ACCTSETUP_DATAFILES_COMPACT_H_
#define ACCTSETUP_DATAFILES_COMPACT_H_

#include "app/setup_context.h"
#include "console/host.h"
#include "datafiles/catalogue.h"
#include "tables/table.h"

namespace datafiles {

// Clears the screen, writes one empty line, then maintains every row of the
// MaintenanceList with one empty line between two rows.
void CompactAndReindex(app::SetupContext& context, console::Host& host);

// The banner and the four steps of one row.
void MaintainTable(app::SetupContext& context, console::Host& host,
                   const MaintenanceRow& row);

// Removes every record marked deleted from the table. The bound is the
// record count when the loop starts; a table that is not open examines no
// record. Writes nothing; every result lands in LastResult.
void PackTable(app::SetupContext& context, const tables::TableHandle& handle,
               tables::RecordBuffer buffer);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_COMPACT_H_
