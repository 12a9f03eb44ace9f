// A fresh temporary directory, removed with everything in it at the end:
// under the system's temporary directory, or under a root given (a chosen
// file system, as the benchmarks need). Made with TempDir::kEnter it is
// also the current directory for the life of the object, and the previous
// current directory is restored afterwards.

#ifndef ACCTSETUP_TESTING_TEMP_DIR_H_
#define ACCTSETUP_TESTING_TEMP_DIR_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testing_support {

class TempDir {
 public:
  enum Mode { kStayOutside, kEnter };

  explicit TempDir(Mode mode = kStayOutside)
      : TempDir(std::filesystem::temp_directory_path(), mode) {}
  explicit TempDir(const std::filesystem::path& root,
                   Mode mode = kStayOutside) {
    std::string pattern = (root / "acctsetup-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ok_ = true;
    if (mode == kEnter) {
      std::error_code error;
      previous_ = std::filesystem::current_path(error);
      if (!error) std::filesystem::current_path(path_, error);
      entered_ = !error;
      ok_ = entered_;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (entered_) std::filesystem::current_path(previous_, ignored);
    if (path_.empty()) return;
    // Entries made unreadable by a test must not stop the removal.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  // False when the directory could not be made (or, for kEnter, entered).
  bool ok() const { return ok_; }
  const std::filesystem::path& path() const { return path_; }
  // The absolute name of an entry of the directory.
  std::string Path(std::string_view name) const {
    return (path_ / std::string(name)).string();
  }
  // The names of the directory's entries, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(path_, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
  bool entered_ = false;
  bool ok_ = false;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_TEMP_DIR_H_
