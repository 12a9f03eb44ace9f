// Replacing a file whole instead of overwriting it.
//
// The new content is written to a temporary file in the same directory,
// flushed to the disk, given the old file's permission bits (and owner,
// where the host allows it), renamed over the old name, and the directory
// flushed. A reader, another program or a crash at any moment sees either
// the old file or the complete new one.
//
// The temporary file's name is the file's own name followed by
// kTemporarySuffix ("LEDGER.DBF" -> "LEDGER.DBF.acctsetup-new"); no name of
// the package's data set ends so. While a temporary file exists its name is
// also noted in a process-wide slot that a signal handler can empty with
// RemovePendingTemporaryFile.
//
// Where a new file cannot be used the caller works on the file in place:
// the name is a symbolic link or not a plain file, the file has more than
// one hard link, the temporary file cannot be created (a directory that is
// not writable) or cannot be written (no room for the copy).

#ifndef ACCTSETUP_TABLES_FILE_REPLACE_H_
#define ACCTSETUP_TABLES_FILE_REPLACE_H_

#include <memory>
#include <string>
#include <string_view>

#include "tables/env.h"
#include "tables/lease_watch.h"
#include "tables/result_code.h"

namespace tables {

inline constexpr std::string_view kTemporarySuffix = ".acctsetup-new";

// The temporary name used while `name` is replaced.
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

  // Flushes the new file, gives it the old file's access, renames it over
  // the name and flushes the directory. On success the new file stays open
  // and goes to *file when file is not null (it is closed otherwise). A
  // failure before the rename removes the temporary file and leaves the old
  // file as it was. A failure after it (the directory cannot be flushed,
  // the file not closed) removes the new file again where no file stood
  // before, so that a failed creation leaves no file; where one stood, the
  // new file stays in its place.
  ResultCode Commit(std::unique_ptr<File>* file);

  // Closes and removes the temporary file; the old file is as it was.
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

  Env* env_ = nullptr;
  std::string name_;
  std::string temporary_name_;
  FileStatus old_status_;
  std::unique_ptr<File> file_;
  bool pending_ = false;
  bool renamed_ = false;
  const LeaseWatch* watch_ = nullptr;
};

// Removes the temporary file being written, if there is one. Safe to call
// from a signal handler: it only unlinks a name noted beforehand.
void RemovePendingTemporaryFile();

}  // namespace tables

#endif  // ACCTSETUP_TABLES_FILE_REPLACE_H_
