#include "tables/file_replace.h"

#include "tables/path_names.h"

#include <errno.h>

#include <algorithm>

namespace tables {

namespace {

// Permission bits for a file made where none stood: the usual 0666, which
// the host's file-creation mask narrows.
constexpr std::uint32_t kNewFileMode = 0666;

}  // namespace

std::string TemporaryNameFor(std::string_view name) {
  const std::size_t slash = LastSeparatorIn(name);
  const std::size_t base_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view base = name.substr(base_at);
  const std::size_t dot = base.find('.');
  const std::string_view stem = base.substr(0, std::min<std::size_t>(dot, 8));
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1);
  std::string temporary(name.substr(0, base_at));
  temporary += stem;
  temporary += ".$";
  temporary += extension.substr(0, 2);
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
  std::string target(name);
  if (status.is_link) {
    // A link that points nowhere must not make a file at the far end.
    if (!status.link_target_exists) return ResultFromErrno(ELOOP);
    // The file the link leads to is replaced beside itself; where it
    // cannot be found, it is worked on through the link.
    if (env->ResolveLink(name, &target) != kOk) return kOk;
    if (env->StatFile(target, &status) != kOk || !status.exists ||
        status.is_link) {
      return kOk;
    }
  }
  if (status.exists) {
    if (!status.is_regular || status.links > 1) return kOk;
    if (!env->MayGiveOwnership(status.owner, status.group)) return kOk;
  }
  if (!env->NameCanBeReplaced(target)) return kOk;

  std::unique_ptr<FileReplacement> r(new FileReplacement);
  r->env_ = env;
  r->name_ = target;
  r->temporary_name_ = TemporaryNameFor(target);
  r->old_status_ = status;
  env->NoteTemporaryFile(r->temporary_name_);
  const ResultCode rc = env->CreateNewFile(
      r->temporary_name_, status.exists ? status.mode : kNewFileMode,
      &r->file_);
  if (rc != kOk) {
    env->ForgetTemporaryFile(r->temporary_name_);
    r->file_.reset();
    // A directory that cannot be written: an existing file is worked on in
    // place; a new one cannot be made at all. Something else under the
    // temporary name leaves the new one to be made under its own.
    if (status.exists || rc == ResultFromErrno(EEXIST)) return kOk;
    return rc;
  }
  r->pending_ = true;
  if (status.exists) {
    // What the old file has and the new one cannot be given leaves the
    // work to be done in place.
    ResultCode access = r->file_->SetAccess(status.mode, status.owner,
                                            status.group);
    if (access == kOk) {
      access = env->CopyAttributes(target, r->temporary_name_);
    }
    if (access != kOk) {
      r->Abandon();
      return kOk;
    }
  }
  *replacement = std::move(r);
  *outcome = Outcome::kReplace;
  return kOk;
}

void FileReplacement::StartFlush() {
  if (!pending_ || file_ == nullptr) return;
  std::uint64_t size = 0;
  if (file_->Size(&size) == kOk && size > 0) file_->WriteBehind(0, size);
}

ResultCode FileReplacement::Flush() {
  if (!pending_ || file_ == nullptr) return kNotOpen;
  if (!flushed_) {
    flush_result_ = file_->Sync();
    flushed_ = true;
  }
  return flush_result_;
}

ResultCode FileReplacement::Commit(std::unique_ptr<File>* file) {
  if (!pending_ || file_ == nullptr) return kNotOpen;
  ResultCode rc = Flush();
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
    RemoveTemporaryName();
    return rc;
  }
  pending_ = false;
  renamed_ = true;
  env_->ForgetTemporaryFile(temporary_name_);
  // The new name is in place; a failed flush of the directory is reported,
  // but the file is the new one either way.
  rc = env_->SyncDirectoryOf(name_);
  if (file != nullptr && rc == kOk) {
    *file = std::move(file_);
    return kOk;
  }
  const ResultCode close_rc = file_->Close();
  file_.reset();
  return rc != kOk ? rc : close_rc;
}

void FileReplacement::RemoveTemporaryName() {
  if (!pending_) return;
  pending_ = false;
  env_->RemoveFile(temporary_name_);
  env_->ForgetTemporaryFile(temporary_name_);
}

void FileReplacement::Abandon() {
  if (file_ != nullptr) {
    file_->Close();
    file_.reset();
  }
  RemoveTemporaryName();
}

}  // namespace tables
