// The separators of a file name's directory part: '/' everywhere, and '\'
// as well on Windows, where both separate.

#ifndef ACCTSETUP_TABLES_PATH_NAMES_H_
#define ACCTSETUP_TABLES_PATH_NAMES_H_

#include <string_view>

namespace tables {

#if defined(_WIN32)
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// The position of the last separator in name, or npos for a bare name.
inline std::size_t LastSeparatorIn(std::string_view name) {
  return name.find_last_of(kPathSeparators);
}

}  // namespace tables

#endif  // ACCTSETUP_TABLES_PATH_NAMES_H_
