#include "tables/file_replace.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace tables {

namespace {

// The temporary file being written, for a signal handler. The name is
// complete whenever pending_set is 1.
constexpr std::size_t kPendingNameBytes = 4096;
char pending_name[kPendingNameBytes];
volatile sig_atomic_t pending_set = 0;

void NotePending(const std::string& name) {
  pending_set = 0;
  if (name.size() >= kPendingNameBytes) return;
  std::memcpy(pending_name, name.c_str(), name.size() + 1);
  pending_set = 1;
}

void ClearPending() { pending_set = 0; }

// Permission bits for a file made where none stood: the usual 0666, which
// the host's file-creation mask narrows.
constexpr std::uint32_t kNewFileMode = 0666;

}  // namespace

void RemovePendingTemporaryFile() {
  if (pending_set != 0) {
    const int saved = errno;
    ::unlink(pending_name);
    errno = saved;
    pending_set = 0;
  }
}

std::string TemporaryNameFor(std::string_view name) {
  std::string temporary(name);
  temporary += kTemporarySuffix;
  return temporary;
}

FileReplacement::~FileReplacement() { Abandon(); }

ResultCode FileReplacement::Begin(Env* env, std::string_view name,
                                  std::unique_ptr<FileReplacement>* replacement,
                                  Outcome* outcome) {
  replacement->reset();
  *outcome = Outcome::kInPlace;
  FileStatus status;
  if (env->StatFile(name, &status) != kOk) return kOk;  // work as before
  if (status.is_link) {
    // A link to a file is worked on through the link, in place; a link that
    // points nowhere must not make a file at the far end.
    return status.link_target_exists ? kOk : ResultFromErrno(ELOOP);
  }
  if (status.exists && (!status.is_regular || status.links > 1)) return kOk;

  std::unique_ptr<FileReplacement> r(new FileReplacement);
  r->env_ = env;
  r->name_ = std::string(name);
  r->temporary_name_ = TemporaryNameFor(name);
  r->old_status_ = status;
  NotePending(r->temporary_name_);
  const ResultCode rc = env->CreateNewFile(
      r->temporary_name_, status.exists ? status.mode : kNewFileMode,
      &r->file_);
  if (rc != kOk) {
    ClearPending();
    r->file_.reset();
    // A directory that cannot be written: an existing file is worked on in
    // place; a new one cannot be made at all.
    return status.exists ? kOk : rc;
  }
  r->pending_ = true;
  *replacement = std::move(r);
  *outcome = Outcome::kReplace;
  return kOk;
}

ResultCode FileReplacement::Commit(std::unique_ptr<File>* file) {
  if (!pending_) return kNotOpen;
  ResultCode rc = file_->Sync();
  if (rc == kOk && old_status_.exists) {
    rc = file_->SetAccess(old_status_.mode, old_status_.owner,
                          old_status_.group);
  }
  if (rc == kOk && watch_ != nullptr && !watch_->empty()) {
    // Leased: the new file is kept to the step until its caller is done.
    static_cast<void>(file_->TakeWriteLease());
    rc = PutInPlaceUnlessBroken(env_, temporary_name_, name_, *watch_);
  } else if (rc == kOk) {
    rc = env_->RenameFile(temporary_name_, name_);
  }
  if (rc != kOk) {
    Abandon();
    return rc;
  }
  pending_ = false;
  renamed_ = true;
  ClearPending();
  // The new name is in place; a failed flush of the directory is reported,
  // but the file is the new one either way.
  rc = env_->SyncDirectoryOf(name_);
  if (file != nullptr && rc == kOk) {
    *file = std::move(file_);
    return kOk;
  }
  const ResultCode close_rc = file_->Close();
  file_.reset();
  if (rc == kOk) rc = close_rc;
  // A creation reported failed leaves no file of the name.
  if (rc != kOk && !old_status_.exists) env_->RemoveFile(name_);
  return rc;
}

void FileReplacement::Abandon() {
  if (!pending_) return;
  pending_ = false;
  if (file_ != nullptr) {
    file_->Close();
    file_.reset();
  }
  env_->RemoveFile(temporary_name_);
  ClearPending();
}

}  // namespace tables
