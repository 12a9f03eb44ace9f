// Table files: dBASE III tables (.DBF), written byte for byte as dBASE III
// writes them.
//
// The file layout is stated in tables/table_format.h.
//
// The last-update date is written once, at creation, and never again.
// Removing a record moves the later records forward at once and never
// shortens the file; a pack that removes records ends the file right after
// the last record with one end byte.

#ifndef ACCTSETUP_TABLES_TABLE_H_
#define ACCTSETUP_TABLES_TABLE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/env.h"
#include "tables/pending_creation.h"
#include "tables/progress.h"
#include "tables/record_sink.h"
#include "tables/result_code.h"
#include "tables/table_format.h"

namespace tables {

inline constexpr int kMaxFields = 128;
inline constexpr int kMaxFieldNameLength = 10;

// One field definition as DefineField fills it and CreateTable reads it.
struct FieldDef {
  std::string name;  // at most 10 characters
  char type = 0;     // 'C', 'D', 'L', 'M' or 'N'
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
};

// Slots 1 to kMaxFields; slot 0 is not used.
using FieldDefList = std::array<FieldDef, kMaxFields + 1>;

// Record numbers count from 1. A signed type so that any caller's number,
// also 0 or a negative one, is simply out of range.
using RecordNumber = std::int64_t;

// One record's bytes. The library reads and writes only the first
// record-length bytes and refuses a buffer shorter than the record.
using RecordBuffer = std::span<std::uint8_t>;
using ConstRecordBuffer = std::span<const std::uint8_t>;

// What ReadRecord reports of a record's first byte: 0 for a blank (live),
// 1 for '*' (deleted), -1 for anything else.
using DeletionFlag = std::int16_t;

// A field of an open table, as read from its descriptor.
struct FieldInfo {
  std::string name;  // up to the first zero byte, at most 10 characters
  char type = 0;
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;  // as stored for N fields, 0 for others
  std::uint32_t offset = 0;   // within the record; the first field is at 1
};

// An open table. Obtained from OpenTable, released by CloseTable.
class Table {
 public:
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table();

  // The current record count, kept up to date by appends and removals.
  std::uint32_t RecordCount() const { return record_count_; }

  // The header length and record length exactly as stored in the header.
  std::uint16_t HeaderLength() const;
  std::uint16_t RecordLength() const;

  // The whole records the file holds from the header length on; a damaged
  // count may promise more. 0 when the file's size cannot be had.
  // REQUIRES: the table is open.
  std::uint64_t RecordsInFile() const;

  // The fields read from the descriptors, in file order.
  const std::vector<FieldInfo>& Fields() const { return fields_; }

  // Looks a field up as PutField does: the first 10 characters of name,
  // turned to upper case, compared exactly with the stored names.
  // Returns nullptr when no field matches.
  const FieldInfo* FindField(std::string_view name) const;

  // False, and every operation on the handle gives 506, after FlushTable
  // failed to reopen the file, or after a pack in place stopped on a
  // failure with its work still recorded in the file (the next OpenTable
  // finishes it).
  bool IsOpen() const { return file_ != nullptr; }

 private:
  // Index builds make their index and run files through the table's Env.
  friend class IndexBuilder;
  friend class PackedKeys;
  friend ResultCode OpenTable(std::string_view, int, std::unique_ptr<Table>*,
                              Env*);
  friend ResultCode ReadRecord(const std::unique_ptr<Table>&, RecordNumber,
                               RecordBuffer, DeletionFlag*);
  friend ResultCode ReadRecords(const std::unique_ptr<Table>&, RecordNumber,
                                std::span<std::uint8_t>, std::size_t*);
  friend ResultCode AppendRecord(const std::unique_ptr<Table>&,
                                 ConstRecordBuffer);
  friend ResultCode RemoveRecord(const std::unique_ptr<Table>&, RecordNumber);
  friend ResultCode FlushTable(const std::unique_ptr<Table>&);
  friend ResultCode CloseTable(std::unique_ptr<Table>*);
  friend ResultCode PackTable(const std::unique_ptr<Table>&, ResultCode*,
                              Progress*, RecordSink*);
  friend ResultCode LeaseTable(const std::unique_ptr<Table>&);
  friend bool TableInUse(const std::unique_ptr<Table>&);

  Table() = default;

  // Writes the header copy, with the current record count, at offset 0;
  // kFileInUse, writing nothing, for a table in use.
  // REQUIRES: file_ is open.
  ResultCode WriteHeader();

  // As WriteHeader, but nothing is written when the file's header already
  // holds these bytes (a read that fails or ends early writes them).
  ResultCode WriteChangedHeader();

  // The header copy's bytes with `count` as the record count.
  std::array<std::uint8_t, format::kHeaderSize> HeaderBytes(
      std::uint32_t count) const;

  // The table was found in use (see TableInUse): a lease held is given up
  // at once, so that the program waiting to open the file goes on.
  void NoteInUse();

  Env* env_ = nullptr;
  std::string file_name_;
  std::unique_ptr<File> file_;  // null when a reopen by FlushTable failed
  // As read at opening; record_count_, not its record_count, is the count
  // now.
  format::TableHeader header_;
  std::uint32_t record_count_ = 0;
  std::vector<FieldInfo> fields_;
  bool leased_ = false;  // file_ holds a write lease (LeaseTable)
  bool in_use_ = false;
};

// An open table, or null when the table is not open.
using TableHandle = std::unique_ptr<Table>;

// Checks a field definition and fills slot `slot` (1..128) of `list`.
// Results: 521 name, 522 type letter, 523 length, 524 decimals (tested in
// that order); the slot is left as it was on any refusal. A slot outside
// 1..128 gives 503 before any rule is tested; decimal places outside 0..255
// give 524 for every type.
ResultCode DefineField(std::string_view name, char type, int length,
                       int decimals, FieldDefList& list, int slot);

// Creates an empty table from slots 1 to field_count of `list`, replacing
// any file of that name, and leaves it closed. 503 for a field count outside
// 1..128 (no file touched), 504 for a type letter outside C D L M N, 523 for
// a slot of length 0 (which DefineField never fills). The table is written
// under a temporary name, flushed and put in place whole; a creation that
// fails before the table took its name leaves no file where none stood.
// Where the new file cannot take the name (a directory that keeps every
// name once made) the table is written under its own name instead.
// REQUIRES: slots 1..field_count were filled by DefineField.
ResultCode CreateTable(std::string_view file_name, int field_count,
                       const FieldDefList& list, Env* env = DefaultEnv());

// As CreateTable, and the table holds `records` from the start: whole
// records one after the other, each of the record length the field list
// gives (its first byte the deletion flag), with the count in the header,
// all of it written before the table takes its name. 525 for bytes that
// are not a whole number of records (no file touched).
ResultCode CreateTableWithRecords(std::string_view file_name, int field_count,
                                  const FieldDefList& list,
                                  std::span<const std::uint8_t> records,
                                  Env* env = DefaultEnv());

// CreateTableWithRecords in two parts (tables/pending_creation.h): the
// checks and the new file written beside the name now, the rest at Finish,
// which gives what CreateTableWithRecords gives. The field list and the
// records are copied. REQUIRES: env outlives the result.
std::unique_ptr<PendingCreation> StageTable(
    std::string_view file_name, int field_count, const FieldDefList& list,
    std::span<const std::uint8_t> records, Env* env = DefaultEnv());

// Opens a table for reading and writing. `mode` 0 is the only mode; it is
// accepted as given. On success *handle holds the open table; on failure it
// is null (a table it held before is dropped without a header write).
// 501 for a version byte other than 0x03/0x83 (top bit ignored), 100 for a
// file shorter than its header, and 501 for a file whose fields could not be
// worked on safely: no descriptor, more than 128, a field of length 0,
// fields running past the stored record length, or a stored header length
// below 32 or past the end of the file. Opening writes nothing, except
// where the file holds a pack in place that was stopped (a kill, a power
// cut, a failed write): that pack is finished first, and a failure to
// finish it is the opening's result (the file keeps what it needs to try
// again).
ResultCode OpenTable(std::string_view file_name, int mode, TableHandle* handle,
                     Env* env = DefaultEnv());

// Places `text` left-aligned in the named field of `buffer`, padded with
// blanks and cut at the field length. 515 when the table has no such field,
// 525 for a buffer shorter than the record; on both the buffer is unchanged.
// Byte 0 of the buffer is not touched.
// REQUIRES: the table is open (506 otherwise).
ResultCode PutField(const TableHandle& handle, std::string_view field_name,
                    RecordBuffer buffer, std::string_view text);

// Writes buffer as the new last record, the end bytes after it, and the
// header with the raised count. 525 for a buffer shorter than the record.
// A failed record write leaves the count as it was; once the record is
// written the count is raised in memory even if a later write fails.
// REQUIRES: the table is open (506 otherwise).
ResultCode AppendRecord(const TableHandle& handle, ConstRecordBuffer buffer);

// Reads records first, first + 1, ... into buffer, one after the other, in
// one read of the file: as many whole records as the buffer holds, and no
// more than there are up to the count. *count_read receives the number of
// records read. 525 for a buffer shorter than one record and 502 for first
// outside 1..count (nothing read, *count_read 0); 100 when the file ends
// before the last of them (*count_read: the whole records it did hold).
// REQUIRES: the table is open (506 otherwise).
ResultCode ReadRecords(const TableHandle& handle, RecordNumber first,
                       std::span<std::uint8_t> buffer, std::size_t* count_read);

// Reads record n into buffer and reports its deletion flag (flag may be
// null). 502 for n outside 1..count, with the record-length bytes of the
// buffer zeroed and flag -1; 100 when the file ends inside the record; 525
// for a buffer shorter than the record (buffer untouched, flag -1).
// REQUIRES: the table is open (506 otherwise, flag -1).
ResultCode ReadRecord(const TableHandle& handle, RecordNumber n,
                      RecordBuffer buffer, DeletionFlag* flag);

// Removes record n for good: later records move one place forward, the end
// bytes follow the new last record, the count drops by one. The header on
// disk is not rewritten and the file is never shortened. 526 for n outside
// 1..count, 514 when memory for one record is lacking. A failed move stops
// the removal with the count unchanged; a failed end-byte write is reported
// with the count lowered. REQUIRES: the table is open (506 otherwise).
ResultCode RemoveRecord(const TableHandle& handle, RecordNumber n);

// Removes for good every record marked deleted, leaving the records, header
// and descriptors that reading records 1 to the count in turn, removing each
// deleted one with RemoveRecord and reading the same number again after a
// removal, would leave; when at least one record goes, the file then ends
// right after the last record with one end byte 0x1A (a file that ends
// before its count loses no record and keeps its length). Works in one pass
// of large reads and writes, with memory that does not grow with the
// table. The packed table is written to a new file that replaces the old
// one whole, so an interruption leaves either; where no new file can be
// used the same bytes are written in place under a journal kept in the
// file (tables/pack_journal.h), which the next OpenTable finishes from
// after a kill, a power cut or a failed write. The header written carries
// the lowered count; the handle goes on with the packed file (after a
// failure in place with the work still recorded, it lets the file go: see
// Table::IsOpen). A failed read of the table leaves it as it was and gives
// the read's code. *last_read (when not null) receives what the last read
// of that record loop gives: 502 when records were removed, 100 when the
// file ends before the count, 0 otherwise; it is left alone for a table of
// no records. REQUIRES: the table is open (506 otherwise). `progress`, when
// not null, hears of the records dealt with (read and written); it never
// hears of the whole, as the file's end and its putting in place follow.
// `sink`, when not null, is given the records of the packed table as they
// pass (tables/record_sink.h); nothing of the pack depends on it.
ResultCode PackTable(const TableHandle& handle,
                     ResultCode* last_read = nullptr,
                     Progress* progress = nullptr,
                     RecordSink* sink = nullptr);

// Reads only (the file is opened with OpenFileForReading): *interrupted
// tells whether the named table holds a pack in place that was stopped,
// which the next OpenTable of it finishes (its journal at the file's end or
// in the side journal beside it, tables/pack_journal.h). *stray_journal,
// when not null, tells of a file under the side journal's name that is not
// this table's journal, which no opening applies or removes.
ResultCode FindInterruptedPack(std::string_view file_name, bool* interrupted,
                               Env* env = DefaultEnv(),
                               bool* stray_journal = nullptr);

// Writes the header, then closes and reopens the file. The handle stays
// open; if the header write fails nothing else is done (kFileInUse for a
// table in use). A header the file already holds byte for byte is not
// written again, so a table that did not change keeps its modification
// time. REQUIRES: the table is open (506 otherwise).
ResultCode FlushTable(const TableHandle& handle);

// Writes the header (unless the file holds it already, as FlushTable),
// closes the file and sets *handle to null; the handle is released even
// when the write or the close fails (the first failure is returned). A
// table in use is closed without the header write. 506 for a null handle.
ResultCode CloseTable(TableHandle* handle);

// Takes a write lease on the open table's file (File::TakeWriteLease) for
// the step about to work on it, so that no other program opens the file
// while the step changes it. The lease lasts until the file is closed (by
// FlushTable, CloseTable or a pack that replaces it, whose new file is
// leased in turn) or a break of it is seen. kOk: the step may go on: the
// lease is held, or the host gives none (the step goes on without one).
// kFileInUse: another program has the file open, and the table counts as
// in use. REQUIRES: the table is open (506 otherwise).
ResultCode LeaseTable(const TableHandle& handle);

// True once the table counts as in use: LeaseTable was refused, or a pack
// or an index build saw the lease break (another program opened the file
// meanwhile) and gave kFileInUse. Such a table's file is only read from
// then on: PackTable and FlushTable give kFileInUse and write nothing,
// CloseTable does not write the header. False for a null handle.
bool TableInUse(const TableHandle& handle);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_TABLE_H_
