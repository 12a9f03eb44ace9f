// A fresh empty directory made the current one for the length of a test.

#ifndef ACCTSETUP_TESTS_CONSOLE_CONSOLE_TEST_DIR_H_
#define ACCTSETUP_TESTS_CONSOLE_CONSOLE_TEST_DIR_H_

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace console {

// The current directory belongs to the whole process, so tests on this fixture may use bare
// relative names but cannot run side by side in one process.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "console-test-XXXXXX")
            .string();
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
    // path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Step out first, so that the process is not left in a removed directory. Owner rights come
    // back next, because a test may have taken them from the directory and remove_all needs them
    // to list and empty it.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  static void MakeFile(const std::string& name,
                       const std::string& content = "x") {
    std::ofstream(name, std::ios::binary) << content;
  }
  static std::string Content(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

}  // namespace console

#endif  // ACCTSETUP_TESTS_CONSOLE_CONSOLE_TEST_DIR_H_
