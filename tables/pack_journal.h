// In-place packs that a kill, a power cut or a failed write cannot damage.
//
// A table that cannot be replaced by a new file is packed inside its own
// file: its kept records move forward over the places of the removed ones.
// The pack keeps a journal in the table file itself, after the table's own
// bytes, so that it also works in a directory that takes no new file. The
// journal says how far the work has come; the work is done in batches whose
// every step can be done again with the same result, so whatever moment the
// work stops at, the next OpenTable of the file finishes it from the
// journal and every kept record is in the table exactly once, in order.
//
// Journal layout, from S, the file's size before the pack (integers
// little-endian, unsigned):
//   S                  the record that fills the places a removal freed in
//                      a table whose file ends before its count (record
//                      length R bytes; unused otherwise)
//   S + R              the batch area, A bytes: a batch's moved records
//                      before they go to their place
//   S + R + A          control slot 0, 128 bytes
//   S + R + A + 128    control slot 1, 128 bytes; the file ends here (T)
// Control slot (the valid slot of the higher sequence number counts; they
// are written in turn, so a torn write leaves the other one):
//   0   magic "DBFPACKJ"            8   layout version (4) = 1
//   12  flags (4): 1 the file ends before its count, 2 a batch is pending,
//       4 the next record read takes a removed record's place unexamined,
//       8 ... and so does the one after the pending batch
//   16  sequence number (8)         24  T, the file's size with the journal
//   32  S                           40  header length H
//   48  record length R             56  the count N of the header
//   64  the records read, 1..M      72  the batch area's size A
//   80  read frontier: the offset of the first record not yet read
//   88  write position: the offset the next kept record goes to
//   96  pending batch: its place    104 its length (bytes in the batch area)
//   112 the read frontier after it  120 CRC-32 of the batch's bytes (4)
//   124 CRC-32 of bytes 0..123 (4)
// A journal is the file's when its last 256 bytes hold a valid slot (magic,
// version, CRC) whose T is the file's size and whose figures agree.
//
// Steps of one batch (records read from the frontier r, kept ones going to
// the write position w, always w <= r): when the kept records' place lies
// wholly below r, they are written there, flushed, and the new (r, w)
// written to the other slot and flushed. Otherwise they are first written
// to the batch area together with a slot naming the pending batch and
// flushed (a pending batch whose bytes do not match its CRC was never
// written to its place and is dropped), then written to their place and
// flushed, then the advanced (r, w) is written and flushed. At the end:
// for a table of whole records the header's count and one end byte 0x1A
// after the last record are written and flushed, and the file is cut right
// after that byte, which also removes the journal; for a file that ends
// before its count the places after the moved records take the fill record
// and the file is cut back to S. A journal that cannot be written (no room
// on the disk) is removed again and the pack does not start.
//
// Side journal. Where the table's file cannot grow (a file-size limit:
// EFBIG) the same journal goes into a file of its own beside the table,
// named by SideJournalNameFor, created anew (never over an existing file),
// with flag 16 in its slots and, from offset 0, a 64-byte header that ties
// it to its table:
//   0   magic "DBFPACKS"            8   layout version (4) = 1
//   16  S (8)                       24  N (8)
//   32  H (8)                       40  CRC-32 of the table's first H bytes,
//                                       its count taken as 0 (4)
//   60  CRC-32 of bytes 0..59 (4)
// The fill record, batch area and slots follow from offset 64 as they
// follow S in the table's file; T is the side file's size. The journal is
// written and flushed, and its directory flushed, before the table's first
// write; it is removed, and the directory flushed, once the table is
// complete and flushed. A side journal is the table's only when its header
// is valid, the table's header matches its CRC and the table's size and
// count are S and N, or, once its slot says every record was read, those
// that the last step leaves (a size of S or of the write position + 1 and
// the packed count). A journal of that name that is not the table's is a
// stray: no opening applies it or removes it. A plain file there without a
// valid slot never held a journal (the table is touched only after slot 0
// is flushed, and one slot stays valid from then on): a read-write opening
// removes it.
//
// Internal to the table library.

#ifndef ACCTSETUP_TABLES_PACK_JOURNAL_H_
#define ACCTSETUP_TABLES_PACK_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"
#include "tables/progress.h"
#include "tables/result_code.h"

namespace tables {

// What an in-place pack is asked to do.
struct InPlacePackPlan {
  std::uint64_t header_length = 0;  // H
  std::uint64_t record_length = 0;  // R
  std::uint64_t count = 0;          // N, as the header has it
  std::uint64_t records = 0;        // M: min(N, whole records of the file)
  std::uint64_t file_size = 0;      // S
  std::uint64_t first = 0;          // the first record (1..M) whose slot changes
  // The file ends before its count: a removed record's place takes the
  // record after it unexamined, the count stays, and the places after the
  // moved records take `fill`.
  bool short_file = false;
  std::vector<std::uint8_t> fill;   // R bytes when short_file
};

// The default batch area: at most this many bytes of records are read and
// moved at once.
inline constexpr std::uint64_t kJournalBatchBytes = std::uint64_t{4} << 20;

// Where a table's side journal goes: the Env of the table's name and the
// side journal's name; a new side journal gets the permission bits `mode`
// and, when `owner_known`, is given the table's owner and group as far as
// the host lets it (so that whoever may write the table may finish its
// pack).
struct SideJournal {
  Env* env = nullptr;
  std::string name;
  std::uint32_t mode = 0600;
  bool owner_known = false;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// The side journal's name for the table `table_name`: "<stem>.$J" and the
// first letter of the extension (LEDGER.DBF: LEDGER.$JD), in the same
// directory.
std::string SideJournalNameFor(std::string_view table_name);

// Packs in place as described above. *kept receives the table's count
// afterwards. `batch_bytes` bounds the batch area (at least one record).
// `side`, when not null, is where the journal goes if the table's file
// cannot grow. Fails, leaving the file as it was (and no side journal),
// when the journal cannot be written; any later failure leaves a journal
// that the next CompletePackJournal finishes.
ResultCode PackInPlaceWithJournal(File* file, const InPlacePackPlan& plan,
                                  std::uint64_t batch_bytes,
                                  Progress* progress, std::uint32_t* kept,
                                  const SideJournal* side = nullptr);

// Reads only: *found tells whether the file ends with a pack journal or,
// with `side`, has a side journal of its own. *stray (when not null) tells
// of a file under the side journal's name that is not the table's journal.
ResultCode FindPackJournal(File* file, bool* found,
                           const SideJournal* side = nullptr,
                           bool* stray = nullptr);

// Finishes the pack whose journal the file ends with or, with `side`, is
// in its side journal, which then goes; does nothing (and *completed
// false) when it has none. A stray side journal is left as it is (*stray).
// A failure leaves the journal, so that a later call goes on from there.
ResultCode CompletePackJournal(File* file, bool* completed,
                               const SideJournal* side = nullptr,
                               bool* stray = nullptr);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_PACK_JOURNAL_H_
