// Replacing a file whole instead of overwriting it.
//
// The new content is written to a temporary file in the same directory,
// which at once gets everything the old file has that a copy must keep
// (owner, group, permission bits, ACL entries and extended attributes); it
// is flushed to the disk, renamed over the old name, and the directory
// flushed. A reader, another program or a crash at any moment sees either
// the old file or the complete new one.
//
// The temporary name is a valid 8.3 name made from the file's own: its
// stem (before the first dot) cut to 8 characters, a dot, "$" and the first
// two characters of its extension ("LEDGER.DBF" -> "LEDGER.$DB",
// "LEGBYNUM.NDX" -> "LEGBYNUM.$ND"). No file system that cuts names to 8.3
// or folds their case turns it into a name of the package's data set,
// whose extensions never begin with "$". While a temporary file exists its
// name is noted with the Env (Env::NoteTemporaryFile), whose
// RemoveTemporaryFiles removes it when the program is stopped.
//
// A symbolic link is replaced at the file it leads to, beside that file;
// the link stays as it is. Where a new file cannot be used the caller
// works on the file in place: the name is not a plain file, the file has
// more than one hard link, this process could not give a new file the old
// one's owner and group (it is neither the owner nor the superuser), the
// new file could not take the name (an append-only or immutable directory,
// a sticky directory of another user, a file bound onto the name), or the
// temporary file cannot be created (a directory that is not writable) or
// given what the old file has.

#ifndef ACCTSETUP_TABLES_FILE_REPLACE_H_
#define ACCTSETUP_TABLES_FILE_REPLACE_H_

#include <memory>
#include <string>
#include <string_view>

#include "tables/env.h"
#include "tables/lease_watch.h"
#include "tables/result_code.h"

namespace tables {

// The temporary name used while `name` is replaced; a directory part of
// `name` is kept as it is.
std::string TemporaryNameFor(std::string_view name);

class FileReplacement {
 public:
  // What Begin found.
  enum class Outcome {
    kReplace,  // file() is the new file to fill; Commit puts it in place
    kInPlace,  // no new file can be used: work on the file itself
  };

  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // abandons a replacement that was not committed

  // Starts replacing `name`, which may or may not exist. *outcome says
  // whether a new file was made. Fails, making nothing, when `name` is a
  // symbolic link that points nowhere (a file is never created through such
  // a link: ELOOP), and when `name` does not exist and no file can be made
  // beside it (the code of that creation). REQUIRES: env is not null.
  static ResultCode Begin(Env* env, std::string_view name,
                          std::unique_ptr<FileReplacement>* replacement,
                          Outcome* outcome);

  // The new file, empty at first. REQUIRES: Begin gave kReplace.
  File* file() const { return file_.get(); }

  // Asks the host to start writing the new file's bytes to the disk
  // (File::WriteBehind over the whole file), without waiting; for a caller
  // that flushes several new files one after the other. Nothing is
  // promised. REQUIRES: Begin gave kReplace; the file is complete.
  void StartFlush();

  // Flushes the new file now, ahead of Commit, which then does not flush
  // it again and meets this flush's failure where it would meet its own.
  // Gives the flush's result; a second call gives the first one's.
  // REQUIRES: Begin gave kReplace; the file is complete (a later write is
  // not flushed).
  ResultCode Flush();

  // Flushes the new file (unless Flush did), gives it the old file's
  // access again (a write may have cleared set-id bits), renames it over
  // the name and flushes the directory. On success the new file stays open and goes to *file
  // when file is not null (it is closed otherwise). A failure before the
  // rename (renamed() false) removes the temporary name and leaves the old
  // file as it was; file() then stays open for reading, so that the caller
  // can put its bytes in place another way, until Abandon or the
  // destructor. A failure after the rename (the directory could not be
  // flushed, the file not closed) is reported, and the new file keeps the
  // name.
  ResultCode Commit(std::unique_ptr<File>* file);

  // Closes the new file and removes the temporary file if it is still
  // there; the old file is as it was.
  void Abandon();

  // Leases the step holds on the files it works from (tables/lease_watch.h),
  // or null. With a watch Commit leases the new file before it takes the
  // name, so that a caller keeping it finishes its writes before an open of
  // the name returns, and puts it in place only while no watched lease has a
  // break pending (PutInPlaceUnlessBroken); a pending break makes Commit
  // give kFileInUse and abandon, the old file as it was.
  // REQUIRES: the watch outlives the Commit.
  void WatchLeases(const LeaseWatch* watch) { watch_ = watch; }

  // True once the new file has taken the name (also when Commit failed
  // after that, flushing the directory).
  bool renamed() const { return renamed_; }

 private:
  FileReplacement() = default;

  // Removes the temporary name, keeping the new file open.
  void RemoveTemporaryName();

  Env* env_ = nullptr;
  std::string name_;  // the file replaced (a link's far end)
  std::string temporary_name_;
  FileStatus old_status_;
  std::unique_ptr<File> file_;
  bool pending_ = false;  // the temporary name exists
  bool flushed_ = false;  // Flush was called; its result is flush_result_
  ResultCode flush_result_ = kOk;
  bool renamed_ = false;
  const LeaseWatch* watch_ = nullptr;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_FILE_REPLACE_H_
