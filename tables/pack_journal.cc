#include "tables/pack_journal.h"

#include "tables/path_names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "tables/coding.h"
#include "tables/table_format.h"

namespace tables {

namespace {

constexpr std::size_t kSlotBytes = 128;
constexpr std::size_t kSlotsBytes = 2 * kSlotBytes;
constexpr std::array<std::uint8_t, 8> kMagic = {'D', 'B', 'F', 'P',
                                                'A', 'C', 'K', 'J'};
constexpr std::uint32_t kLayoutVersion = 1;

constexpr std::uint32_t kFlagShortFile = 1;
constexpr std::uint32_t kFlagPending = 2;
constexpr std::uint32_t kFlagTakeNext = 4;
constexpr std::uint32_t kFlagPendingTakeNext = 8;
constexpr std::uint32_t kFlagSideFile = 16;

// The side journal's header: what ties it to its table.
constexpr std::size_t kSideHeaderBytes = 64;
constexpr std::array<std::uint8_t, 8> kSideMagic = {'D', 'B', 'F', 'P',
                                                    'A', 'C', 'K', 'S'};

// CRC-32 (the polynomial of zip and PNG).
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The figures of one control slot.
struct State {
  std::uint32_t flags = 0;
  std::uint64_t sequence = 0;
  std::uint64_t total_size = 0;     // T
  std::uint64_t original_size = 0;  // S
  std::uint64_t header_length = 0;
  std::uint64_t record_length = 0;
  std::uint64_t count = 0;
  std::uint64_t records = 0;
  std::uint64_t area_bytes = 0;
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t pending_place = 0;
  std::uint64_t pending_length = 0;
  std::uint64_t pending_read = 0;
  std::uint32_t pending_crc = 0;

  bool Has(std::uint32_t flag) const { return (flags & flag) != 0; }
  // Where the journal begins in the file that holds it.
  std::uint64_t Base() const {
    return Has(kFlagSideFile) ? kSideHeaderBytes : original_size;
  }
  std::uint64_t FillOffset() const { return Base(); }
  std::uint64_t AreaOffset() const { return Base() + record_length; }
  std::uint64_t SlotOffset(int slot) const {
    return AreaOffset() + area_bytes + kSlotBytes * static_cast<unsigned>(slot);
  }
  std::uint64_t RecordsEnd() const {
    return header_length + records * record_length;
  }
};

void EncodeState(const State& s, std::uint8_t* out) {
  std::memset(out, 0, kSlotBytes);
  std::memcpy(out, kMagic.data(), kMagic.size());
  EncodeFixed32(out + 8, kLayoutVersion);
  EncodeFixed32(out + 12, s.flags);
  EncodeFixed64(out + 16, s.sequence);
  EncodeFixed64(out + 24, s.total_size);
  EncodeFixed64(out + 32, s.original_size);
  EncodeFixed64(out + 40, s.header_length);
  EncodeFixed64(out + 48, s.record_length);
  EncodeFixed64(out + 56, s.count);
  EncodeFixed64(out + 64, s.records);
  EncodeFixed64(out + 72, s.area_bytes);
  EncodeFixed64(out + 80, s.read);
  EncodeFixed64(out + 88, s.write);
  EncodeFixed64(out + 96, s.pending_place);
  EncodeFixed64(out + 104, s.pending_length);
  EncodeFixed64(out + 112, s.pending_read);
  EncodeFixed32(out + 120, s.pending_crc);
  EncodeFixed32(out + 124, Crc32(std::span(out, 124)));
}

// Whether the figures describe a pack this code could have begun: every
// offset inside the table's records and every step one of whole records.
bool Plausible(const State& s) {
  const std::uint64_t h = s.header_length, r = s.record_length;
  if (r == 0 || r > 0xFFFF || h < format::kHeaderSize + 1 || h > 0xFFFF) {
    return false;
  }
  if (s.records > s.count || s.records > (s.original_size - std::min(
                                               s.original_size, h)) / r) {
    return false;
  }
  if (s.area_bytes < r || s.area_bytes % r != 0 ||
      s.area_bytes > (std::uint64_t{1} << 40)) {
    return false;
  }
  if (s.total_size != s.Base() + r + s.area_bytes + kSlotsBytes) {
    return false;
  }
  const std::uint64_t end = s.RecordsEnd();
  auto on_record = [&](std::uint64_t at) {
    return at >= h && at <= end && (at - h) % r == 0;
  };
  if (!on_record(s.read) || !on_record(s.write) || s.write > s.read) {
    return false;
  }
  if (s.Has(kFlagPending)) {
    if (s.pending_place != s.write || s.pending_length % r != 0 ||
        s.pending_length > s.area_bytes || !on_record(s.pending_read) ||
        s.pending_read <= s.read ||
        s.pending_place + s.pending_length > s.pending_read) {
      return false;
    }
  }
  return true;
}

bool DecodeState(const std::uint8_t* in, State* s) {
  if (std::memcmp(in, kMagic.data(), kMagic.size()) != 0) return false;
  if (DecodeFixed32(in + 8) != kLayoutVersion) return false;
  if (DecodeFixed32(in + 124) != Crc32(std::span(in, 124))) return false;
  s->flags = DecodeFixed32(in + 12);
  s->sequence = DecodeFixed64(in + 16);
  s->total_size = DecodeFixed64(in + 24);
  s->original_size = DecodeFixed64(in + 32);
  s->header_length = DecodeFixed64(in + 40);
  s->record_length = DecodeFixed64(in + 48);
  s->count = DecodeFixed64(in + 56);
  s->records = DecodeFixed64(in + 64);
  s->area_bytes = DecodeFixed64(in + 72);
  s->read = DecodeFixed64(in + 80);
  s->write = DecodeFixed64(in + 88);
  s->pending_place = DecodeFixed64(in + 96);
  s->pending_length = DecodeFixed64(in + 104);
  s->pending_read = DecodeFixed64(in + 112);
  s->pending_crc = DecodeFixed32(in + 120);
  return Plausible(*s);
}

ResultCode ReadExactly(File* file, std::uint64_t offset,
                       std::span<std::uint8_t> dst) {
  std::size_t got = 0;
  ResultCode rc = file->ReadAt(offset, dst, &got);
  if (rc == kOk && got < dst.size()) rc = kShortRead;
  return rc;
}

// The journal the file ends with: *found false when there is none. `side`:
// the file is a side journal (else a table with its journal at the end).
// *slot receives the slot the state was read from.
ResultCode ReadJournal(File* file, bool side, bool* found, State* state,
                       int* slot) {
  *found = false;
  std::uint64_t size = 0;
  ResultCode rc = file->Size(&size);
  if (rc != kOk) return rc;
  if (size < kSlotsBytes) return kOk;
  std::array<std::uint8_t, kSlotsBytes> bytes{};
  rc = ReadExactly(file, size - kSlotsBytes, bytes);
  if (rc != kOk) return rc;
  for (int i = 0; i < 2; ++i) {
    State s;
    if (!DecodeState(bytes.data() + kSlotBytes * static_cast<unsigned>(i),
                     &s) ||
        s.total_size != size || s.Has(kFlagSideFile) != side) {
      continue;
    }
    if (!*found || s.sequence > state->sequence) {
      *state = s;
      *slot = i;
      *found = true;
    }
  }
  return kOk;
}

// Runs a pack from a durable state to its end.
class JournalRun {
 public:
  // `journal`: the file that holds the journal (`table` itself for a
  // journal at the table's end).
  JournalRun(File* table, File* journal, const State& state, int last_slot,
             Progress* progress)
      : table_(table),
        journal_(journal),
        s_(state),
        next_slot_(1 - last_slot),
        progress_(progress) {}

  ResultCode Allocate() {
    try {
      in_.resize(static_cast<std::size_t>(s_.area_bytes));
      out_.resize(static_cast<std::size_t>(s_.area_bytes));
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    return kOk;
  }

  // The records moved so far and those before them.
  std::uint64_t kept_records() const {
    return (s_.write - s_.header_length) / s_.record_length;
  }

  // Writes the state to the slot not written last, and flushes.
  ResultCode Commit() {
    ++s_.sequence;
    std::array<std::uint8_t, kSlotBytes> bytes;
    EncodeState(s_, bytes.data());
    ResultCode rc = journal_->WriteAt(s_.SlotOffset(next_slot_), bytes);
    if (rc == kOk) rc = journal_->Sync();
    if (rc != kOk) return rc;
    next_slot_ = 1 - next_slot_;
    return kOk;
  }

  // Replays a pending batch from the batch area; one whose bytes do not
  // match never reached its place and is dropped.
  ResultCode ReplayPending() {
    if (!s_.Has(kFlagPending)) return kOk;
    const std::span<std::uint8_t> batch(
        out_.data(), static_cast<std::size_t>(s_.pending_length));
    ResultCode rc = ReadExactly(journal_, s_.AreaOffset(), batch);
    if (rc != kOk) return rc;
    if (Crc32(batch) != s_.pending_crc) {
      s_.flags &= ~(kFlagPending | kFlagPendingTakeNext);
      return kOk;
    }
    return PlacePending(batch);
  }

  // Moves every record from the read frontier on, then finishes.
  ResultCode Run() {
    const std::uint64_t r = s_.record_length;
    const std::uint64_t end = s_.RecordsEnd();
    while (s_.read < end) {
      const std::uint64_t n =
          std::min<std::uint64_t>(s_.area_bytes / r, (end - s_.read) / r);
      const std::span<std::uint8_t> source(in_.data(),
                                           static_cast<std::size_t>(n * r));
      ResultCode rc = ReadExactly(table_, s_.read, source);
      if (rc != kOk) return rc;
      bool take_next = s_.Has(kFlagTakeNext);
      std::size_t kept = 0;
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* record = source.data() + i * r;
        bool keep;
        if (!s_.Has(kFlagShortFile)) {
          keep = record[0] != format::kDeletedFlag;
        } else if (take_next) {
          take_next = false;
          keep = true;
        } else if (record[0] == format::kDeletedFlag) {
          take_next = true;
          keep = false;
        } else {
          keep = true;
        }
        if (keep) {
          std::memcpy(out_.data() + kept, record, static_cast<std::size_t>(r));
          kept += static_cast<std::size_t>(r);
        }
      }
      const std::uint64_t next_read = s_.read + n * r;
      const std::span<const std::uint8_t> batch(out_.data(), kept);
      if (s_.write + kept <= s_.read) {
        // The place holds only records already read and moved.
        if (kept > 0) {
          rc = table_->WriteAt(s_.write, batch);
          if (rc == kOk) rc = table_->Sync();
          if (rc != kOk) return rc;
        }
        s_.read = next_read;
        s_.write += kept;
        s_.flags = (s_.flags & ~kFlagTakeNext) | (take_next ? kFlagTakeNext : 0);
        rc = Commit();
        if (rc != kOk) return rc;
      } else {
        rc = journal_->WriteAt(s_.AreaOffset(), batch);
        if (rc != kOk) return rc;
        s_.flags |= kFlagPending;
        s_.flags = (s_.flags & ~kFlagPendingTakeNext) |
                   (take_next ? kFlagPendingTakeNext : 0);
        s_.pending_place = s_.write;
        s_.pending_length = kept;
        s_.pending_read = next_read;
        s_.pending_crc = Crc32(batch);
        rc = Commit();
        if (rc != kOk) return rc;
        rc = PlacePending(batch);
        if (rc != kOk) return rc;
      }
      // The journal's end (Finish) is work too: the whole is never told.
      if (progress_ != nullptr) {
        progress_->Report((s_.read - s_.header_length) / r,
                          std::uint64_t{s_.records} + 1);
      }
    }
    return Finish();
  }

 private:
  ResultCode PlacePending(std::span<const std::uint8_t> batch) {
    ResultCode rc = kOk;
    if (!batch.empty()) {
      rc = table_->WriteAt(s_.pending_place, batch);
      if (rc == kOk) rc = table_->Sync();
      if (rc != kOk) return rc;
    }
    s_.read = s_.pending_read;
    s_.write = s_.pending_place + s_.pending_length;
    const bool take_next = s_.Has(kFlagPendingTakeNext);
    s_.flags &= ~(kFlagPending | kFlagPendingTakeNext | kFlagTakeNext);
    if (take_next) s_.flags |= kFlagTakeNext;
    return Commit();
  }

  ResultCode Finish() {
    ResultCode rc = kOk;
    if (s_.Has(kFlagShortFile)) {
      const std::size_t r = static_cast<std::size_t>(s_.record_length);
      const std::span<std::uint8_t> fill(in_.data(), r);
      rc = ReadExactly(journal_, s_.FillOffset(), fill);
      const std::uint64_t fit = s_.area_bytes / s_.record_length;
      for (std::uint64_t i = 1; rc == kOk && i < fit; ++i) {
        std::memcpy(in_.data() + i * r, in_.data(), r);
      }
      std::uint64_t at = s_.write;
      while (rc == kOk && at < s_.RecordsEnd()) {
        const std::uint64_t n =
            std::min<std::uint64_t>(fit, (s_.RecordsEnd() - at) / r);
        rc = table_->WriteAt(at, std::span(in_.data(),
                                          static_cast<std::size_t>(n * r)));
        at += n * r;
      }
      if (rc == kOk) rc = table_->Sync();
      if (rc == kOk) rc = table_->Truncate(s_.original_size);
    } else {
      std::array<std::uint8_t, format::kCountBytes> count;
      format::EncodeRecordCount(
          static_cast<std::uint32_t>((s_.write - s_.header_length) /
                                     s_.record_length),
          count);
      rc = table_->WriteAt(format::kCountOffset, count);
      const std::array<std::uint8_t, 1> end_byte = {format::kEndByte};
      if (rc == kOk) rc = table_->WriteAt(s_.write, end_byte);
      if (rc == kOk) rc = table_->Sync();
      if (rc == kOk) rc = table_->Truncate(s_.write + 1);
    }
    if (rc == kOk) rc = table_->Sync();
    return rc;
  }

  File* table_;
  File* journal_;
  State s_;
  int next_slot_;
  Progress* progress_;
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
};

bool IsNoRoom(ResultCode rc) {
  return rc == kShortWrite || rc == ResultFromErrno(ENOSPC) ||
         rc == ResultFromErrno(EFBIG)
#ifdef EDQUOT
         || rc == ResultFromErrno(EDQUOT)
#endif
      ;
}

// CRC-32 of the table's header and descriptors (H bytes) with the count
// taken as 0: the bytes a pack never changes but for the count.
ResultCode HeaderCrc(File* table, std::uint64_t header_length,
                     std::uint32_t* crc, std::uint32_t* count) {
  std::vector<std::uint8_t> header;
  try {
    header.resize(static_cast<std::size_t>(header_length));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  ResultCode rc = ReadExactly(table, 0, header);
  if (rc != kOk) return rc;
  if (header.size() < format::kCountOffset + format::kCountBytes) {
    return kShortRead;
  }
  const std::span<std::uint8_t, format::kCountBytes> count_bytes(
      header.data() + format::kCountOffset, format::kCountBytes);
  *count = format::DecodeRecordCount(count_bytes);
  format::EncodeRecordCount(0, count_bytes);
  *crc = Crc32(header);
  return kOk;
}

// Side journal header: 0 magic "DBFPACKS" (8), 8 layout version (4),
// 16 S (8), 24 N (8), 32 H (8), 40 CRC-32 of the table's header with its
// count as 0 (4), 60 CRC-32 of bytes 0..59 (4).
void EncodeSideHeader(const State& s, std::uint32_t header_crc,
                      std::uint8_t* out) {
  std::memset(out, 0, kSideHeaderBytes);
  std::memcpy(out, kSideMagic.data(), kSideMagic.size());
  EncodeFixed32(out + 8, kLayoutVersion);
  EncodeFixed64(out + 16, s.original_size);
  EncodeFixed64(out + 24, s.count);
  EncodeFixed64(out + 32, s.header_length);
  EncodeFixed32(out + 40, header_crc);
  EncodeFixed32(out + 60, Crc32(std::span(out, 60)));
}

// Whether the side journal `journal`, whose state is `s`, belongs to
// `table` as it is now: its header is the one the journal was begun on,
// and its size and count are those of the pack under way (S and N), or,
// once every record is moved, those its last step leaves.
ResultCode SideJournalMatches(File* table, File* journal, const State& s,
                              bool* matches) {
  *matches = false;
  std::array<std::uint8_t, kSideHeaderBytes> bytes{};
  ResultCode rc = ReadExactly(journal, 0, bytes);
  if (rc != kOk) return rc;
  if (std::memcmp(bytes.data(), kSideMagic.data(), kSideMagic.size()) != 0 ||
      DecodeFixed32(bytes.data() + 8) != kLayoutVersion ||
      DecodeFixed32(bytes.data() + 60) != Crc32(std::span(bytes.data(), 60)) ||
      DecodeFixed64(bytes.data() + 16) != s.original_size ||
      DecodeFixed64(bytes.data() + 24) != s.count ||
      DecodeFixed64(bytes.data() + 32) != s.header_length) {
    return kOk;
  }
  std::uint64_t size = 0;
  rc = table->Size(&size);
  if (rc != kOk) return rc;
  if (size < s.header_length) return kOk;
  std::uint32_t crc = 0, count = 0;
  rc = HeaderCrc(table, s.header_length, &crc, &count);
  if (rc != kOk) return rc;
  if (crc != DecodeFixed32(bytes.data() + 40)) return kOk;
  if (size == s.original_size && count == s.count) {
    *matches = true;
  } else if (!s.Has(kFlagShortFile) && s.read == s.RecordsEnd()) {
    const std::uint64_t kept = (s.write - s.header_length) / s.record_length;
    *matches = count == kept &&
               (size == s.original_size || size == s.write + 1);
  }
  return kOk;
}

// Writes a new journal with an area of `area_bytes` into `journal`: after
// the table's bytes when it is `table`, else into the empty side file of
// `side`, whose directory is flushed too; then reads it back. On failure
// the table file is cut back to its size (a side file is left to the
// caller); *cut_back tells whether that worked.
ResultCode StartJournal(File* table, File* journal, const SideJournal* side,
                        const InPlacePackPlan& plan, std::uint64_t area_bytes,
                        State* state, bool* cut_back) {
  *cut_back = true;
  State& s = *state;
  s = State{};
  s.flags = (plan.short_file ? kFlagShortFile : 0) |
            (side != nullptr ? kFlagSideFile : 0);
  s.original_size = plan.file_size;
  s.header_length = plan.header_length;
  s.record_length = plan.record_length;
  s.count = plan.count;
  s.records = plan.records;
  s.area_bytes = area_bytes;
  s.total_size = s.Base() + plan.record_length + area_bytes + kSlotsBytes;
  s.read = s.write =
      plan.header_length + (plan.first - 1) * plan.record_length;
  s.sequence = 1;

  std::vector<std::uint8_t> bytes;
  try {
    bytes.assign(static_cast<std::size_t>(
                     std::min<std::uint64_t>(area_bytes, std::uint64_t{1} << 20)),
                 0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  ResultCode rc = kOk;
  if (side != nullptr) {
    std::uint32_t crc = 0, count = 0;
    rc = HeaderCrc(table, plan.header_length, &crc, &count);
    std::array<std::uint8_t, kSideHeaderBytes> header{};
    EncodeSideHeader(s, crc, header.data());
    if (rc == kOk) rc = journal->WriteAt(0, header);
  }
  // The fill record, the batch area (really written, so the room is
  // taken now) and an empty slot 1 first, flushed; then slot 0.
  std::vector<std::uint8_t> fill = plan.fill;
  fill.resize(static_cast<std::size_t>(plan.record_length), 0);
  if (rc == kOk) rc = journal->WriteAt(s.FillOffset(), fill);
  for (std::uint64_t at = 0; rc == kOk && at < area_bytes;) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size(), area_bytes - at));
    rc = journal->WriteAt(s.AreaOffset() + at, std::span(bytes.data(), n));
    at += n;
  }
  std::array<std::uint8_t, kSlotBytes> slot{};
  if (rc == kOk) rc = journal->WriteAt(s.SlotOffset(1), slot);
  if (rc == kOk) rc = journal->Sync();
  if (rc == kOk) {
    EncodeState(s, slot.data());
    rc = journal->WriteAt(s.SlotOffset(0), slot);
  }
  if (rc == kOk) rc = journal->Sync();
  if (rc == kOk && side != nullptr) rc = side->env->SyncDirectoryOf(side->name);
  if (rc == kOk) {
    // The work starts only under a journal the next opening finds.
    bool found = false;
    State read;
    int read_slot = 0;
    rc = ReadJournal(journal, side != nullptr, &found, &read, &read_slot);
    if (rc == kOk && (!found || read.sequence != s.sequence)) {
      rc = ResultFromErrno(EIO);
    }
    bool matches = true;
    if (rc == kOk && side != nullptr) {
      rc = SideJournalMatches(table, journal, read, &matches);
    }
    if (rc == kOk && !matches) rc = ResultFromErrno(EIO);
  }
  if (rc != kOk && side == nullptr) {
    // Nothing of the table was touched; the journal goes again, as far as
    // the file lets it (a journal left half-written is no valid journal).
    *cut_back = table->Truncate(plan.file_size) == kOk && table->Sync() == kOk;
  }
  return rc;
}

// Removes the side journal and flushes its directory.
ResultCode RemoveSideJournal(const SideJournal& side) {
  ResultCode rc = side.env->RemoveFile(side.name);
  if (rc == kOk) rc = side.env->SyncDirectoryOf(side.name);
  return rc;
}

// Creates the side journal, which must not exist yet, with the access of
// its table as far as the host gives it.
ResultCode CreateSideJournal(const SideJournal& side,
                             std::unique_ptr<File>* file) {
  ResultCode rc = side.env->CreateNewFile(side.name, side.mode, file);
  if (rc != kOk) {
    file->reset();
    return rc;
  }
  if (side.owner_known) {
    static_cast<void>((*file)->SetAccess(side.mode, side.owner, side.group));
  }
  return kOk;
}

// The side journal of `side` that belongs to `table`, opened for writing
// or, when `read_only`, for reading: null in *journal when there is none.
// *stray tells of a plain file of its name that is no journal of the table.
// A file there without a valid slot never held a journal (the table's
// records are touched only once a slot is written and flushed, and from
// then on one slot is always valid): it is what a start stopped before
// its journal was complete left, no stray, and unless `read_only` it is
// removed.
ResultCode OpenSideJournal(File* table, const SideJournal* side,
                           bool read_only, std::unique_ptr<File>* journal,
                           State* state, int* slot, bool* stray) {
  journal->reset();
  *stray = false;
  if (side == nullptr || side->env == nullptr) return kOk;
  FileStatus status;
  ResultCode rc = side->env->StatFile(side->name, &status);
  if (rc != kOk || !status.exists) return rc;
  if (!status.is_regular) {
    *stray = true;
    return kOk;
  }
  std::unique_ptr<File> file;
  rc = read_only ? side->env->OpenFileForReading(side->name, &file)
                 : side->env->OpenFile(side->name, &file);
  if (rc != kOk) return rc;
  bool found = false, matches = false;
  rc = ReadJournal(file.get(), true, &found, state, slot);
  if (rc == kOk && found) {
    rc = SideJournalMatches(table, file.get(), *state, &matches);
  }
  if (rc != kOk) return rc;
  if (!found) {
    rc = file->Close();
    if (rc == kOk && !read_only) rc = RemoveSideJournal(*side);
    return rc;
  }
  if (!matches) {
    *stray = true;
    return file->Close();
  }
  *journal = std::move(file);
  return kOk;
}

}  // namespace

std::string SideJournalNameFor(std::string_view table_name) {
  const std::size_t slash = LastSeparatorIn(table_name);
  const std::size_t base_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view base = table_name.substr(base_at);
  const std::size_t dot = base.find('.');
  const std::string_view stem = base.substr(0, std::min<std::size_t>(dot, 8));
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1);
  std::string name(table_name.substr(0, base_at));
  name += stem;
  name += ".$J";
  name += extension.substr(0, 1);
  return name;
}

ResultCode PackInPlaceWithJournal(File* file, const InPlacePackPlan& plan,
                                  std::uint64_t batch_bytes,
                                  Progress* progress, std::uint32_t* kept,
                                  const SideJournal* side) {
  const std::uint64_t r = plan.record_length;
  if (r == 0 || plan.first == 0 || plan.first > plan.records) {
    return kNotOpen;
  }
  // The area holds whole records, no more than the records to move.
  const std::uint64_t to_move = plan.records - plan.first + 1;
  std::uint64_t area =
      std::max<std::uint64_t>(1, std::min(batch_bytes / r, to_move)) * r;
  State state;
  ResultCode rc;
  std::unique_ptr<File> side_file;
  for (;;) {
    bool cut_back = false;
    if (side_file == nullptr) {
      if (side != nullptr && side->env != nullptr &&
          plan.file_size + r + area + kSlotsBytes >
              side->env->FileSizeLimit()) {
        // The table's file cannot grow that far: the journal goes beside
        // it, in a file of its own, where the directory takes one.
        rc = CreateSideJournal(*side, &side_file);
        if (rc != kOk) {
          return rc == ResultFromErrno(EEXIST) ? ResultFromErrno(EFBIG) : rc;
        }
        continue;
      }
      rc = StartJournal(file, file, nullptr, plan, area, &state, &cut_back);
      if (rc == kOk) break;
    } else {
      rc = StartJournal(file, side_file.get(), side, plan, area, &state,
                        &cut_back);
      if (rc == kOk) break;
      side_file->Close();
      side_file.reset();
      cut_back = RemoveSideJournal(*side) == kOk;
      if (cut_back && IsNoRoom(rc) && area != r) {
        std::unique_ptr<File> again;
        if (CreateSideJournal(*side, &again) != kOk) return rc;
        side_file = std::move(again);
      }
    }
    // On a nearly full disk a smaller area may still fit.
    if (!IsNoRoom(rc) || area == r || !cut_back) return rc;
    area = std::max(r, area / 2 / r * r);
  }
  File* journal = side_file != nullptr ? side_file.get() : file;
  JournalRun run(file, journal, state, 0, progress);
  rc = run.Allocate();
  if (rc == kOk) rc = run.Run();
  if (rc != kOk) return rc;
  if (side_file != nullptr) {
    // The table is whole and flushed: its journal may go.
    side_file->Close();
    side_file.reset();
    rc = RemoveSideJournal(*side);
    if (rc != kOk) return rc;
  }
  *kept = plan.short_file ? static_cast<std::uint32_t>(plan.count)
                          : static_cast<std::uint32_t>(run.kept_records());
  return kOk;
}

ResultCode FindPackJournal(File* file, bool* found, const SideJournal* side,
                           bool* stray) {
  if (stray != nullptr) *stray = false;
  State state;
  int slot = 0;
  ResultCode rc = ReadJournal(file, false, found, &state, &slot);
  if (rc != kOk || *found) return rc;
  std::unique_ptr<File> journal;
  bool side_stray = false;
  rc = OpenSideJournal(file, side, true, &journal, &state, &slot, &side_stray);
  if (rc != kOk) return rc;
  if (stray != nullptr) *stray = side_stray;
  *found = journal != nullptr;
  return journal != nullptr ? journal->Close() : kOk;
}

ResultCode CompletePackJournal(File* file, bool* completed,
                               const SideJournal* side, bool* stray) {
  *completed = false;
  if (stray != nullptr) *stray = false;
  State state;
  int slot = 0;
  bool found = false;
  ResultCode rc = ReadJournal(file, false, &found, &state, &slot);
  if (rc != kOk) return rc;
  std::unique_ptr<File> journal;
  if (!found) {
    bool side_stray = false;
    rc = OpenSideJournal(file, side, false, &journal, &state, &slot,
                         &side_stray);
    if (rc != kOk) return rc;
    if (stray != nullptr) *stray = side_stray;
    if (journal == nullptr) return kOk;
  }
  JournalRun run(file, journal != nullptr ? journal.get() : file, state, slot,
                 nullptr);
  rc = run.Allocate();
  if (rc == kOk) rc = run.ReplayPending();
  if (rc == kOk) rc = run.Run();
  if (rc == kOk && journal != nullptr) {
    journal->Close();
    journal.reset();
    rc = RemoveSideJournal(*side);
  }
  if (rc == kOk) *completed = true;
  return rc;
}

}  // namespace tables
