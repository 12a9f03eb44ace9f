// HostEnv: the POSIX Env behind case-insensitive file names. Kept apart from
// ResolvingEnv so that a program using only the latter needs no POSIX Env.

#include "console/host_files.h"
#include "console/resolving_env.h"

namespace console {

tables::Env* HostEnv() {
  static ResolvingEnv* const env = new ResolvingEnv(tables::DefaultEnv());
  return env;
}

}  // namespace console
