// Index files: dBASE III indexes (.NDX), built over an open table. The file
// layout is in index_format.h.
//
// A build, in order: the table must be open (kNotOpen); the key expression
// is compiled into the work area (kNoSuchField, kBadExpression); the batch
// of entries sorted in memory is sized and taken: the whole table when a
// quarter of the free memory (Env::FreeMemory: what the process may still
// take) left after a reserve of 30,720 bytes and the read buffer holds it,
// else as many entries as that quarter holds (kOutOfMemory when not even
// one entry fits in what is left). A batch the host then refuses is halved
// until it can be had (kOutOfMemory when not even one entry can); tables
// larger than one batch go through run files, which have no names
// (Env::CreateScratchFile). Up to here no file is touched.
// Then a new file is made beside the index (tables/file_replace.h) with the
// header (root block 1, next free block 2) and an empty leaf at block 1; the
// table's records are read front to back from the end of its header, whole
// records per read, and each gives one entry; the entries are ordered and
// the tree is written bottom-up in one pass; the header is written again
// with the root and next free block, and the new file takes the index's
// name. Any failure leaves the old index as it was (and none where none
// stood); a table file that ends before the records its count promises
// gives kShortRead. Where no new file can be made beside the index, it is
// rewritten in place.
//
// A build right after a pack can take its entries from the keys the pack
// gathered as it passed the records (IndexBuildOptions::keys,
// tables/index_keys.h) instead of reading the table; all else is as above,
// and the index's bytes are the same.
//
// A file writes only where its bytes change: where an index file already
// stands (a plain file, or one a link leads to, of a header and a node at
// least), the build writes nothing at first but compares each block it
// would write with the old file's (tables/matching_file.h). An index whose
// every block and length come out as the old file's is left as it is: no
// new file, no write, no flush, no rename. The first block that differs
// makes the new file as above, which gets the old file's blocks compared
// so far and goes on from there (or, in place, the rewrite goes on from
// that block).

#ifndef ACCTSETUP_TABLES_INDEX_H_
#define ACCTSETUP_TABLES_INDEX_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "tables/env.h"
#include "tables/index_sort.h"
#include "tables/key_expression.h"
#include "tables/result_code.h"
#include "tables/progress.h"
#include "tables/table.h"

namespace tables {

class PackedKeys;  // tables/index_keys.h

// Runs one merge takes at most.
inline constexpr std::size_t kMaxMergeFanIn = 32;
// Largest read of the table file.
inline constexpr std::size_t kMaxTableReadBytes = 20480;

// Limits of one build. The defaults are those of every build of the
// program; tests give small ones to reach run files and merge passes with
// small tables. The index file's bytes do not depend on them.
struct IndexBuildOptions {
  // Entries sorted in memory at once at most; 0: as many as the memory
  // budget above allows.
  std::size_t batch_entries = 0;
  // Runs one merge takes at most; 2..kMaxMergeFanIn.
  std::size_t merge_fan_in = kMaxMergeFanIn;
  // Bytes of the table file read at once, rounded down to whole records
  // (one record at least).
  std::size_t read_bytes = kMaxTableReadBytes;
  // Hears how far the build has come, when not null: the records read,
  // then the entries written into the tree; the whole only once the index
  // is in place.
  Progress* progress = nullptr;
  // Keeps the build's files to it with write leases: an old index file is
  // opened for the build and leased (File::TakeWriteLease; kFileInUse and
  // nothing built when another program has it open), and the lease the
  // table holds (LeaseTable) is watched too. When either breaks (another
  // program opens the file meanwhile) the build is abandoned before the new
  // index takes the name: kFileInUse, the old index as it was, and the
  // table counts as in use when its own lease broke. An index rewritten in
  // place cannot keep its own lease (the rewrite opens it anew).
  bool lease = false;
  // Keys a pack took as it passed the records (tables/index_keys.h), when
  // not null: a build they are complete for takes them and reads nothing
  // of the table; its progress is then the entries written into the tree
  // alone. Any other build lets their memory go and reads the table as
  // without them.
  PackedKeys* keys = nullptr;
  // Threads a large batch of short keys (8 bytes at most) is sorted on at
  // most, the build's own among them and no more than the host's cores;
  // the others are started through start_thread, and none when it is
  // empty. The thread's signal mask and the like are the starter's to set.
  std::size_t sort_threads = 1;
  ThreadStarter start_thread;
  // Where a merge of a batch borrows more cores for the moment, when not
  // null (EntrySorter::SetSortThreads).
  CoreLender* core_lender = nullptr;
};

// Builds a new index file over records 1 to count of the open table,
// replacing any file of that name. 506 table not open, 514 memory short,
// 515 the expression names a field the table lacks, 517 the expression is
// invalid; on these the index file is left untouched.
ResultCode CreateIndex(const TableHandle& handle, std::string_view index_name,
                       std::string_view key_expression,
                       ExpressionWorkArea work_area, int slot_count,
                       bool unique,
                       const IndexBuildOptions& options = IndexBuildOptions{});

// CreateIndex in two parts (tables/pending_creation.h): the build runs now
// up to the moment its new file would take the name, and Finish puts it in
// place, giving what CreateIndex gives. Where the build would have to write
// the index file itself (no new file can be used beside it), nothing is
// written now and Finish does the whole build. Leases the build takes
// (options.lease) are held until Finish. The work area is used while the
// build compiles its key, which a Finish that does the whole build does
// again; several builds may be staged over one work area and one table.
// REQUIRES: the handle (and the table it holds) and the work area outlive
// the result.
std::unique_ptr<PendingCreation> StageIndex(
    const TableHandle& handle, std::string_view index_name,
    std::string_view key_expression, ExpressionWorkArea work_area,
    int slot_count, bool unique,
    const IndexBuildOptions& options = IndexBuildOptions{});

// Rebuilds an existing index file with the key expression and unique flag
// its header holds. 2 when the file is missing, 100 when it holds less than
// 256 bytes; then no new file is made.
ResultCode Reindex(const TableHandle& handle, std::string_view index_name,
                   ExpressionWorkArea work_area, int slot_count,
                   const IndexBuildOptions& options = IndexBuildOptions{});

// Reads the key expression and unique flag from the header of an existing
// index file, opened for reading only, as Reindex reads them before a
// build: 2 when the file is missing, 100 when it holds less than 256 bytes.
// Nothing is written.
ResultCode ReadIndexKey(Env* env, std::string_view index_name,
                        std::string* expression, bool* unique);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_H_
