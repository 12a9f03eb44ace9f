// The last phase of the setup run: six tables in turn are opened, packed
// (records marked deleted are removed for good), flushed, re-indexed and
// closed, each step reported "OK" or "ERROR". The posting table and the
// system table are left alone.
//
// Files in use are left alone: the pack with its flush, and the index
// rebuild, each hold write leases on the files they work on
// (tables::LeaseTable, IndexBuildOptions::lease). A table that another
// program has open, or opens during a step, is neither packed nor
// re-indexed nor written at its close (its pack and index lines say ERROR,
// code kFileInUse); an index in use is not rebuilt. Each such file is named
// once on the host's Notify line:
//   acctsetup: LEDGER.DBF is in use by another program; close it and run
//   acctsetup again
// Where the host gives no leases the steps go on as without them.
//
// The steps work on the files of the Env given and show their lines on
// the Screen given.

#ifndef ACCTSETUP_DATAFILES_COMPACT_H_
#define ACCTSETUP_DATAFILES_COMPACT_H_

#include <cstddef>
#include <cstdint>

#include "console/screen.h"
#include "datafiles/catalogue.h"
#include "datafiles/memory_share_env.h"
#include "datafiles/setup_context.h"
#include "tables/env.h"
#include "tables/index_keys.h"
#include "tables/record_sink.h"
#include "tables/table.h"

namespace datafiles {

// Clears the screen, writes one empty line, then maintains every row of the
// MaintenanceList with one empty line between two rows.
//
// The rows are independent files, so they are maintained side by side: one
// worker thread per row (MaintenanceWorkers at once), each running
// MaintainTable with a SetupContext of its own, on a transcript of its own
// (table_transcript.h) and through an Env of its own over env: a
// WriteNotingEnv counting into that row's context, so that each journal
// entry's mark says whether its own step changed a file, over a
// MemoryShareEnv giving each worker its share of the memory, by the size
// of its table and index (memory_share_env.h). This thread
// writes each row's lines on screen, row by row in the MaintenanceList's
// order, as they come; a row's progress shows only while its lines are the
// ones being written. The screen, the journal and every other part of
// context end as a run of the rows one after the other leaves them. How
// many rows are at work at once follows the memory (WorkersForMemory) and
// the free space (work_plan.h).
// REQUIRES: env is safe for one table per thread; nothing else writes the
// counter of a WriteNotingEnv that env may be.
void CompactAndReindex(SetupContext& context, console::Screen& screen,
                       tables::Env* env);

// The most rows maintained at once: the processors the host gives, at most
// one per row, one at least.
std::size_t MaintenanceWorkers();

// The least memory a worker's share may be: below it an index build's
// fixed needs (its reserve and read buffer, index.h) would leave its batch
// too small, or nothing at all where one build alone would have had room.
// It is the floor every worker's share keeps (memory_share_env.h).
inline constexpr std::uint64_t kMemoryPerWorker = kMemoryFloor;

// Fewer workers than `workers` when free_memory (Env::FreeMemory) does not
// give each kMemoryPerWorker: as many as it does, one at least (who then
// has all of it, as one table at a time has). Unknown memory bounds
// nothing.
std::size_t WorkersForMemory(std::size_t workers, std::uint64_t free_memory);

// The banner and the four steps of one row.
void MaintainTable(SetupContext& context, console::Screen& screen,
                   tables::Env* env, const MaintenanceRow& row);

// Gets `keys` ready to take, as the pack passes the records, the keys of
// the expression the row's index rebuild will use: the old index's own, or
// the catalogue's where its header is unusable (see RebuildIndex). Where
// neither can be had (no index, a table without records or in use, memory
// short) the keys take nothing and the rebuild reads the table. Reads only;
// the keys compile into the context's work area, which nothing else uses
// until the pack is over.
void PrepareIndexKeys(SetupContext& context, tables::Env* env,
                      const tables::TableHandle& handle,
                      const MaintenanceRow& row, tables::PackedKeys* keys);

// Rebuilds the row's index with Reindex, which keeps the expression and
// unique flag of the old file. An old file whose header cannot be used
// (shorter than its header, 517, 515) is built anew with CreateIndex from
// the catalogue's key expression; a missing index (2) stays a failure. A
// long build shows its percentage on a terminal. The build holds leases
// (see above): a table in use is not re-indexed, and a table or index in
// use gives kFileInUse. Returns the result of the last build tried. `keys`,
// when not null, are the keys the pack took (tables/index_keys.h): a build
// they are complete for reads nothing of the table; the index, the result
// and the screen are the same either way.
tables::ResultCode RebuildIndex(SetupContext& context, console::Screen& screen,
                                tables::Env* env,
                                const tables::TableHandle& handle,
                                const MaintenanceRow& row,
                                tables::PackedKeys* keys = nullptr);

// Removes every record marked deleted from the table in one pass (see
// tables::PackTable). LastResult receives what reading the records one by
// one would have left there: 502 after removals, 100 for a file that ends
// before its count, 0 otherwise, or the code of a pack that failed; a table
// that is not open or holds no records leaves it alone. Writes nothing on
// the screen but, on a terminal, a percentage while a long pack runs.
// The table is leased first: a table in use is left as it is, with
// kFileInUse. Returns 0 when the table was packed, else the failure's code.
// `sink`, when not null, is given the packed table's records as they pass
// (tables/record_sink.h).
tables::ResultCode PackTable(SetupContext& context, console::Screen& screen,
                             const tables::TableHandle& handle,
                             tables::RecordSink* sink = nullptr);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_COMPACT_H_
