/*
 * Turns the names a caller gives into the spelling found in the wrapped Env, then lets that Env do
 * the work. Each override passes its names through ResolveFileName on target() and gives the
 * results to the EnvWrapper method it overrides; the other arguments and the result code pass
 * through unchanged. The class keeps no state of its own, so the matching is asked for anew on
 * every call.
 */
#include "console/resolving_env.h"

#include "console/host_files.h"

namespace console {

tables::ResultCode ResolvingEnv::CreateFile(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  // The EnvWrapper:: prefix is needed here and in the other overrides: a plain call would come
  // back to this override and recurse without end.
  return EnvWrapper::CreateFile(ResolveFileName(target(), name), file);
}

tables::ResultCode ResolvingEnv::OpenFile(std::string_view name,
                                          std::unique_ptr<tables::File>* file) {
  return EnvWrapper::OpenFile(ResolveFileName(target(), name), file);
}

tables::ResultCode ResolvingEnv::OpenFileForReading(
    std::string_view name, std::unique_ptr<tables::File>* file) {
  return EnvWrapper::OpenFileForReading(ResolveFileName(target(), name), file);
}

tables::ResultCode ResolvingEnv::RemoveFile(std::string_view name) {
  // With Users.dat in the directory, a call for USERS.DAT removes Users.dat.
  return EnvWrapper::RemoveFile(ResolveFileName(target(), name));
}

tables::ResultCode ResolvingEnv::CreateNewFile(
    std::string_view name, std::uint32_t mode,
    std::unique_ptr<tables::File>* file) {
  // The existing spelling is handed on, so a name taken in another case reaches the inner Env as
  // taken, not as new.
  return EnvWrapper::CreateNewFile(ResolveFileName(target(), name), mode, file);
}

tables::ResultCode ResolvingEnv::RenameFile(std::string_view from,
                                            std::string_view to) {
  // The new name is matched too, so a target present in another case is the one addressed.
  return EnvWrapper::RenameFile(ResolveFileName(target(), from), ResolveFileName(target(), to));
}

tables::ResultCode ResolvingEnv::ExchangeFiles(std::string_view a,
                                               std::string_view b) {
  return EnvWrapper::ExchangeFiles(ResolveFileName(target(), a), ResolveFileName(target(), b));
}

tables::ResultCode ResolvingEnv::SyncDirectoryOf(std::string_view name) {
  return EnvWrapper::SyncDirectoryOf(ResolveFileName(target(), name));
}

tables::ResultCode ResolvingEnv::StatFile(std::string_view name,
                                          tables::FileStatus* status) {
  return EnvWrapper::StatFile(ResolveFileName(target(), name), status);
}

tables::ResultCode ResolvingEnv::ResolveLink(std::string_view name,
                                             std::string* far_end) {
  // Only the name going in is matched; far_end is left as the inner Env fills it.
  return EnvWrapper::ResolveLink(ResolveFileName(target(), name), far_end);
}

bool ResolvingEnv::NameCanBeReplaced(std::string_view name) {
  return EnvWrapper::NameCanBeReplaced(ResolveFileName(target(), name));
}

tables::ResultCode ResolvingEnv::ProbeWrite(std::string_view name,
                                            tables::WriteProbe what) {
  return EnvWrapper::ProbeWrite(ResolveFileName(target(), name), what);
}

tables::ResultCode ResolvingEnv::CopyAttributes(std::string_view from,
                                                std::string_view to) {
  return EnvWrapper::CopyAttributes(ResolveFileName(target(), from),
                                    ResolveFileName(target(), to));
}

}  // namespace console
