/*
 * Answers file operations from three sources: names_ maps a name to content held here, gone_ lists
 * names that count as missing, and the inner Env speaks for the rest. Materialize brings a file of
 * the directory into names_, Make puts an empty one there, and Open wraps held content in an
 * OverlayFile. The public operations put their questions to the inner Env before they change
 * names_ or gone_, so a refusal leaves both as they were. Once an operation returns, no name is in
 * both. The private helpers take no lock and rely on the caller holding mutex_.
 */
#include "datafiles/overlay_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>


namespace datafiles {

namespace {

// SameBytes has two buffers of this size, 65536 bytes, so a comparison takes 128 KiB however long
// the files are.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Takes an errno constant picked by the caller; the global errno is not read.
tables::ResultCode Errno(int error) { return tables::ResultFromErrno(error); }

}  // namespace

// A File on a layered content. Leases are the host's: a file of the
// directory is leased through the overlay's own read-only open of it, so a
// lease is granted only where the host grants it and refused while another
// program has the file open; another File on the same content refuses it
// too, and breaks it, as another open does on the host.
class OverlayEnv::OverlayFile final : public tables::File {
 public:
  OverlayFile(std::shared_ptr<LayeredContent> content, tables::Env* inner,
              std::atomic<bool>* failed, std::atomic<bool>* forgot)
      : content_(std::move(content)),
        inner_(inner),
        failed_(failed),
        forgot_(forgot) {
    // The holder is another File, since this one is still being built. The flag is what that
    // holder's LeaseBroken finds.
    if (content_->lease_holder != nullptr) content_->lease_broken = true;
    // Balanced by the decrement in LetGo. TakeWriteLease and the final Drain both go by this
    // count.
    ++content_->open_files;
  }
  // After an explicit Close the content is already dropped, so LetGo does nothing and the count is
  // not lowered twice.
  ~OverlayFile() override { LetGo(); }

  tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* bytes_read) override {
    *bytes_read = 0;
    // A null content_ marks a File already closed, answered with EBADF as the host answers a
    // closed descriptor.
    if (content_ == nullptr) return Errno(EBADF);
    return Noted(content_->Read(offset, dst, bytes_read));
  }

  // Past the limit a write gives EFBIG, after what fits below it, unless it
  // lies within the file's length (the host's file writes through a
  // mapping there).
  tables::ResultCode WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> src) override {
    if (content_ == nullptr) return Errno(EBADF);
    const std::uint64_t limit = inner_->FileSizeLimit();
    const std::uint64_t end = offset + src.size();
    // With a limit of 100 and a file of 80 bytes, 20 bytes at offset 90 end at 110: the first 10
    // are written and the call gives EFBIG. Had the file been 120 bytes long, 110 would lie within
    // it and all 20 would be written.
    if (end > limit && end > content_->size) {
      // At or past the limit nothing fits; the test also keeps limit - offset from wrapping
      // around.
      if (offset < limit) {
        const auto fits = static_cast<std::size_t>(limit - offset);
        const tables::ResultCode r =
            Noted(content_->Write(offset, src.first(fits)));
        // A failure of the partial write outranks EFBIG.
        if (r != tables::kOk) return r;
      }
      return Errno(EFBIG);
    }
    return Noted(content_->Write(offset, src));
  }

  tables::ResultCode Close() override {
    if (content_ == nullptr) return Errno(EBADF);
    LetGo();
    return tables::kOk;
  }
  tables::ResultCode Size(std::uint64_t* size) override {
    *size = 0;
    if (content_ == nullptr) return Errno(EBADF);
    *size = content_->size;
    return tables::kOk;
  }
  tables::ResultCode Sync() override {
    // Pending scratch writes are not waited for here; LetGo does that with Drain.
    return content_ == nullptr ? Errno(EBADF) : tables::kOk;
  }
  tables::ResultCode Truncate(std::uint64_t size) override {
    if (content_ == nullptr) return Errno(EBADF);
    if (size > inner_->FileSizeLimit()) return Errno(EFBIG);
    return content_->Truncate(size);
  }
  tables::ResultCode SetAccess(std::uint32_t mode, std::uint32_t,
                               std::uint32_t) override {
    if (content_ == nullptr) return Errno(EBADF);
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    // StatFile reports this mode from then on, also for a file of the directory.
    content_->mode = mode & 07777;
    return tables::kOk;
  }

  tables::ResultCode TakeWriteLease() override {
    if (content_ == nullptr) return Errno(EBADF);
    LayeredContent& c = *content_;
    // Asking twice is harmless: the holder gets kOk without a second request to the base file.
    if (c.lease_holder == this) return tables::kOk;
    // open_files counts this File too, so 1 means that nobody else has the content open.
    if (c.open_files > 1 || c.lease_holder != nullptr) {
      return tables::kFileInUse;
    }
    // Made files have no base, so their lease exists in the overlay alone. For the others the
    // host's lease comes first: if it is refused, the content is left without a holder.
    if (c.base != nullptr) {
      const tables::ResultCode r = c.base->TakeWriteLease();
      if (r != tables::kOk) return r;
      c.base_leased = true;
    }
    c.lease_holder = this;
    c.lease_broken = false;
    return tables::kOk;
  }
  bool LeaseBroken() override {
    if (content_ == nullptr || content_->lease_holder != this) return false;
    // Either side can break the lease: another OverlayFile opened on the content, or the host
    // through the base file.
    return content_->lease_broken ||
           (content_->base_leased && content_->base->LeaseBroken());
  }
  void ReleaseLease() override {
    // LetGo calls this without asking who holds the lease, so a File that is not the holder must
    // leave the other's lease alone.
    if (content_ == nullptr || content_->lease_holder != this) return;
    content_->lease_holder = nullptr;
    content_->lease_broken = false;
    if (content_->base_leased) content_->base->ReleaseLease();
    content_->base_leased = false;
  }

 private:
  // Copies the content's marks to the overlay's flags and passes r through unchanged. The flags
  // are set and not cleared here, and are atomic because File operations run without the overlay's
  // mutex. content_ must not be null.
  tables::ResultCode Noted(tables::ResultCode r) {
    if (content_->failed) failed_->store(true);
    if (content_->forgot) forgot_->store(true);
    return r;
  }
  void LetGo() {
    if (content_ == nullptr) return;
    // Has to run while content_ is still set. If the holder stayed behind, the content would point
    // to a destroyed File and refuse later leases.
    ReleaseLease();
    // The last File's close waits for the content's writes, so that one
    // the scratch file refuses is noted before anyone asks.
    if (--content_->open_files == 0) Noted(content_->Drain());
    // Dropping the pointer marks this File closed. The content lives on while names_ or another
    // File shares it.
    content_.reset();
  }

  // Shared with names_, so a File stays usable after its name is removed, replaced or renamed, as
  // an open descriptor does on a POSIX host.
  std::shared_ptr<LayeredContent> content_;
  tables::Env* inner_;
  std::atomic<bool>* failed_;
  std::atomic<bool>* forgot_;
};

bool SameBytes(tables::File* a, tables::File* b) {
  std::uint64_t size_a = 0, size_b = 0;
  if (a->Size(&size_a) != tables::kOk || b->Size(&size_b) != tables::kOk ||
      size_a != size_b) {
    return false;
  }
  std::vector<std::uint8_t> piece_a(kPieceBytes), piece_b(kPieceBytes);
  // The loop ends at the first piece shorter than the buffer. Two equal files of 131072 bytes give
  // two full pieces, then a read at 131072 that gets 0 bytes; comparing nothing finds no
  // difference, and the answer is true.
  for (std::uint64_t at = 0;; at += kPieceBytes) {
    std::size_t got_a = 0, got_b = 0;
    if (a->ReadAt(at, piece_a, &got_a) != tables::kOk ||
        b->ReadAt(at, piece_b, &got_b) != tables::kOk || got_a != got_b ||
        std::memcmp(piece_a.data(), piece_b.data(), got_a) != 0) {
      return false;
    }
    if (got_a < kPieceBytes) return true;
  }
}

tables::ResultCode OverlayEnv::ListNames(std::vector<std::string>* names) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const tables::ResultCode r = inner_->ListNames(names);
  if (r != tables::kOk) return r;
  // A set, because a directory name that was opened here comes from both sources and must appear
  // once. It also leaves the list in byte order.
  std::set<std::string> all;
  for (std::string& name : *names) {
    // Moving strings out of *names does no harm, as assign below replaces its whole contents.
    if (gone_.count(name) == 0) all.insert(std::move(name));
  }
  for (const auto& [name, content] : names_) all.insert(name);
  names->assign(all.begin(), all.end());
  return tables::kOk;
}

std::vector<std::string> OverlayEnv::NamesHeld() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, content] : names_) names.push_back(name);
  return names;
}

bool OverlayEnv::InMemory(std::string_view name) {
  return names_.count(name) != 0;
}

// names_ is asked first, because a held file stands before the directory's, then gone_, because
// the directory still has the files removed here. A failed StatFile counts as not there. A link
// that points nowhere does exist here, unlike in OpenFile, so RemoveFile can take it away.
bool OverlayEnv::Exists(std::string_view name) {
  if (InMemory(name)) return true;
  if (gone_.count(name) != 0) return false;
  tables::FileStatus status;
  return inner_->StatFile(name, &status) == tables::kOk && status.exists;
}

void OverlayEnv::Forget(std::string_view name) {
  // Erases by iterator, so the string_view is looked up as it is and no std::string is made for
  // it. A name that is not in the set changes nothing.
  if (auto it = gone_.find(name); it != gone_.end()) gone_.erase(it);
}

// Enters the directory's file in names_ with its length and mode, and in origin_ with its status.
// The open is read-only, so a caller that needs write permission must have asked ProbeWrite
// before.
tables::ResultCode OverlayEnv::Materialize(std::string_view name) {
  if (InMemory(name)) return tables::kOk;
  if (gone_.count(name) != 0) return Errno(ENOENT);
  tables::FileStatus status;
  tables::ResultCode r = inner_->StatFile(name, &status);
  if (r != tables::kOk) return r;
  if (!status.exists || (status.is_link && !status.link_target_exists)) {
    return Errno(ENOENT);
  }
  // The content joins names_ after the open and the size have both succeeded, so an error from
  // either leaves no half-made entry behind.
  try {
    auto content = std::make_shared<LayeredContent>();
    r = inner_->OpenFileForReading(name, &content->base);
    if (r != tables::kOk) return r;
    r = content->base->Size(&content->base_size);
    if (r != tables::kOk) return r;
    content->size = content->base_size;
    content->mode = status.mode;
    content->scratch_env = scratch_env_;
    names_[std::string(name)] = std::move(content);
    origin_[std::string(name)] = status;
  } catch (const std::bad_alloc&) {
    // Lack of memory is the overlay's own trouble and says nothing of the directory, so Failed()
    // has to tell it.
    failed_ = true;
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

// Callers clear the way first: the probe for creation has passed, and Forget has run so that the
// name does not end up in both names_ and gone_.
void OverlayEnv::Make(std::string_view name, std::uint32_t mode) {
  auto content = std::make_shared<LayeredContent>();
  content->mode = mode & 07777;
  content->scratch_env = scratch_env_;
  // Numbers run 1, 2, 3 and are not used again, so two made files can be told apart by inode.
  content->inode = next_inode_++;
  content->forget_from = forget_from_;
  names_[std::string(name)] = std::move(content);
  // Without this, StatFile would give the new file the owner and inode of an earlier file of that
  // name.
  origin_.erase(std::string(name));
}

// Needs the name in names_ already and asks nothing of the inner Env. Files on the same name share
// one content, so building a new one here can break a lease that another holds.
tables::ResultCode OverlayEnv::Open(std::string_view name,
                                    std::unique_ptr<tables::File>* file) {
  const auto it = names_.find(name);
  if (it == names_.end()) return Errno(ENOENT);
  try {
    *file = std::make_unique<OverlayFile>(it->second, inner_, &failed_,
                                          &forgot_);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return tables::kOutOfMemory;
  }
  return tables::kOk;
}

// What the directory's open of an existing name meets first: a special
// file (also at a link's end), then a directory.
static tables::ResultCode KindOnDisk(tables::Env* inner, std::string_view name,
                                     const tables::FileStatus& status) {
  // Left to the callers, which differ: CreateFile answers EISDIR, CreateNewFile EEXIST, and
  // OpenFile goes on to ProbeWrite.
  if (status.is_directory) return tables::kOk;
  if (!status.is_regular && !status.is_link) return tables::kNotPlainFile;
  if (status.is_link && status.link_target_exists) {
    // Whether the far end is special is told by a read-only open, which
    // never waits for one.
    std::unique_ptr<tables::File> probe;
    const tables::ResultCode r = inner->OpenFileForReading(name, &probe);
    if (probe != nullptr) probe->Close();
    // Other errors are dropped, such as a target this user may not read: the question here is the
    // kind alone.
    if (r == tables::kNotPlainFile) return r;
  }
  return tables::kOk;
}

tables::ResultCode OverlayEnv::OpenFile(std::string_view name,
                                        std::unique_ptr<tables::File>* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  file->reset();
  if (!InMemory(name)) {
    if (gone_.count(name) != 0) return Errno(ENOENT);
    tables::FileStatus status;
    tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    if (!status.exists || (status.is_link && !status.link_target_exists)) {
      return Errno(ENOENT);
    }
    r = KindOnDisk(inner_, name, status);
    if (r != tables::kOk) return r;
    // Has to come before Materialize, whose read-only open would accept a file this process may
    // not write.
    r = inner_->ProbeWrite(name, tables::WriteProbe::kOpenForWriting);
    if (r != tables::kOk) return r;
    r = Materialize(name);
    if (r != tables::kOk) return r;
  }
  return Open(name, file);
}

tables::ResultCode OverlayEnv::OpenFileForReading(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  file->reset();
  if (!InMemory(name)) {
    if (gone_.count(name) != 0) return Errno(ENOENT);
    // The directory's own read-only open says what it would: a special
    // file, a name that is not there, one this user may not read. A
    // directory opens there, and is read there (which fails as it does).
    std::unique_ptr<tables::File> probe;
    tables::ResultCode r = inner_->OpenFileForReading(name, &probe);
    tables::FileStatus status;
    // The open alone does not tell a directory from a file, so the status is asked too. A
    // directory's File is handed out without an entry in names_, and the name stays the inner
    // Env's.
    if (r == tables::kOk && inner_->StatFile(name, &status) == tables::kOk &&
        status.is_directory) {
      *file = std::move(probe);
      return tables::kOk;
    }
    // Materialize opens the file again, for the content to keep.
    if (probe != nullptr) probe->Close();
    if (r != tables::kOk) return r;
    r = Materialize(name);
    if (r != tables::kOk) return r;
  }
  return Open(name, file);
}

tables::ResultCode OverlayEnv::CreateFile(std::string_view name,
                                          std::unique_ptr<tables::File>* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  file->reset();
  // Three cases: a held name is emptied with no question asked, a file of the directory is probed
  // and then taken in, and a name that is missing or gone is probed for creation and made new.
  if (!InMemory(name) && gone_.count(name) == 0) {
    tables::FileStatus status;
    tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    // A link that points nowhere counts as absent, so a new plain file takes its name.
    const bool present =
        status.exists && (!status.is_link || status.link_target_exists);
    if (present) {
      r = KindOnDisk(inner_, name, status);
      if (r != tables::kOk) return r;
      if (status.is_directory) return Errno(EISDIR);
      r = inner_->ProbeWrite(name, tables::WriteProbe::kOpenForWriting);
      if (r != tables::kOk) return r;
      // Doubles as the mark, read below, that the name stands for a file of the directory.
      // Materialize then replaces it with the status it finds.
      origin_[std::string(name)] = status;
    } else {
      r = inner_->ProbeWrite(name, tables::WriteProbe::kCreateBeside);
      if (r != tables::kOk) return r;
    }
  } else if (!InMemory(name)) {
    // The name was removed or renamed away here, so what the directory still has under it does not
    // matter; the question is whether a file could be created there.
    const tables::ResultCode r =
        inner_->ProbeWrite(name, tables::WriteProbe::kCreateBeside);
    if (r != tables::kOk) return r;
  }
  Forget(name);
  if (InMemory(name) || origin_.count(name) != 0) {
    // The file keeps its identity (and, for one of the directory, its
    // lease through the directory's file); its bytes go.
    if (!InMemory(name)) {
      const tables::ResultCode r = Materialize(name);
      if (r != tables::kOk) return r;
    }
    // The content is cut in place, so Files already open on it see the new length too.
    names_.find(name)->second->Truncate(0);
  } else {
    Make(name, 0644);  // 0666 as a usual file-creation mask leaves it
  }
  return Open(name, file);
}

tables::ResultCode OverlayEnv::CreateNewFile(
    std::string_view name, std::uint32_t mode,
    std::unique_ptr<tables::File>* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  file->reset();
  if (InMemory(name)) return Errno(EEXIST);
  if (gone_.count(name) == 0) {
    tables::FileStatus status;
    const tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    // A link that points nowhere counts as existing here, the opposite of CreateFile, because
    // exclusive creation on a POSIX host does not follow it.
    if (status.exists) {
      // The host's open looks at what the name leads to before its
      // exclusive creation.
      const tables::ResultCode kind = KindOnDisk(inner_, name, status);
      return kind != tables::kOk ? kind : Errno(EEXIST);
    }
  }
  const tables::ResultCode probe =
      inner_->ProbeWrite(name, tables::WriteProbe::kCreateBeside);
  if (probe != tables::kOk) return probe;
  Forget(name);
  Make(name, mode);
  return Open(name, file);
}

tables::ResultCode OverlayEnv::RemoveFile(std::string_view name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!Exists(name)) return Errno(ENOENT);
  if (!InMemory(name)) {
    tables::FileStatus status;
    const tables::ResultCode r = inner_->StatFile(name, &status);
    if (r != tables::kOk) return r;
    // A link to a directory passes, since removal takes the link and not what it leads to.
    if (status.is_directory && !status.is_link) return Errno(EISDIR);
  }
  const tables::ResultCode r =
      inner_->ProbeWrite(name, tables::WriteProbe::kRemoveOrRename);
  if (r != tables::kOk) return r;
  // The directory keeps its file and gone_ hides it. The origin_ entry has to go as well, or a
  // later CreateFile would take the name for a file of the directory and bring the old one back
  // through Materialize.
  names_.erase(std::string(name));
  origin_.erase(std::string(name));
  gone_.insert(std::string(name));
  return tables::kOk;
}

// Renaming a to b, both files of the directory, leaves names_ with b on a's content, origin_ with
// b under a's status, and gone_ with a. The old content of b, if it was held, lives on in the
// Files still open on it.
tables::ResultCode OverlayEnv::RenameFile(std::string_view from,
                                          std::string_view to) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!Exists(from)) return Errno(ENOENT);
  // Tested after Exists, so renaming a missing name to itself still gives ENOENT.
  if (from == to) return tables::kOk;
  tables::ResultCode r =
      inner_->ProbeWrite(from, tables::WriteProbe::kRemoveOrRename);
  if (r != tables::kOk) return r;
  if (Exists(to)) {
    if (!InMemory(to)) {
      tables::FileStatus status;
      r = inner_->StatFile(to, &status);
      if (r != tables::kOk) return r;
      if (status.is_directory && !status.is_link) return Errno(EISDIR);
    }
    r = inner_->ProbeWrite(to, tables::WriteProbe::kRemoveOrRename);
    if (r != tables::kOk) return r;
  }
  // A file not opened yet has no entry to move, so it is first taken in under its old name, the
  // one the directory knows.
  r = Materialize(from);
  if (r != tables::kOk) return r;
  {
    // The target's old entry must be erased before the insert: a map refuses a node whose key is
    // already present, and the moved content would be lost with the node.
    auto node = names_.extract(names_.find(from));
    node.key() = std::string(to);
    names_.erase(std::string(to));
    names_.insert(std::move(node));
  }
  const auto it = origin_.find(from);
  if (it != origin_.end()) {
    // Copied out because the erase destroys the element that the iterator points to.
    const tables::FileStatus moved = it->second;
    origin_.erase(it);
    origin_[std::string(to)] = moved;
  } else {
    // A made file brings no status along, and that of the file it replaces must not stay, or
    // StatFile would report the wrong owner and inode.
    origin_.erase(std::string(to));
  }
  gone_.insert(std::string(from));
  Forget(to);
  return tables::kOk;
}

// The exchange is not asked of the directory (that would change it): the
// overlay answers as a file system without it, and the caller renames,
// which leaves the same files.
tables::ResultCode OverlayEnv::ExchangeFiles(std::string_view,
                                             std::string_view) {
  return Errno(EINVAL);
}

tables::ResultCode OverlayEnv::StatFile(std::string_view name,
                                        tables::FileStatus* status) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (const auto held = names_.find(name); held != names_.end()) {
    const LayeredContent& content = *held->second;
    *status = tables::FileStatus{};
    // Owner, links, device and inode come from the directory's answer, mode and size from the
    // content, since those can change here. A file of 100 bytes with 20 appended reports 120 under
    // its old inode.
    if (auto it = origin_.find(name); it != origin_.end()) {
      *status = it->second;
    } else {
      status->exists = true;
      status->is_regular = true;
      status->links = 1;
#if defined(_WIN32)
      // Windows' Env reports no owners.
      status->owner = 0;
      status->group = 0;
#else
      // Effective ids, which a POSIX host by default gives to a file this process creates.
      status->owner = static_cast<std::uint32_t>(::geteuid());
      status->group = static_cast<std::uint32_t>(::getegid());
#endif
      status->device = 0;
      status->inode = content.inode;
    }
    status->mode = content.mode;
    status->size = content.size;
    return tables::kOk;
  }
  *status = tables::FileStatus{};
  // A missing name is no error: the answer is kOk with the cleared status.
  if (gone_.count(name) != 0) return tables::kOk;
  return inner_->StatFile(name, status);
}

tables::ResultCode OverlayEnv::ResolveLink(std::string_view name,
                                           std::string* target) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  target->clear();
  // Stops a removed name here, since the directory still has it and could resolve it.
  if (!Exists(name)) return Errno(ENOENT);
  return inner_->ResolveLink(name, target);
}

}  // namespace datafiles
