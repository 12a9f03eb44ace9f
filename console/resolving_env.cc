#include "console/resolving_env.h"

#include "console/host_files.h"

namespace console {

tables::ResultCode ResolvingEnv::CreateFile(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  return inner_->CreateFile(ResolveFileName(name), file);
}

tables::ResultCode ResolvingEnv::OpenFile(std::string_view name,
                                          std::unique_ptr<tables::File>* file) {
  return inner_->OpenFile(ResolveFileName(name), file);
}

tables::ResultCode ResolvingEnv::RemoveFile(std::string_view name) {
  return inner_->RemoveFile(ResolveFileName(name));
}

tables::CalendarDate ResolvingEnv::Today() { return inner_->Today(); }

std::uint64_t ResolvingEnv::FreeMemory() { return inner_->FreeMemory(); }

}  // namespace console
