// Whole-file reads and writes for tests, byte for byte.

#ifndef ACCTSETUP_TESTING_FILES_H_
#define ACCTSETUP_TESTING_FILES_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// The whole content of a file; empty when it cannot be read.
inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

// Replaces the file's content with `bytes`; false when that fails.
inline bool WriteFileBytes(const std::string& path,
                           std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}
inline bool WriteFileBytes(const std::string& path, std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return WriteFileBytes(path, std::span<const std::uint8_t>(data, text.size()));
}

// The bytes as text, for comparisons with string literals and substr.
inline std::string AsText(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_FILES_H_
