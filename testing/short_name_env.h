// An Env that stores names as an 8.3 file system (FAT mounted as msdos)
// does: each name's last part is upper-cased, its stem (before the first
// dot) cut to 8 characters and its extension (after that dot, further dots
// and all) cut to 3. "ledger.dbf.tmp" and "LEDGER.DBF" are then the same
// file, as they are on such a disk. Every call that takes names hands the
// stored names to the target Env, so a run's existence test (StatFile)
// answers for the stored name.

#ifndef ACCTSETUP_TESTING_SHORT_NAME_ENV_H_
#define ACCTSETUP_TESTING_SHORT_NAME_ENV_H_

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "tables/env.h"

namespace testing_support {

// The name an 8.3 file system stores for `name`.
inline std::string ShortName(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t base_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view base = name.substr(base_at);
  const std::size_t dot = base.find('.');
  std::string stored(name.substr(0, base_at));
  std::string tail(base.substr(0, std::min<std::size_t>(dot, 8)));
  if (dot != std::string_view::npos && dot + 1 < base.size()) {
    tail += '.';
    tail += base.substr(dot + 1, 3);
  }
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return stored + tail;
}

class ShortNameEnv : public tables::EnvWrapper {
 public:
  explicit ShortNameEnv(tables::Env* target) : EnvWrapper(target) {}

  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override {
    return EnvWrapper::CreateFile(ShortName(name), file);
  }
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    return EnvWrapper::OpenFile(ShortName(name), file);
  }
  tables::ResultCode OpenFileForReading(
      std::string_view name, std::unique_ptr<tables::File>* file) override {
    return EnvWrapper::OpenFileForReading(ShortName(name), file);
  }
  tables::ResultCode RemoveFile(std::string_view name) override {
    return EnvWrapper::RemoveFile(ShortName(name));
  }
  tables::ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                                   std::unique_ptr<tables::File>* file) override {
    return EnvWrapper::CreateNewFile(ShortName(name), mode, file);
  }
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override {
    return EnvWrapper::RenameFile(ShortName(from), ShortName(to));
  }
  tables::ResultCode SyncDirectoryOf(std::string_view name) override {
    return EnvWrapper::SyncDirectoryOf(ShortName(name));
  }
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override {
    return EnvWrapper::StatFile(ShortName(name), status);
  }
  tables::ResultCode ResolveLink(std::string_view name,
                                 std::string* target) override {
    return EnvWrapper::ResolveLink(ShortName(name), target);
  }
  bool NameCanBeReplaced(std::string_view name) override {
    return EnvWrapper::NameCanBeReplaced(ShortName(name));
  }
  tables::ResultCode ProbeWrite(std::string_view name,
                                tables::WriteProbe what) override {
    return EnvWrapper::ProbeWrite(ShortName(name), what);
  }
  tables::ResultCode CopyAttributes(std::string_view from,
                                    std::string_view to) override {
    return EnvWrapper::CopyAttributes(ShortName(from), ShortName(to));
  }
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_SHORT_NAME_ENV_H_
