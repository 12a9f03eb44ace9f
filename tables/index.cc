#include "tables/index.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tables/file_replace.h"
#include "tables/index_batch.h"
#include "tables/index_format.h"
#include "tables/index_keys.h"
#include "tables/index_sort.h"
#include "tables/index_tree.h"
#include "tables/lease_watch.h"
#include "tables/matching_file.h"

namespace tables {

namespace {

// The build's progress over its whole: the records read are the first
// half, the entries laid down in the tree the second, and the last unit is
// the index in place; so the whole is reported only when nothing is left.
// A build whose keys came from the pack reads nothing: its whole is the
// tree's entries and the last unit.
class BuildProgress final : public Progress {
 public:
  BuildProgress(Progress* outer, std::uint64_t records)
      : outer_(outer), records_(records), reading_(records) {}

  Progress* ForTree() { return outer_ != nullptr ? this : nullptr; }
  void NothingToRead() { reading_ = 0; }
  void RecordsRead(std::uint64_t done) { Tell(std::min(done, reading_)); }
  void Done() { Tell(Whole()); }

  // From the tree writer: entries written of all its entries.
  void Report(std::uint64_t done, std::uint64_t total) override {
    if (total == 0) return;
    Tell(reading_ + records_ * std::min(done, total) / total);
  }

 private:
  std::uint64_t Whole() const { return reading_ + records_ + 1; }
  void Tell(std::uint64_t done) {
    if (outer_ != nullptr) outer_->Report(done, Whole());
  }

  Progress* outer_;
  std::uint64_t records_;
  std::uint64_t reading_;  // units of the records read
};

IndexBuildOptions Clamped(const IndexBuildOptions& o) {
  IndexBuildOptions c = o;
  c.merge_fan_in = std::clamp<std::size_t>(c.merge_fan_in, 2, kMaxMergeFanIn);
  c.read_bytes = std::min(c.read_bytes, kMaxTableReadBytes);
  return c;
}

}  // namespace

// One build of an index file over an open table, step by step; each step
// REQUIRES that the ones before it succeeded.
class IndexBuilder {
 public:
  // REQUIRES: the table is open; the handle outlives the builder.
  IndexBuilder(const TableHandle& handle, std::string_view index_name,
               const IndexBuildOptions& options)
      : handle_(handle),
        env_(EnvOf(handle)),
        index_name_(index_name),
        options_(Clamped(options)),
        progress_(options.progress, handle->RecordCount()) {}

  // The Env the table's file came from: index and run files are made there.
  static Env* EnvOf(const TableHandle& handle) { return handle->env_; }

  // Compiles the key expression into the work area.
  ResultCode CompileKey(std::string_view expression,
                        ExpressionWorkArea work_area, int slot_count) {
    const Table& table = *handle_;
    FieldLookup lookup = [&table](std::string_view name) {
      return table.FindField(name);
    };
    ResultCode r = CompileKeyExpression(expression, lookup,
                                        table.RecordLength(), work_area,
                                        slot_count, &key_);
    if (r != kOk) return r;
    layout_.type = key_.type();
    layout_.key_length = key_.key_length();
    return kOk;
  }

  // Takes the memory of the build: the buffer for reading records and the
  // sorter's batch. Memory the budget promised but the host refuses (a
  // limit the budget could not see) makes the read one record at a time
  // and the batch half as large, again and again, down to one entry: a
  // smaller batch only means more run files. Keys a pack took for this
  // build (options.keys) are taken instead: the sorter holds them all, and
  // nothing is read. Keys that do not serve this build let their memory go
  // before the build takes its own.
  ResultCode TakeMemory(std::string_view expression) {
    if (options_.keys != nullptr) {
      if (!options_.keys->CompleteFor(handle_, expression)) {
        options_.keys->Release();
      } else {
        sorter_ = options_.keys->TakeSorter();
        sorter_->SetSortThreads(options_.sort_threads, options_.start_thread,
                                 options_.core_lender);
        keys_ = options_.keys;
        progress_.NothingToRead();
        return kOk;
      }
    }
    const std::size_t record_length = handle_->RecordLength();
    const std::size_t records_per_read = std::max<std::size_t>(
        1, options_.read_bytes / std::max<std::size_t>(record_length, 1));
    // The sorter may read kSortKeyReadBytes from a key's first byte, and a
    // key can be the last bytes of a record.
    if (!TakeReadBuffer(records_per_read * record_length + kSortKeyReadBytes) &&
        !TakeReadBuffer(record_length + kSortKeyReadBytes)) {
      return kOutOfMemory;
    }
    // A count beyond the records the file holds (a damaged header) does
    // not size the batch: the build ends at the file's end. The few bytes
    // past the records that the sorter may read count within the reserve.
    const std::size_t batch_entries = BatchEntriesFor(
        env_, layout_,
        std::min<std::uint64_t>(handle_->RecordCount(),
                                handle_->RecordsInFile()),
        read_buffer_.size() - kSortKeyReadBytes, options_.batch_entries);
    if (batch_entries == 0) return kOutOfMemory;
    const ResultCode r = MakeSorter(env_, layout_, batch_entries,
                                    options_.merge_fan_in, &own_sorter_);
    if (r == kOk) {
      sorter_ = &*own_sorter_;
      sorter_->SetSortThreads(options_.sort_threads, options_.start_thread,
                                 options_.core_lender);
    }
    return r;
  }

  // With options.lease: leases the old index file, if there is one, through
  // a File opened for the build, and watches it and the table's lease.
  // kFileInUse when another program has the index open.
  ResultCode LeaseFiles() {
    if (!options_.lease) return kOk;
    if (handle_->leased_) watch_.Add(handle_->file_.get());
    FileStatus status;
    // Only a plain file (a link is rewritten in place, which keeps no
    // lease; a special file is never opened here), opened for reading where
    // the Env can, so that a file the runner may not write is leased too.
    if (env_->StatFile(index_name_, &status) != kOk || !status.is_regular ||
        (env_->OpenFileForReading(index_name_, &old_index_) != kOk &&
         env_->OpenFile(index_name_, &old_index_) != kOk)) {
      old_index_.reset();
      return kOk;  // nothing to lease: the build goes on without
    }
    const ResultCode r = old_index_->TakeWriteLease();
    if (r == kFileInUse) return r;
    if (r == kOk) {
      watch_.Add(old_index_.get());
    } else {
      old_index_.reset();  // no leases here
    }
    return kOk;
  }

  // kFileInUse once a watched lease is broken. A broken lease of the table
  // makes the table count as in use.
  ResultCode WatchedLeases() {
    if (!watch_.Broken()) return kOk;
    if (handle_->leased_ && handle_->file_->LeaseBroken()) {
      handle_->NoteInUse();
    }
    return kFileInUse;
  }

  // Where an index file stands, the build first only compares: its writes
  // go to a MatchingFile over the old file, and an index that comes out
  // with the old file's bytes is left as it was (no new file, no write, no
  // flush). The first difference makes the file CreateFile would have made
  // and the build goes on there. A file too short to be an index (a header
  // and one node), or that cannot be opened for reading, is not compared.
  ResultCode CompareWithOld() {
    std::string name(index_name_);
    FileStatus status;
    if (env_->StatFile(name, &status) != kOk || !status.exists) return kOk;
    if (status.is_link &&
        (!status.link_target_exists ||
         env_->ResolveLink(index_name_, &name) != kOk ||
         env_->StatFile(name, &status) != kOk)) {
      return kOk;
    }
    if (!status.is_regular) return kOk;  // a special file is never opened
    File* old = old_index_.get();
    if (old == nullptr) {
      if (env_->OpenFileForReading(name, &compare_source_) != kOk &&
          env_->OpenFile(name, &compare_source_) != kOk) {
        compare_source_.reset();
        return kOk;
      }
      old = compare_source_.get();
    }
    std::uint64_t size = 0;
    if (old->Size(&size) != kOk || size < 2 * kIndexBlockSize) {
      compare_source_.reset();
      return kOk;
    }
    compare_old_ = old;
    try {
      matching_ = std::make_unique<MatchingFile>(
          old, size, [this](std::uint64_t reached, File** destination) {
            return OpenDestination(reached, destination);
          });
    } catch (const std::bad_alloc&) {
      compare_source_.reset();
      compare_old_ = nullptr;
    }
    return kOk;
  }

  // Creates the index file with its header and an empty leaf at block 1,
  // which is the whole index of a table without records. The file is a new
  // one beside the index's name, put in place only when complete (see
  // Close); where no new file can be used, the index file itself is
  // rewritten, its block 0 (the header, which names the key) kept as it
  // was until the new one is complete. While the build compares with the
  // old file, nothing is made yet: the start bytes are compared only when
  // they are the whole index, as every block they hold is written again
  // otherwise.
  ResultCode CreateFile(bool unique, std::string_view expression) {
    header_ = IndexHeader::ForKey(layout_.type, layout_.key_length, unique,
                                  expression);
    std::array<std::uint8_t, 2 * kIndexBlockSize> start{};
    header_.EncodeTo(std::span(start).first<kIndexBlockSize>());
    if (matching_ != nullptr) {
      file_ = matching_.get();
      if (handle_->RecordCount() != 0) return kOk;
      return file_->WriteAt(0, start);
    }
    ResultCode r = MakeFile();
    if (r != kOk) return r;
    if (replacement_ != nullptr) return file_->WriteAt(0, start);
    if (keep_header_) {
      return file_->WriteAt(kIndexBlockSize,
                            std::span(start).subspan(kIndexBlockSize));
    }
    return file_->WriteAt(0, start);
  }

  // Every record, front to back, gives one entry (unless a pack gave them).
  ResultCode FeedSorter() {
    if (keys_ != nullptr) return kOk;
    const std::size_t record_length = handle_->RecordLength();
    const RecordNumber count = handle_->RecordCount();
    std::uint8_t scratch[kMaxKeyLength + kSortKeyReadBytes] = {};
    const std::span<std::uint8_t> records(
        read_buffer_.data(), read_buffer_.size() - kSortKeyReadBytes);
    for (RecordNumber next = 1; next <= count;) {
      std::size_t got = 0;
      ResultCode r = ReadRecords(handle_, next, records, &got);
      if (r != kOk) return r;
      const std::uint8_t* record = records.data();
      for (std::size_t i = 0; i < got; ++i, record += record_length) {
        r = sorter_->Add(key_.Key(record, scratch),
                         static_cast<std::uint32_t>(next++));
        if (r != kOk) return r;
      }
      progress_.RecordsRead(static_cast<std::uint64_t>(next - 1));
      r = WatchedLeases();
      if (r != kOk) return r;
    }
    std::vector<std::uint8_t>().swap(read_buffer_);
    return kOk;
  }

  // Lays the ordered entries down as the tree; the header learns its root
  // and next free block.
  ResultCode WriteTree() {
    TreeWriter tree(file_, header_.key_length, header_.entry_size,
                    header_.keys_per_block, handle_->RecordCount(),
                    progress_.ForTree());
    ResultCode r = sorter_->Finish(&tree);
    if (r != kOk) return r;
    return tree.Finish(&header_.root_block, &header_.next_free_block);
  }

  // The whole build is done: the index is in place.
  void ReportDone() { progress_.Done(); }

  // While staging, the build writes only a new file beside the index: where
  // it would have to write the index file itself, it stops instead
  // (StoppedBeforeTheName), leaving the index as it was.
  void StageAhead(bool ahead) { ahead_ = ahead; }
  bool StoppedBeforeTheName() const { return stopped_before_name_; }

  // The new file, when the build made one that is not yet in place.
  FileReplacement* replacement() const { return replacement_.get(); }

  // The tree is written: the sorter's memory and run files, and the
  // pack's keys, go now rather than with the builder.
  void ReleaseSortMemory() {
    own_sorter_.reset();
    sorter_ = nullptr;
    std::vector<std::uint8_t>().swap(read_buffer_);
    if (keys_ != nullptr) {
      keys_->Release();
      keys_ = nullptr;
    }
  }

  // Writes the finished header over block 0.
  ResultCode WriteFinalHeader() { return WriteHeaderBlock(); }

  // Puts the finished index in place (or finishes the rewritten one). A
  // new file that cannot take the name has its bytes written into the
  // index file itself instead.
  ResultCode Close() {
    if (matching_ != nullptr && matching_->matching()) {
      // Every block was written and compared: an index of the old file's
      // length is the old file.
      if (matching_->MatchesWhole(std::uint64_t{header_.next_free_block} *
                                  kIndexBlockSize)) {
        return WatchedLeases();
      }
      const ResultCode r = matching_->Diverge();
      if (r != kOk) return r;
    }
    if (replacement_ != nullptr) {
      ResultCode r = replacement_->Commit(nullptr);
      if (r == kOk || replacement_->renamed()) {
        replacement_.reset();
        return r;
      }
      // Another program waiting for the old index keeps it as it is; a name
      // the new file cannot take leaves the index to be copied in place.
      if (r != kFileInUse) r = CopyInPlace(replacement_->file());
      replacement_.reset();
      if (r == kFileInUse) static_cast<void>(WatchedLeases());
      return r;
    }
    return FinishInPlace();
  }

  // A build that did not reach Close leaves the old index as it was (the
  // new file is removed with the replacement), or, written in place, the
  // old header naming the key, or no file where none stood before.
  ~IndexBuilder() {
    if (in_place_ != nullptr && remove_on_failure_) {
      in_place_->Close();
      env_->RemoveFile(index_name_);
    }
    // The pack's keys are spent: their memory and run files go now, as
    // the build's own would.
    if (keys_ != nullptr) keys_->Release();
  }

 private:
  // False when the read buffer of `bytes` cannot be had.
  bool TakeReadBuffer(std::size_t bytes) {
    try {
      read_buffer_.resize(bytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Makes the file the build writes (file_): a new one beside the index
  // or, where none can be used, the index file itself.
  ResultCode MakeFile() {
    FileReplacement::Outcome outcome;
    ResultCode r =
        FileReplacement::Begin(env_, index_name_, &replacement_, &outcome);
    if (r != kOk) return r;
    if (outcome == FileReplacement::Outcome::kReplace) {
      file_ = replacement_->file();
      replacement_->WatchLeases(&watch_);
      return kOk;
    }
    if (ahead_) {
      stopped_before_name_ = true;
      return ResultFromErrno(EAGAIN);
    }
    return OpenInPlace();
  }

  // The first difference from the old index: the file is made, and a new
  // one given the old bytes before `reached`, which equal every block
  // compared so far; the blocks among them not yet written, and block 0,
  // are written again later.
  ResultCode OpenDestination(std::uint64_t reached, File** destination) {
    ResultCode r = MakeFile();
    if (r != kOk) return r;
    if (replacement_ != nullptr) {
      r = CopyBytes(compare_old_, file_, 0, reached);
      if (r != kOk) return r;
    }
    compare_old_ = nullptr;
    compare_source_.reset();
    *destination = file_;
    return kOk;
  }

  // Copies bytes [begin, end) of `from` to the same offsets of `to`, a
  // piece of kCopyBytes at a time.
  static ResultCode CopyBytes(File* from, File* to, std::uint64_t begin,
                              std::uint64_t end) {
    std::vector<std::uint8_t> buffer;
    try {
      buffer.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(kCopyBytes, end > begin ? end - begin : 0)));
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    for (std::uint64_t at = begin; at < end;) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), end - at));
      std::size_t got = 0;
      ResultCode r = from->ReadAt(at, std::span(buffer).first(want), &got);
      if (r != kOk) return r;
      if (got < want) return kShortRead;
      r = to->WriteAt(at, std::span(buffer).first(want));
      if (r != kOk) return r;
      at += want;
    }
    return kOk;
  }

  // Opens the index file itself for the work in place. An existing file
  // of at least one block keeps that block (keep_header_); a new one, or
  // one too short to hold a header, is written from its start and removed
  // again if the build fails where none stood.
  ResultCode OpenInPlace() {
    // The rewrite opens the index anew, which its own lease would hold up:
    // the lease is given up first.
    watch_.Remove(old_index_.get());
    old_index_.reset();
    ResultCode r = WatchedLeases();
    if (r != kOk) return r;
    FileStatus before;
    existed_ = env_->StatFile(index_name_, &before) == kOk && before.exists;
    r = existed_ ? env_->OpenFile(index_name_, &in_place_)
                 : env_->CreateFile(index_name_, &in_place_);
    if (r != kOk) return r;
    file_ = in_place_.get();
    remove_on_failure_ = !existed_;
    if (existed_) {
      std::uint64_t size = 0;
      r = file_->Size(&size);
      if (r != kOk) return r;
      keep_header_ = size >= kIndexBlockSize;
    }
    return kOk;
  }

  ResultCode WriteHeaderBlock() {
    std::array<std::uint8_t, kIndexBlockSize> block{};
    header_.EncodeTo(block);
    ResultCode r = file_->WriteAt(0, block);
    if (r == kOk) header_written_ = true;
    return r;
  }

  // The end of the work in place: the new header (if not yet written),
  // the file cut to the blocks the header counts, a flush, the close.
  ResultCode FinishInPlace() {
    ResultCode r = header_written_ ? kOk : WriteHeaderBlock();
    if (r != kOk) return r;
    r = CutAndClose(std::uint64_t{header_.next_free_block} * kIndexBlockSize);
    if (r == kOk) remove_on_failure_ = false;
    return r;
  }

  // Cuts the file in place to `length` (an Env that cannot cut leaves
  // blocks past the header's count, which no reader visits), flushes and
  // closes it.
  ResultCode CutAndClose(std::uint64_t length) {
    ResultCode r = file_->Truncate(length);
    if (r != kOk && r != ResultFromErrno(ENOSYS)) return r;
    r = file_->Sync();
    const ResultCode close_rc = in_place_->Close();
    return r != kOk ? r : close_rc;
  }

  // Writes the bytes of the finished new file `from` into the index file
  // itself: every block after the first, then the first, then the cut and
  // the flush, so that the file's header names the key at every moment.
  ResultCode CopyInPlace(File* from) {
    std::uint64_t size = 0;
    ResultCode r = from->Size(&size);
    if (r != kOk) return r;
    r = OpenInPlace();
    if (r != kOk) return r;
    r = CopyBytes(from, file_, kIndexBlockSize, size);
    if (r != kOk) return r;
    r = CopyBytes(from, file_, 0, kIndexBlockSize);
    if (r != kOk) return r;
    r = CutAndClose(size);
    if (r == kOk) remove_on_failure_ = false;
    return r;
  }

  // The piece a copy in place moves at a time.
  static constexpr std::size_t kCopyBytes = 64 * kIndexBlockSize;

  const TableHandle& handle_;
  Env* env_;
  std::string_view index_name_;
  IndexBuildOptions options_;
  BuildProgress progress_;
  KeyExpression key_;
  EntryLayout layout_;
  IndexHeader header_;
  std::vector<std::uint8_t> read_buffer_;
  std::optional<EntrySorter> own_sorter_;
  EntrySorter* sorter_ = nullptr;  // own_sorter_'s, or the pack's keys'
  PackedKeys* keys_ = nullptr;     // the pack's keys, when taken
  LeaseWatch watch_;                   // leases the build keeps watching
  std::unique_ptr<FileReplacement> replacement_;  // the new file, if one
  // The old index, leased for the build; closed before a new file left
  // behind is removed, so that a waiting open goes on at once.
  std::unique_ptr<File> old_index_;
  std::unique_ptr<File> in_place_;  // the index file itself, otherwise
  // While the build compares: the old index (old_index_ or
  // compare_source_), and the stand-in the build writes.
  std::unique_ptr<File> compare_source_;
  File* compare_old_ = nullptr;
  std::unique_ptr<MatchingFile> matching_;
  // What the build writes: the new file, the index file itself, or, while
  // the build compares, matching_.
  File* file_ = nullptr;
  bool existed_ = false;
  bool remove_on_failure_ = false;
  bool keep_header_ = false;     // block 0 is the old header until the end
  bool header_written_ = false;  // the new header is in block 0
  bool ahead_ = false;               // staging: the index file stays as it is
  bool stopped_before_name_ = false;  // ... and the build stopped for that
};

namespace {

// The build up to the moment its index would be put in place: the new file
// complete, or, in place, everything but the end. *report_done: the build's
// progress reports the whole once the index is in place.
ResultCode BuildUpToPutInPlace(IndexBuilder& build, const TableHandle& handle,
                               std::string_view expression,
                               ExpressionWorkArea work_area, int slot_count,
                               bool unique, bool* report_done) {
  *report_done = false;
  ResultCode r = build.CompileKey(expression, work_area, slot_count);
  if (r != kOk) return r;
  r = build.TakeMemory(expression);
  if (r != kOk) return r;
  r = build.LeaseFiles();
  if (r != kOk) return r;
  r = build.CompareWithOld();
  if (r != kOk) return r;
  r = build.CreateFile(unique, expression);
  if (r != kOk) return r;
  if (handle->RecordCount() == 0) return kOk;
  r = build.FeedSorter();
  if (r != kOk) return r;
  r = build.WatchedLeases();
  if (r != kOk) return r;
  r = build.WriteTree();
  if (r != kOk) return r;
  build.ReleaseSortMemory();
  r = build.WriteFinalHeader();
  if (r == kOk) *report_done = true;
  return r;
}

// An index build, staged (tables/pending_creation.h) or done at once.
class PendingIndex final : public PendingCreation {
 public:
  // REQUIRES: the handle and the work area outlive this object.
  PendingIndex(const TableHandle& handle, std::string_view index_name,
               std::string_view expression, ExpressionWorkArea work_area,
               int slot_count, bool unique, const IndexBuildOptions& options)
      : handle_(handle),
        index_name_(index_name),
        expression_(expression),
        work_area_(work_area),
        slot_count_(slot_count),
        unique_(unique),
        options_(options) {}

  // Runs the build up to the moment its index would be put in place. With
  // `ahead` the index file itself is never written: a build that would
  // have to is given up, and Finish does it whole.
  void Stage(bool ahead) {
    if (handle_ == nullptr || !handle_->IsOpen()) {
      result_ = kNotOpen;
      return;
    }
    build_ = std::make_unique<IndexBuilder>(handle_, index_name_, options_);
    build_->StageAhead(ahead);
    result_ = BuildUpToPutInPlace(*build_, handle_, expression_, work_area_,
                                  slot_count_, unique_, &report_done_);
    if (build_->StoppedBeforeTheName()) {
      build_.reset();
      result_ = kOk;
      whole_at_finish_ = true;
      return;
    }
    build_->StageAhead(false);
    // A failed build leaves the index as it was now, not at Finish.
    if (result_ != kOk) build_.reset();
  }

  void StartFlush() override {
    if (build_ != nullptr && build_->replacement() != nullptr) {
      build_->replacement()->StartFlush();
    }
  }
  void Flush() override {
    if (build_ != nullptr && build_->replacement() != nullptr) {
      static_cast<void>(build_->replacement()->Flush());
    }
  }

  ResultCode Finish() override {
    if (whole_at_finish_) {
      whole_at_finish_ = false;
      Stage(/*ahead=*/false);
    }
    if (result_ != kOk || build_ == nullptr) return result_;
    const ResultCode r = build_->Close();
    if (r == kOk && report_done_) build_->ReportDone();
    build_.reset();
    return r;
  }

 private:
  const TableHandle& handle_;
  std::string index_name_;
  std::string expression_;
  ExpressionWorkArea work_area_;
  int slot_count_;
  bool unique_;
  IndexBuildOptions options_;
  std::unique_ptr<IndexBuilder> build_;
  ResultCode result_ = kOk;  // a failure met while staging
  bool report_done_ = false;
  bool whole_at_finish_ = false;
};

ResultCode Build(const TableHandle& handle, std::string_view index_name,
                 std::string_view expression, ExpressionWorkArea work_area,
                 int slot_count, bool unique,
                 const IndexBuildOptions& options) {
  PendingIndex build(handle, index_name, expression, work_area, slot_count,
                     unique, options);
  build.Stage(/*ahead=*/false);
  return build.Finish();
}

}  // namespace

ResultCode CreateIndex(const TableHandle& handle, std::string_view index_name,
                       std::string_view key_expression,
                       ExpressionWorkArea work_area, int slot_count,
                       bool unique, const IndexBuildOptions& options) {
  return Build(handle, index_name, key_expression, work_area, slot_count,
               unique, options);
}

std::unique_ptr<PendingCreation> StageIndex(
    const TableHandle& handle, std::string_view index_name,
    std::string_view key_expression, ExpressionWorkArea work_area,
    int slot_count, bool unique, const IndexBuildOptions& options) {
  auto build = std::make_unique<PendingIndex>(
      handle, index_name, key_expression, work_area, slot_count, unique,
      options);
  build->Stage(/*ahead=*/true);
  return build;
}

ResultCode Reindex(const TableHandle& handle, std::string_view index_name,
                   ExpressionWorkArea work_area, int slot_count,
                   const IndexBuildOptions& options) {
  if (handle == nullptr || !handle->IsOpen()) return kNotOpen;
  std::array<std::uint8_t, kIndexHeaderBytes> bytes{};
  {
    std::unique_ptr<File> old;
    ResultCode r = IndexBuilder::EnvOf(handle)->OpenFile(index_name, &old);
    if (r != kOk) return r;
    std::size_t got = 0;
    r = old->ReadAt(0, bytes, &got);
    ResultCode c = old->Close();
    if (r != kOk) return r;
    if (got < bytes.size()) return kShortRead;
    if (c != kOk) return c;
  }
  IndexHeader old_header;
  ResultCode r = old_header.DecodeFrom(bytes);
  if (r != kOk) return r;
  return Build(handle, index_name, old_header.expression, work_area,
               slot_count, old_header.unique, options);
}

ResultCode ReadIndexKey(Env* env, std::string_view index_name,
                        std::string* expression, bool* unique) {
  std::array<std::uint8_t, kIndexHeaderBytes> bytes{};
  std::unique_ptr<File> old;
  ResultCode r = env->OpenFileForReading(index_name, &old);
  if (r != kOk && r != kFileNotFound) r = env->OpenFile(index_name, &old);
  if (r != kOk) return r;
  std::size_t got = 0;
  r = old->ReadAt(0, bytes, &got);
  const ResultCode c = old->Close();
  if (r != kOk) return r;
  if (got < bytes.size()) return kShortRead;
  if (c != kOk) return c;
  IndexHeader header;
  r = header.DecodeFrom(bytes);
  if (r != kOk) return r;
  try {
    expression->assign(header.expression);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  *unique = header.unique;
  return kOk;
}

}  // namespace tables
