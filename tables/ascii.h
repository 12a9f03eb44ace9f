// ASCII case folding, the only folding the package's files and names know:
// the letters a-z and A-Z; every other byte is left as it is.

#ifndef ACCTSETUP_TABLES_ASCII_H_
#define ACCTSETUP_TABLES_ASCII_H_

#include <cstdint>
#include <string_view>

namespace tables {

inline constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline constexpr std::uint8_t AsciiUpper(std::uint8_t c) {
  return static_cast<std::uint8_t>(AsciiUpper(static_cast<char>(c)));
}

// True when a and b are the same but for the case of ASCII letters.
inline constexpr bool EqualIgnoringAsciiCase(std::string_view a,
                                             std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace tables

#endif  // ACCTSETUP_TABLES_ASCII_H_
