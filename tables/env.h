// The table library's view of the host: files and today's date.
//
// All file access of the library goes through Env and File so that tests can
// put a failing or short-writing disk in place of the real one. An Env works
// in one directory: a name without a leading '/' is taken from there,
// exactly as given. The POSIX implementation (tables/env_posix.h), like the
// Win32 one (tables/env_win32.h), is opened on a directory; DefaultEnv() is
// the one on the current directory.
//
// The library sets no policy of the process: work that an interruption must
// not cut short, and temporary files that must not outlive a stopped
// program, are told to the Env (Begin/EndUninterruptible, Note/Forget/
// RemoveTemporaryFiles); what the host does about them is the program's
// choice.

#ifndef ACCTSETUP_TABLES_ENV_H_
#define ACCTSETUP_TABLES_ENV_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/result_code.h"

namespace tables {

// An open file, positioned by absolute offsets.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;  // closes the file if Close() was not called

  // Reads up to dst.size() bytes at offset into dst and stores the count read
  // in *bytes_read. Fewer bytes than asked for means the end of the file; that
  // is not an error here (callers decide whether it is kShortRead).
  virtual ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* bytes_read) = 0;

  // Writes all of src at offset. A write that is cut short (a full disk)
  // gives kShortWrite.
  virtual ResultCode WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> src) = 0;

  // Closes the file. Later calls on the object fail.
  virtual ResultCode Close() = 0;

  // The file's length in bytes.
  virtual ResultCode Size(std::uint64_t* size) = 0;

  // Flushes the file's bytes to the disk (fsync).
  virtual ResultCode Sync() = 0;

  // Cuts the file to `size` bytes (or lengthens it with zero bytes). The
  // default refuses with ENOSYS: a File that cannot shorten itself cannot
  // be packed in place.
  virtual ResultCode Truncate(std::uint64_t size) {
    static_cast<void>(size);
    return ResultFromErrno(ENOSYS);
  }

  // Hints for a long front-to-back write that is flushed at its end.
  // WriteBehind: the range, written already, may go to the disk now, while
  // the writer goes on; it does not wait. AwaitWriteBehind: waits until the
  // range, given to WriteBehind before, is on the disk, so that the writer
  // keeps the disk's pace and little is left for the final Sync. Nothing is
  // promised; the defaults do nothing.
  virtual void WriteBehind(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
  virtual void AwaitWriteBehind(std::uint64_t /*offset*/,
                                std::uint64_t /*length*/) {}

  // Gives the file the owner and group of another file and the permission
  // bits `mode` (the low 12 bits). Fails when the host refuses either.
  virtual ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                               std::uint32_t group) = 0;

  // Write leases, where the host gives them. A write lease is granted only
  // while this File is the file's one open: no other open of it exists in
  // any process, this one's other Files included. While it is held, an open
  // of the file by anyone else waits (for the host's lease-break time at
  // most) until the lease is given up or this File closed, and LeaseBroken
  // turns true at once. Closing the File gives the lease up.
  //
  // TakeWriteLease: kOk when granted; kFileInUse when another open of the
  // file exists; any other code when the host gives no lease for this file
  // (a file system without leases, a runner that neither owns the file nor
  // may lease it), as the default does.
  virtual ResultCode TakeWriteLease() { return ResultFromErrno(ENOSYS); }
  // True while a lease is held and another open waits for it.
  virtual bool LeaseBroken() { return false; }
  // Gives a held lease up, letting a waiting open go on.
  virtual void ReleaseLease() {}
};

// What the host knows of a name, without following a symbolic link.
struct FileStatus {
  bool exists = false;     // the name is there (a dangling link too)
  bool is_link = false;    // the name is a symbolic link
  bool link_target_exists = false;  // ... and something is at its far end
  bool is_regular = false; // the name is a plain file (not through a link)
  // The name, or the far end of its link, is a directory.
  bool is_directory = false;
  std::uint64_t links = 0;  // hard links of a plain file
  std::uint32_t mode = 0;   // permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // with inode: which file the name is
  std::uint64_t inode = 0;
};

// The write operations a caller may ask about beforehand (Env::ProbeWrite).
enum class WriteProbe {
  kOpenForWriting,  // OpenFile of the existing file `name`
  kCreateBeside,    // a new file made in the directory of `name`
  kRemoveOrRename,  // RemoveFile of `name`, or renaming it, or over it
};

struct CalendarDate {
  int year = 1900;   // four digits
  int month = 1;     // 1-12
  int day = 1;       // 1-31
};

class Env {
 public:
  virtual ~Env() = default;

  // Creates the file, replacing any file of that name, open for reading and
  // writing.
  virtual ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<File>* file) = 0;

  // Opens an existing file for reading and writing.
  virtual ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<File>* file) = 0;

  // Opens an existing file for reading only: neither the file nor its
  // modification time can change through it, and WriteAt on it fails. An
  // Env that cannot promise this refuses (the default, with ENOSYS).
  virtual ResultCode OpenFileForReading(std::string_view name,
                                        std::unique_ptr<File>* file) {
    static_cast<void>(name);
    file->reset();
    return ResultFromErrno(ENOSYS);
  }

  // Deletes the file.
  virtual ResultCode RemoveFile(std::string_view name) = 0;

  // Creates a file that must not exist yet, not even as a symbolic link
  // (which is never followed), open for reading and writing, with
  // permission bits `mode` as the host's file-creation mask leaves them.
  virtual ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                                   std::unique_ptr<File>* file) = 0;

  // Gives the file `from` the name `to`, replacing the file of that name in
  // one step: a reader sees either the old file or the new one.
  virtual ResultCode RenameFile(std::string_view from, std::string_view to) = 0;

  // Swaps the files of two existing names in one step, each name keeping
  // the other's file. A host or file system that cannot gives EINVAL (the
  // default); callers then rename.
  virtual ResultCode ExchangeFiles(std::string_view a, std::string_view b) {
    static_cast<void>(a);
    static_cast<void>(b);
    return ResultFromErrno(EINVAL);
  }

  // Flushes to the disk the directory entry of `name` (its directory).
  virtual ResultCode SyncDirectoryOf(std::string_view name) = 0;

  // Looks the name up without following a symbolic link. A missing name is
  // not an error: status->exists is false.
  virtual ResultCode StatFile(std::string_view name, FileStatus* status) = 0;

  // The name of the file a symbolic link finally leads to, with every link
  // on the way followed, in *target. An Env without links refuses (the
  // default, with ENOSYS).
  virtual ResultCode ResolveLink(std::string_view name, std::string* target) {
    static_cast<void>(name);
    target->clear();
    return ResultFromErrno(ENOSYS);
  }

  // False when a new file made beside the existing file `name` could not
  // take its name, as far as the host tells beforehand: the directory
  // takes new names but never gives one up (append-only, immutable), it is
  // sticky and this process owns neither it nor the file, or the name is
  // a mount point of its own (a file bound onto it). The default: true.
  virtual bool NameCanBeReplaced(std::string_view name) {
    static_cast<void>(name);
    return true;
  }

  // What the host would answer to the write operation `what` on `name`,
  // found without doing it and without changing anything: kOk when it would
  // be let through, else the code the operation would give for want of
  // access (EACCES, EPERM, EROFS, ...). Access is judged with this
  // process's effective ids, as the operations themselves are, so that a
  // read-only file system refuses the superuser too. Only access is asked:
  // whether the name exists, and what it is, StatFile tells. The default:
  // kOk.
  virtual ResultCode ProbeWrite(std::string_view name, WriteProbe what) {
    static_cast<void>(name);
    static_cast<void>(what);
    return kOk;
  }

  // Gives the file `to` every extended attribute of the file `from` (its
  // ACL entries among them) that can be read, and removes those of its own
  // that `from` lacks; neither name's link is followed. Fails when one of
  // them cannot be given; a security attribute the host refuses is left
  // out. The default has no attributes to give and succeeds.
  virtual ResultCode CopyAttributes(std::string_view from,
                                    std::string_view to) {
    static_cast<void>(from);
    static_cast<void>(to);
    return kOk;
  }

  // True when this process may give a file it makes this owner and group:
  // any, for the superuser; its own user and a group it belongs to
  // otherwise. The default: true.
  virtual bool MayGiveOwnership(std::uint32_t owner, std::uint32_t group) {
    static_cast<void>(owner);
    static_cast<void>(group);
    return true;
  }

  // Creates a scratch file that has no name anyone can open, follow or
  // replace, open for reading and writing; it is gone when closed, also
  // when the program is killed. It is made in the Env's directory where
  // the file system there has files without names, otherwise in the
  // system's temporary directory; it never gives the Env's directory a
  // name, not even for a moment.
  virtual ResultCode CreateScratchFile(std::unique_ptr<File>* file) = 0;

  // The names of the entries of the Env's directory ("." and ".." left
  // out), in no particular order. An Env that cannot list refuses (the
  // default, with ENOSYS).
  virtual ResultCode ListNames(std::vector<std::string>* names) {
    names->clear();
    return ResultFromErrno(ENOSYS);
  }

  // Work that must not be cut short (a file rewritten in place) runs
  // between BeginUninterruptible and EndUninterruptible (see
  // UninterruptibleSection): whatever would stop the program meanwhile
  // waits until the last EndUninterruptible. Sections nest. The default
  // holds nothing off.
  virtual void BeginUninterruptible() {}
  virtual void EndUninterruptible() {}

  // Temporary files: `name` is noted before the file is made and forgotten
  // once it has taken its final name or is removed. RemoveTemporaryFiles
  // removes every file noted and not forgotten; it is async-signal-safe
  // (a program stopped by a signal calls it from the handler), so noting
  // prepares all it needs. A name that cannot be noted (too long, too many
  // at once) is not removed that way. The default notes nothing.
  virtual void NoteTemporaryFile(std::string_view name) {
    static_cast<void>(name);
  }
  virtual void ForgetTemporaryFile(std::string_view name) {
    static_cast<void>(name);
  }
  virtual void RemoveTemporaryFiles() {}

  // Takes a file whose name another file has taken (a table's old file
  // after its pack), of which nothing is read or written again, and closes
  // it, now or later: freeing a large file's pages takes time that the
  // host may spend beside the caller's work. Whether the close fails
  // matters to no one. The default closes it now.
  virtual void CloseReplaced(std::unique_ptr<File> file) {
    if (file != nullptr) static_cast<void>(file->Close());
  }

  // The size no file of this process may grow past (the host's file-size
  // limit). The default: none.
  virtual std::uint64_t FileSizeLimit() {
    return std::numeric_limits<std::uint64_t>::max();
  }

  // The host's date today, in local time.
  virtual CalendarDate Today() = 0;

  // Bytes of memory the process may still take now: what the host has free,
  // within the limits the host sets the process. Index builds size their
  // batches from it. An Env that cannot tell reports kFreeMemoryUnknown,
  // which sets no bound.
  virtual std::uint64_t FreeMemory() { return kFreeMemoryUnknown; }

  static constexpr std::uint64_t kFreeMemoryUnknown = UINT64_MAX;

  // Bytes the file system of the Env's directory still gives this process
  // for new files. The maintenance sizes how many tables it works on at
  // once from it (each writes a copy beside its files). An Env that cannot
  // tell reports kFreeSpaceUnknown, which sets no bound.
  virtual std::uint64_t FreeDiskSpace() { return kFreeSpaceUnknown; }

  static constexpr std::uint64_t kFreeSpaceUnknown = UINT64_MAX;
};

// The host's implementation on the current directory (tables/env_posix.h,
// tables/env_win32.h on Windows); a process-wide object that is never
// destroyed.
Env* DefaultEnv();

// Holds an Env's uninterruptible section for its life.
class UninterruptibleSection {
 public:
  // REQUIRES: env outlives this object.
  explicit UninterruptibleSection(Env* env) : env_(env) {
    env_->BeginUninterruptible();
  }
  ~UninterruptibleSection() { env_->EndUninterruptible(); }
  UninterruptibleSection(const UninterruptibleSection&) = delete;
  UninterruptibleSection& operator=(const UninterruptibleSection&) = delete;

 private:
  Env* env_;
};

// A File that forwards every call to another File, which it owns. Derive
// from it and override only the calls whose behaviour should differ; as
// with EnvWrapper below, this is the one place where forwarding a File is
// written.
class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target)
      : target_(std::move(target)) {}

  File* target() const { return target_.get(); }

  ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                    std::size_t* bytes_read) override {
    return target_->ReadAt(offset, dst, bytes_read);
  }
  ResultCode WriteAt(std::uint64_t offset,
                     std::span<const std::uint8_t> src) override {
    return target_->WriteAt(offset, src);
  }
  ResultCode Close() override { return target_->Close(); }
  ResultCode Size(std::uint64_t* size) override { return target_->Size(size); }
  ResultCode Sync() override { return target_->Sync(); }
  ResultCode Truncate(std::uint64_t size) override {
    return target_->Truncate(size);
  }
  void WriteBehind(std::uint64_t offset, std::uint64_t length) override {
    target_->WriteBehind(offset, length);
  }
  void AwaitWriteBehind(std::uint64_t offset, std::uint64_t length) override {
    target_->AwaitWriteBehind(offset, length);
  }
  ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                       std::uint32_t group) override {
    return target_->SetAccess(mode, owner, group);
  }
  ResultCode TakeWriteLease() override { return target_->TakeWriteLease(); }
  bool LeaseBroken() override { return target_->LeaseBroken(); }
  void ReleaseLease() override { target_->ReleaseLease(); }

 private:
  std::unique_ptr<File> target_;
};

// An Env that forwards every call to another Env. Derive from it and
// override only the calls whose behaviour should differ; every other call
// goes to the target unchanged. This is the one place where forwarding is
// written, so an operation added to Env is added here as well.
class EnvWrapper : public Env {
 public:
  // REQUIRES: target outlives this object.
  explicit EnvWrapper(Env* target) : target_(target) {}

  Env* target() const { return target_; }

  ResultCode CreateFile(std::string_view name,
                        std::unique_ptr<File>* file) override {
    return target_->CreateFile(name, file);
  }
  ResultCode OpenFile(std::string_view name,
                      std::unique_ptr<File>* file) override {
    return target_->OpenFile(name, file);
  }
  ResultCode OpenFileForReading(std::string_view name,
                                std::unique_ptr<File>* file) override {
    return target_->OpenFileForReading(name, file);
  }
  ResultCode RemoveFile(std::string_view name) override {
    return target_->RemoveFile(name);
  }
  ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                           std::unique_ptr<File>* file) override {
    return target_->CreateNewFile(name, mode, file);
  }
  ResultCode RenameFile(std::string_view from, std::string_view to) override {
    return target_->RenameFile(from, to);
  }
  ResultCode ExchangeFiles(std::string_view a, std::string_view b) override {
    return target_->ExchangeFiles(a, b);
  }
  ResultCode SyncDirectoryOf(std::string_view name) override {
    return target_->SyncDirectoryOf(name);
  }
  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override {
    return target_->CreateScratchFile(file);
  }
  ResultCode StatFile(std::string_view name, FileStatus* status) override {
    return target_->StatFile(name, status);
  }
  ResultCode ResolveLink(std::string_view name, std::string* target) override {
    return target_->ResolveLink(name, target);
  }
  bool NameCanBeReplaced(std::string_view name) override {
    return target_->NameCanBeReplaced(name);
  }
  bool MayGiveOwnership(std::uint32_t owner, std::uint32_t group) override {
    return target_->MayGiveOwnership(owner, group);
  }
  ResultCode ProbeWrite(std::string_view name, WriteProbe what) override {
    return target_->ProbeWrite(name, what);
  }
  ResultCode CopyAttributes(std::string_view from,
                            std::string_view to) override {
    return target_->CopyAttributes(from, to);
  }
  ResultCode ListNames(std::vector<std::string>* names) override {
    return target_->ListNames(names);
  }
  void BeginUninterruptible() override { target_->BeginUninterruptible(); }
  void EndUninterruptible() override { target_->EndUninterruptible(); }
  void NoteTemporaryFile(std::string_view name) override {
    target_->NoteTemporaryFile(name);
  }
  void ForgetTemporaryFile(std::string_view name) override {
    target_->ForgetTemporaryFile(name);
  }
  void RemoveTemporaryFiles() override { target_->RemoveTemporaryFiles(); }
  void CloseReplaced(std::unique_ptr<File> file) override {
    target_->CloseReplaced(std::move(file));
  }
  std::uint64_t FileSizeLimit() override { return target_->FileSizeLimit(); }
  CalendarDate Today() override { return target_->Today(); }
  std::uint64_t FreeMemory() override { return target_->FreeMemory(); }
  std::uint64_t FreeDiskSpace() override { return target_->FreeDiskSpace(); }

 private:
  Env* target_;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_ENV_H_
