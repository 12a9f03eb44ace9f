// PackTable: removes every record marked deleted in one pass.
//
// The records, header and descriptors are, byte for byte, what reading
// record 1, 2, ... up to the count taken at the start and removing each
// deleted record with RemoveRecord leaves (a removal moves every later
// record one place forward; the number is then read again, so the record
// that moved into its place is examined next):
//
// A table whose file holds all the records its count promises (N records of
// length R from header length H; slot c lies at H + (c - 1) * R): slots
// 1..m hold the m records not marked deleted, in their order, and the
// header's count is m. When m < N the file then ends at slot m + 1 with a
// single end byte 0x1A (H + m * R + 1 bytes): nothing of the removed
// records or of what followed the records stays behind. When nothing is
// deleted the file is not touched.
//
// A table whose file ends before record N (F < N whole records in it, as a
// damaged count gives): every removal fails when it reaches record F + 1,
// after moving records 2..F of the rest one place forward; the count never
// drops, no record goes and the file keeps its length. So a deleted
// record's place takes the record after it, which is never examined, and
// the last whole record fills the places the moves leave free. This is
// worked out in one pass over the F records, in time proportional to the
// file, not to the count.
//
// The packed table is written to a new file beside the old one and put in
// place (tables/file_replace.h); where that cannot be done the same bytes
// are written in place, under a journal that makes the work safe to stop
// at any moment (tables/pack_journal.h).
//
// A table whose file is leased (LeaseTable) is packed only while no other
// program waits to open it: a break seen before the work, during the copy
// or when the new file is to take the name abandons the pack (the old file
// as it was, kFileInUse). Work in place cannot be undone: a break that
// comes once it has begun is answered by finishing it, the other program's
// open waiting meanwhile for the host's lease-break time at most.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tables/coding.h"
#include "tables/file_replace.h"
#include "tables/lease_watch.h"
#include "tables/pack_journal.h"
#include "tables/result_code.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace tables {

namespace {

// Bytes read or written at once.
constexpr std::size_t kBlockBytes = kPackBlockBytes;
// A pack into a new file hands the disk the bytes it wrote before the last
// kWriteBehindStart as it goes on (File::WriteBehind), so that the disk has
// many of them at work at once, and waits for those before the last
// kWriteBehindLag (File::AwaitWriteBehind). A pack keeps a slow disk's
// pace, and leaves it so much to write at its final flush at most; a disk
// that keeps up is never waited for.
constexpr std::uint64_t kWriteBehindStart = std::uint64_t{4} << 20;
constexpr std::uint64_t kWriteBehindLag = std::uint64_t{64} << 20;
static_assert(kWriteBehindStart < kWriteBehindLag);

// Reads a file front to back in blocks of whole records. Its progress tells,
// before each block is read, the records handed out so far (after
// counted_before others, of counted_total): those the pack has already
// dealt with, so the last block's records and what follows them never
// count as done.
class RecordReader {
 public:
  RecordReader(File* file, std::uint64_t offset, std::size_t record_length,
               std::uint64_t records, std::vector<std::uint8_t>* buffer,
               Progress* progress = nullptr, std::uint64_t counted_before = 0,
               std::uint64_t counted_total = 0)
      : file_(file),
        offset_(offset),
        record_length_(record_length),
        left_(records),
        total_(records),
        buffer_(buffer),
        progress_(progress),
        counted_before_(counted_before),
        counted_total_(counted_total != 0 ? counted_total : records) {}

  // The next record, or null at the end or on a failure (see status()).
  const std::uint8_t* Next() {
    if (at_ == in_buffer_) {
      if (left_ == 0 || status_ != kOk) return nullptr;
      if (progress_ != nullptr) {
        progress_->Report(counted_before_ + total_ - left_, counted_total_);
      }
      const std::uint64_t fit = buffer_->size() / record_length_;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(fit, left_));
      std::size_t got = 0;
      status_ = file_->ReadAt(
          offset_, std::span(buffer_->data(), n * record_length_), &got);
      if (status_ == kOk && got < n * record_length_) status_ = kShortRead;
      if (status_ != kOk) return nullptr;
      offset_ += n * record_length_;
      left_ -= n;
      in_buffer_ = n;
      at_ = 0;
    }
    return buffer_->data() + record_length_ * at_++;
  }

  ResultCode status() const { return status_; }
  // The offset of the first byte not yet read.
  std::uint64_t frontier() const { return offset_; }

 private:
  File* file_;
  std::uint64_t offset_;
  std::size_t record_length_;
  std::uint64_t left_;
  std::uint64_t total_;
  std::vector<std::uint8_t>* buffer_;
  Progress* progress_;
  std::uint64_t counted_before_;
  std::uint64_t counted_total_;
  std::size_t in_buffer_ = 0;
  std::size_t at_ = 0;
  ResultCode status_ = kOk;
};

// Writes bytes front to back from a starting offset, in blocks.
class BlockWriter {
 public:
  // `write_behind`: the file is new and flushed when done: its bytes go to
  // the disk kWriteBehindStart behind the writes and are waited for
  // kWriteBehindLag behind them. `watch`, when not null: a block is not written
  // once a watched lease is broken (kFileInUse).
  BlockWriter(File* file, std::uint64_t offset,
              std::vector<std::uint8_t>* buffer, bool write_behind,
              const LeaseWatch* watch = nullptr)
      : file_(file),
        offset_(offset),
        buffer_(buffer),
        write_behind_(write_behind),
        watch_(watch),
        started_(offset),
        waited_(offset) {}

  ResultCode Append(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0 && status_ == kOk) {
      if (used_ == buffer_->size()) Flush();
      const std::size_t n = std::min(size, buffer_->size() - used_);
      std::memcpy(buffer_->data() + used_, bytes, n);
      used_ += n;
      bytes += n;
      size -= n;
    }
    return status_;
  }

  ResultCode Flush() {
    if (status_ == kOk && watch_ != nullptr && watch_->Broken()) {
      status_ = kFileInUse;
    }
    if (status_ == kOk && used_ > 0) {
      status_ = file_->WriteAt(offset_, std::span(buffer_->data(), used_));
      offset_ += used_;
      used_ = 0;
      if (status_ == kOk && write_behind_) HandToTheDisk();
    }
    return status_;
  }

  // The offset the next appended byte goes to.
  std::uint64_t position() const { return offset_ + used_; }
  ResultCode status() const { return status_; }

 private:
  void HandToTheDisk() {
    if (offset_ > kWriteBehindStart && offset_ - kWriteBehindStart > started_) {
      const std::uint64_t to = offset_ - kWriteBehindStart;
      file_->WriteBehind(started_, to - started_);
      started_ = to;
    }
    if (offset_ > kWriteBehindLag && offset_ - kWriteBehindLag > waited_) {
      const std::uint64_t to = offset_ - kWriteBehindLag;
      file_->AwaitWriteBehind(waited_, to - waited_);
      waited_ = to;
    }
  }

  File* file_;
  std::uint64_t offset_;
  std::vector<std::uint8_t>* buffer_;
  bool write_behind_;
  const LeaseWatch* watch_;
  std::size_t used_ = 0;
  std::uint64_t started_;  // bytes before it are handed to the disk
  std::uint64_t waited_;   // ... and before this, waited for
  ResultCode status_ = kOk;
};

struct Shape {
  std::uint64_t header_length = 0;
  std::uint64_t record_length = 0;
  std::uint64_t count = 0;      // N, the records the header promises
  std::uint64_t file_size = 0;
  std::uint64_t whole = 0;      // F, the whole records the file holds

  std::uint64_t Slot(std::uint64_t c) const {
    return header_length + (c - 1) * record_length;
  }
};

// Bytes of a block buffer for this table: at most kBlockBytes, no more than
// the file holds (small tables take small buffers), one record at least.
std::size_t BlockBytesFor(const Shape& shape) {
  const std::size_t r = static_cast<std::size_t>(shape.record_length);
  const std::size_t bytes = static_cast<std::size_t>(
      std::min<std::uint64_t>(kBlockBytes, shape.file_size));
  return std::max(r, bytes / r * r);
}

bool IsDeleted(const std::uint8_t* record) {
  return record[0] == format::kDeletedFlag;
}

// The plan of one pack, worked out by a first read-only pass.
struct Plan {
  bool changes = false;        // some record is removed or moved
  std::uint64_t first = 0;     // the first slot whose bytes change
  std::vector<std::uint8_t> last;  // record N (or F for a short file)
};

// Copies bytes [from, to) of `in` to `out` at their own offsets' order.
// progress, when not null, hears before each block of the records before
// `from` (after the header of header_length bytes, records of
// record_length) of total.
struct CopyProgress {
  Progress* progress = nullptr;
  std::uint64_t header_length = 0;
  std::uint64_t record_length = 1;
  std::uint64_t total = 0;
  void At(std::uint64_t offset) const {
    if (progress == nullptr) return;
    const std::uint64_t past =
        offset > header_length ? (offset - header_length) / record_length : 0;
    progress->Report(std::min(past, total), total);
  }
};

ResultCode CopyRange(File* in, std::uint64_t from, std::uint64_t to,
                     BlockWriter* out, std::vector<std::uint8_t>* buffer,
                     bool* read_failed, const CopyProgress& progress = {}) {
  while (from < to) {
    progress.At(from);
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(to - from, buffer->size()));
    std::size_t got = 0;
    ResultCode rc = in->ReadAt(from, std::span(buffer->data(), n), &got);
    if (rc == kOk && got < n) rc = kShortRead;
    if (rc != kOk) {
      *read_failed = true;
      return rc;
    }
    rc = out->Append(buffer->data(), n);
    if (rc != kOk) return rc;
    from += n;
  }
  return kOk;
}

// Finds the first slot that changes and reads the record that fills the
// freed places; reads only. `sink`, when not null, takes the records before
// the first slot that changes (every record when none does).
ResultCode MakePlan(File* file, const Shape& shape,
                    std::vector<std::uint8_t>* buffer, Plan* plan,
                    RecordSink* sink) {
  const std::uint64_t records = std::min(shape.count, shape.whole);
  if (records == 0) return kOk;
  const std::size_t r = static_cast<std::size_t>(shape.record_length);
  RecordReader reader(file, shape.header_length, r, records, buffer);
  std::uint64_t n = 0;
  while (const std::uint8_t* record = reader.Next()) {
    ++n;
    if (IsDeleted(record)) {
      plan->changes = true;
      plan->first = n;
      break;
    }
    if (sink != nullptr) sink->Take(record);
  }
  if (reader.status() != kOk) return reader.status();
  if (!plan->changes) return kOk;
  plan->last.resize(r);
  std::size_t got = 0;
  ResultCode rc = file->ReadAt(shape.Slot(records), plan->last, &got);
  if (rc == kOk && got < r) rc = kShortRead;
  return rc;
}

// Writes the packed table into the new file `out`, reading `in`: the bytes
// before the first slot that changes, then the packed records and what
// follows them. *kept receives the record count the table has afterwards;
// *read_failed is set when a read of `in` failed (rather than a write). The
// new file is not written on once `watch` is broken (kFileInUse).
// `sink`, when not null, takes each record kept from the first slot that
// changes on (a file that ends before its count gives it none).
ResultCode WritePacked(File* in, File* out, const Shape& shape,
                       const Plan& plan, std::uint32_t* kept,
                       bool* read_failed, Progress* progress,
                       const LeaseWatch* watch, RecordSink* sink) {
  std::vector<std::uint8_t> read_buffer, write_buffer;
  const std::size_t r = static_cast<std::size_t>(shape.record_length);
  try {
    read_buffer.resize(BlockBytesFor(shape));
    write_buffer.resize(BlockBytesFor(shape));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const bool short_file = shape.whole < shape.count;
  const std::uint64_t records = std::min(shape.count, shape.whole);
  BlockWriter writer(out, 0, &write_buffer, true, watch);
  const CopyProgress copy_progress{progress, shape.header_length, r, records};
  ResultCode rc = CopyRange(in, 0, shape.Slot(plan.first), &writer,
                            &read_buffer, read_failed, copy_progress);
  if (rc != kOk) return rc;

  RecordReader reader(in, shape.Slot(plan.first), r, records - plan.first + 1,
                      &read_buffer, progress, plan.first - 1, records);
  std::uint64_t written = plan.first - 1;  // slots filled so far
  if (!short_file) {
    while (const std::uint8_t* record = reader.Next()) {
      if (IsDeleted(record)) continue;
      rc = writer.Append(record, r);
      if (rc != kOk) return rc;
      if (sink != nullptr) sink->Take(record);
      ++written;
    }
    if (reader.status() != kOk) {
      *read_failed = true;
      return reader.status();
    }
    // The file ends right after the last record, with one end byte.
    const std::uint8_t end_byte = format::kEndByte;
    rc = writer.Append(&end_byte, 1);
    if (rc != kOk) return rc;
    *kept = static_cast<std::uint32_t>(written);
  } else {
    // A deleted record's place takes the next record unexamined; places
    // past the records left take the last whole record.
    bool take_next = false;
    while (const std::uint8_t* record = reader.Next()) {
      if (take_next) {
        take_next = false;
      } else if (IsDeleted(record)) {
        take_next = true;
        continue;
      }
      rc = writer.Append(record, r);
      if (rc != kOk) return rc;
      ++written;
    }
    if (reader.status() != kOk) {
      *read_failed = true;
      return reader.status();
    }
    for (; written < records; ++written) {
      rc = writer.Append(plan.last.data(), r);
      if (rc != kOk) return rc;
    }
    rc = CopyRange(in, shape.Slot(records + 1), shape.file_size, &writer,
                   &read_buffer, read_failed);
    if (rc != kOk) return rc;
    *kept = static_cast<std::uint32_t>(shape.count);
  }
  return writer.Flush();
}

}  // namespace

ResultCode PackTable(const TableHandle& handle, ResultCode* last_read,
                     Progress* progress, RecordSink* sink) {
  if (handle == nullptr || handle->file_ == nullptr) return kNotOpen;
  Table& table = *handle;
  if (table.in_use_) return kFileInUse;
  LeaseWatch watch;
  if (table.leased_) watch.Add(table.file_.get());
  Shape shape;
  shape.header_length = table.HeaderLength();
  shape.record_length = table.RecordLength();
  shape.count = table.record_count_;
  if (shape.count == 0) return kOk;
  ResultCode rc = table.file_->Size(&shape.file_size);
  if (rc != kOk) return rc;
  shape.whole = shape.file_size > shape.header_length
                    ? (shape.file_size - shape.header_length) /
                          shape.record_length
                    : 0;
  ResultCode loop_last = shape.whole < shape.count ? kShortRead : kOk;
  // A file that ends before its count has records no reading gives whole.
  if (shape.whole < shape.count) sink = nullptr;

  Plan plan;
  {
    std::vector<std::uint8_t> buffer;
    try {
      buffer.resize(BlockBytesFor(shape));
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    rc = MakePlan(table.file_.get(), shape, &buffer, &plan, sink);
    if (rc != kOk) return rc;  // nothing written
  }
  if (!plan.changes) {
    if (last_read != nullptr) *last_read = loop_last;
    if (sink != nullptr) sink->AllTaken();
    return kOk;
  }
  if (watch.Broken()) {
    table.NoteInUse();
    return kFileInUse;  // nothing written
  }
  // Records go, so the loop's last numbers lie past the lowered count.
  if (shape.whole >= shape.count) loop_last = kRecordOutOfRange;

  std::unique_ptr<FileReplacement> replacement;
  FileReplacement::Outcome outcome;
  rc = FileReplacement::Begin(table.env_, table.file_name_, &replacement,
                              &outcome);
  if (rc != kOk) return rc;
  std::uint32_t kept = 0;
  bool read_failed = false;
  if (outcome == FileReplacement::Outcome::kReplace) {
    replacement->WatchLeases(&watch);
    rc = WritePacked(table.file_.get(), replacement->file(), shape, plan,
                     &kept, &read_failed, progress, &watch, sink);
    if (rc == kOk) {
      // The new file carries the lowered count at once, so that it is a
      // complete table from the moment it has the table's name.
      rc = replacement->file()->WriteAt(0, table.HeaderBytes(kept));
    }
    std::unique_ptr<File> packed;
    if (rc == kOk) rc = replacement->Commit(&packed);
    if (rc == kOk) {
      table.env_->CloseReplaced(std::move(table.file_));
      table.file_ = std::move(packed);
      table.record_count_ = kept;
      if (last_read != nullptr) *last_read = loop_last;
      if (sink != nullptr) sink->AllTaken();
      return kOk;
    }
    if (replacement->renamed()) {
      // The packed file has the table's name, but the directory could not
      // be flushed: the table goes on with the packed file and the failure
      // is reported.
      table.file_->Close();
      table.file_.reset();
      table.leased_ = false;
      if (table.env_->OpenFile(table.file_name_, &table.file_) != kOk) {
        table.file_.reset();
      }
      table.record_count_ = kept;
      return rc;
    }
    if (rc == kFileInUse) {
      // Another program opens the table: it finds the old file, at once,
      // while the new one is removed.
      table.NoteInUse();
      replacement->Abandon();
      return rc;
    }
    replacement->Abandon();
    // The old table could not be read: it is left as it was. A new file
    // that could not be written or put in place (no room for the copy)
    // leaves the work to be done in place.
    if (read_failed) return rc;
  }
  if (watch.Broken()) {
    table.NoteInUse();
    return kFileInUse;  // nothing written in place yet
  }
  // In place, the same bytes, under a journal that the next opening of the
  // table finishes from if the work stops; an interruption waits until the
  // work is done (the Env's uninterruptible section).
  UninterruptibleSection uninterruptible(table.env_);
  InPlacePackPlan in_place;
  in_place.header_length = shape.header_length;
  in_place.record_length = shape.record_length;
  in_place.count = shape.count;
  in_place.records = std::min(shape.count, shape.whole);
  in_place.file_size = shape.file_size;
  in_place.first = plan.first;
  in_place.short_file = shape.whole < shape.count;
  if (in_place.short_file) in_place.fill = plan.last;
  SideJournal side;
  try {
    side.env = table.env_;
    side.name = SideJournalNameFor(table.file_name_);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  FileStatus status;
  if (table.env_->StatFile(table.file_name_, &status) == kOk &&
      status.is_regular) {
    side.mode = status.mode & 0666;
    side.owner_known = true;
    side.owner = status.owner;
    side.group = status.group;
  }
  rc = PackInPlaceWithJournal(table.file_.get(), in_place, kJournalBatchBytes,
                              progress, &kept, &side);
  if (rc != kOk) {
    bool journal = true;
    std::array<std::uint8_t, 4> count{};
    std::size_t got = 0;
    if (FindPackJournal(table.file_.get(), &journal, &side) == kOk &&
        !journal &&
        table.file_->ReadAt(format::kCountOffset, count, &got) == kOk &&
        got == count.size()) {
      // No journal is left: the file is the table as it was, or the packed
      // table whose last flush failed; the handle goes on with its count.
      table.record_count_ = format::DecodeRecordCount(count);
    } else {
      // The file holds a pack under way, which the next opening finishes:
      // the handle lets go of it, so that nothing reads the half-moved
      // records or writes the old header over them.
      table.file_->Close();
      table.file_.reset();
    }
    return rc;
  }
  table.record_count_ = kept;
  if (last_read != nullptr) *last_read = loop_last;
  return kOk;
}

}  // namespace tables
