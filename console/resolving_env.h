// An Env that hands every file name to another Env after matching it
// against that Env's directory without regard to case (ResolveFileName).
// Creating a file whose name exists in another case therefore rewrites that
// file instead of adding a second one. Calls that take no file name go to
// the other Env unchanged.

#ifndef ACCTSETUP_CONSOLE_RESOLVING_ENV_H_
#define ACCTSETUP_CONSOLE_RESOLVING_ENV_H_

#include "tables/env.h"

namespace console {

class ResolvingEnv final : public tables::EnvWrapper {
 public:
  explicit ResolvingEnv(tables::Env* inner) : tables::EnvWrapper(inner) {}

  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override;
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override;
  tables::ResultCode OpenFileForReading(
      std::string_view name, std::unique_ptr<tables::File>* file) override;
  tables::ResultCode RemoveFile(std::string_view name) override;
  tables::ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                                   std::unique_ptr<tables::File>* file) override;
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override;
  tables::ResultCode ExchangeFiles(std::string_view a,
                                   std::string_view b) override;
  tables::ResultCode SyncDirectoryOf(std::string_view name) override;
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override;
  tables::ResultCode ResolveLink(std::string_view name,
                                 std::string* target) override;
  bool NameCanBeReplaced(std::string_view name) override;
  tables::ResultCode ProbeWrite(std::string_view name,
                                tables::WriteProbe what) override;
  tables::ResultCode CopyAttributes(std::string_view from,
                                    std::string_view to) override;
};

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_RESOLVING_ENV_H_
