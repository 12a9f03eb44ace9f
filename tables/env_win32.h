// The Win32 Env, working in one directory through its full path.
//
// Names are UTF-8 inside the program and UTF-16 at the host: every call is
// a wide-character one, every path the long-path form (\\?\), so a name in
// any language and a directory deeper than MAX_PATH work. A name without a
// drive or a leading slash is taken from the Env's directory; '/' and '\'
// both separate.
//
// Every file is opened for binary access through a handle that lets other
// opens read, write and delete (FILE_SHARE_DELETE), so a file the program
// has open can still be renamed over; a rename replaces its target in one
// step and reaches the disk before it returns (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), retried for a
// moment while another program (a virus scanner, an indexer) has the
// target open. A target held by another program that does not share
// deletion gives kFileInUse. Scratch files are deleted by the host when
// their handle closes, also when the program is killed. The file system
// keeps directory entries in its journal, so a directory needs no flush of
// its own. Windows has no permission bits, owners or leases: a status
// gives 0444 for a read-only file and 0666 otherwise, SetAccess keeps the
// read-only attribute in step with the mode's write bits, and the lease
// calls are the defaults'.
//
// Temporary files noted are removed by RemoveTemporaryFiles, which the
// console's control handler calls on a thread of its own.

#ifndef ACCTSETUP_TABLES_ENV_WIN32_H_
#define ACCTSETUP_TABLES_ENV_WIN32_H_

#include <memory>
#include <string>
#include <string_view>

#include "tables/env.h"
#include "tables/result_code.h"

namespace tables {

// A Win32 Env on the directory `directory`, a full path in the long-path
// form (LongPathOf). DefaultEnv() takes names from the process's current
// directory as it is at each call, as on POSIX hosts.
std::unique_ptr<Env> NewWin32EnvOn(std::wstring directory);

// UTF-8 and UTF-16. A text that is not valid in its form gives an empty
// result and *valid false.
std::wstring WideFromUtf8(std::string_view text, bool* valid = nullptr);
std::string Utf8FromWide(std::wstring_view text);

// The full path of `path` (relative to the current directory when it is
// not absolute) in the long-path form: \\?\C:\... or \\?\UNC\server\....
// Empty when the host cannot make one.
std::wstring LongPathOf(const std::wstring& path);

}  // namespace tables

#endif  // ACCTSETUP_TABLES_ENV_WIN32_H_
