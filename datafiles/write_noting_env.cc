/*
 * Passes file operations on to the wrapped Env and counts those that touch a catalogue file.
 * Operations on names are counted here once they succeed, while a created or opened catalogue file
 * comes back inside a NotingFile, which counts what is done through the handle. Both add to the
 * one counter the caller supplied, so its value before and after a step can be compared.
 */
#include "datafiles/write_noting_env.h"

#include <cctype>
#include <utility>

#include "datafiles/catalogue.h"

namespace datafiles {
namespace {

bool SameNameAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because toupper is undefined for negative values other than EOF, which
    // a plain char may hold.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A catalogue file opened for writing: every write or cut that succeeds is
// a change of the file.
class NotingFile final : public tables::FileWrapper {
 public:
  NotingFile(std::unique_ptr<tables::File> target, std::uint64_t* changes)
      : tables::FileWrapper(std::move(target)), changes_(changes) {}

  tables::ResultCode WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> src) override {
    // A write cut short may have changed bytes as well.
    const tables::ResultCode rc = FileWrapper::WriteAt(offset, src);
    // Counted whatever rc is, unlike a cut; an empty write has no bytes to change and is left out.
    if (!src.empty()) ++*changes_;
    return rc;
  }
  tables::ResultCode Truncate(std::uint64_t size) override {
    const tables::ResultCode rc = FileWrapper::Truncate(size);
    // A cut that succeeds counts even when the file already had that size.
    if (rc == tables::kOk) ++*changes_;
    return rc;
  }

 private:
  std::uint64_t* changes_;
};

}  // namespace

bool IsCatalogueFileName(std::string_view name) {
  // Whole names are compared, so a temporary name that merely contains a catalogue name does not
  // match.
  for (std::string_view file : FileNameTable) {
    if (SameNameAnyCase(name, file)) return true;
  }
  return false;
}

tables::ResultCode WriteNotingEnv::Note(tables::ResultCode rc,
                                        std::string_view name) {
  if (rc == tables::kOk && IsCatalogueFileName(name)) ++*changes_;
  return rc;
}

void WriteNotingEnv::Watch(std::string_view name,
                           std::unique_ptr<tables::File>* file) {
  // The name at opening decides: a handle opened under another name stays unwatched after a
  // rename. The null test keeps a NotingFile from wrapping nothing.
  if (*file == nullptr || !IsCatalogueFileName(name)) return;
  *file = std::make_unique<NotingFile>(std::move(*file), changes_);
}

tables::ResultCode WriteNotingEnv::CreateFile(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  // The creation counts by itself and each later write adds to it: a file created and then written
  // twice adds 3.
  const tables::ResultCode rc = Note(EnvWrapper::CreateFile(name, file), name);
  if (rc == tables::kOk) Watch(name, file);
  return rc;
}

tables::ResultCode WriteNotingEnv::OpenFile(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  // Opening changes no bytes, so it skips Note; only what is done through the handle counts.
  const tables::ResultCode rc = EnvWrapper::OpenFile(name, file);
  if (rc == tables::kOk) Watch(name, file);
  return rc;
}

tables::ResultCode WriteNotingEnv::RemoveFile(std::string_view name) {
  return Note(EnvWrapper::RemoveFile(name), name);
}

tables::ResultCode WriteNotingEnv::CreateNewFile(
    std::string_view name, std::uint32_t mode,
    std::unique_ptr<tables::File>* file) {
  const tables::ResultCode rc =
      Note(EnvWrapper::CreateNewFile(name, mode, file), name);
  if (rc == tables::kOk) Watch(name, file);
  return rc;
}

tables::ResultCode WriteNotingEnv::RenameFile(std::string_view from,
                                              std::string_view to) {
  const tables::ResultCode rc = EnvWrapper::RenameFile(from, to);
  // Either name is enough. A replacement filled under a temporary name went uncounted until now,
  // and this is where it becomes a change of the catalogue file. Two catalogue names still add
  // only one.
  if (rc == tables::kOk &&
      (IsCatalogueFileName(from) || IsCatalogueFileName(to))) {
    ++*changes_;
  }
  return rc;
}

tables::ResultCode WriteNotingEnv::ExchangeFiles(std::string_view a,
                                                 std::string_view b) {
  const tables::ResultCode rc = EnvWrapper::ExchangeFiles(a, b);
  // Both names matter, as an exchange alters what each of them refers to; as with a rename, it
  // adds one at most.
  if (rc == tables::kOk && (IsCatalogueFileName(a) || IsCatalogueFileName(b))) {
    ++*changes_;
  }
  return rc;
}

}  // namespace datafiles
