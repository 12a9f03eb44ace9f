// Readable names for parameterised test cases: "Case<index>_<text>", with
// every character but letters and digits turned into '_' and the whole cut
// to 40 characters, as GoogleTest accepts in a test name.

#ifndef ACCTSETUP_TESTING_CASE_NAME_H_
#define ACCTSETUP_TESTING_CASE_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string CaseName(std::size_t index, std::string_view text) {
  std::string name = "Case";
  name += std::to_string(index);
  name += '_';
  name += text;
  for (char& c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
          (c >= 'a' && c <= 'z'))) {
      c = '_';
    }
  }
  if (name.size() > 40) name.resize(40);
  return name;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_CASE_NAME_H_
