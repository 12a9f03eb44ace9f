#include "app/options.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace app {
namespace {

Options Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "acctsetup");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(words.size()), argv.data());
}

struct ParseCase {
  const char* name;
  std::vector<std::string> words;
  Action action;
  std::string directory;
  bool start_without_key;
  std::string error;  // a piece of the message, for kUsageError
};

class ParseOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, ActionDirectoryAndKey) {
  const ParseCase& c = GetParam();
  const Options o = Parse(c.words);
  EXPECT_EQ(o.action, c.action);
  EXPECT_EQ(o.directory, c.directory);
  EXPECT_EQ(o.start_without_key, c.start_without_key);
  if (c.action == Action::kUsageError) {
    EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
  } else {
    EXPECT_EQ(o.error, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, ParseOptionsTest,
    ::testing::Values(
        ParseCase{"None", {}, Action::kRun, "", false, ""},
        ParseCase{"ShortHelp", {"-h"}, Action::kHelp, "", false, ""},
        ParseCase{"LongHelp", {"--help"}, Action::kHelp, "", false, ""},
        ParseCase{"ShortVersion", {"-V"}, Action::kVersion, "", false, ""},
        ParseCase{"LongVersion", {"--version"}, Action::kVersion, "", false,
                  ""},
        ParseCase{"HelpWinsOverVersion", {"-V", "-h"}, Action::kHelp, "",
                  false, ""},
        ParseCase{"ShortDirectory", {"-C", "d"}, Action::kRun, "d", false, ""},
        ParseCase{"AttachedDirectory", {"-Cd"}, Action::kRun, "d", false, ""},
        ParseCase{"LongDirectory", {"--directory=a b"}, Action::kRun, "a b",
                  false, ""},
        ParseCase{"LongDirectoryApart", {"--directory", "d"}, Action::kRun,
                  "d", false, ""},
        ParseCase{"AbbreviatedLong", {"--dir=d", "--ye"}, Action::kRun, "d",
                  true, ""},
        ParseCase{"ShortYes", {"-y"}, Action::kRun, "", true, ""},
        ParseCase{"ShortCheck", {"-n"}, Action::kCheck, "", false, ""},
        ParseCase{"LongCheckInDirectory", {"--check", "-C", "d"},
                  Action::kCheck, "d", false, ""},
        ParseCase{"CheckWinsOverYes", {"-y", "-n"}, Action::kCheck, "", true,
                  ""},
        ParseCase{"VersionWinsOverCheck", {"-n", "-V"}, Action::kVersion, "",
                  false, ""},
        ParseCase{"Clustered", {"-yCd"}, Action::kRun, "d", true, ""},
        ParseCase{"LongYes", {"--yes"}, Action::kRun, "", true, ""},
        ParseCase{"EndOfOptions", {"-y", "--"}, Action::kRun, "", true, ""},
        ParseCase{"UnknownShort", {"-x"}, Action::kUsageError, "", false,
                  "'-x'"},
        ParseCase{"UnknownLong", {"--frobnicate=1"}, Action::kUsageError, "",
                  false, "'--frobnicate=1'"},
        ParseCase{"ArgumentToFlag", {"--help=yes"}, Action::kUsageError, "",
                  false, "--help"},
        ParseCase{"MissingShortArgument", {"-y", "-C"}, Action::kUsageError,
                  "", true, "'-C' needs an argument"},
        ParseCase{"MissingLongArgument", {"--directory"}, Action::kUsageError,
                  "", false, "'--directory' needs an argument"},
        ParseCase{"EmptyDirectory", {"--directory="}, Action::kUsageError, "",
                  false, "empty"},
        ParseCase{"Operand", {"data"}, Action::kUsageError, "", false,
                  "'data'"},
        ParseCase{"OperandAfterOption", {"-y", "data"}, Action::kUsageError,
                  "", true, "'data'"},
        ParseCase{"LoneDash", {"-"}, Action::kUsageError, "", false, "'-'"},
        ParseCase{"ErrorWinsOverHelp", {"--help", "-x"}, Action::kUsageError,
                  "", false, "'-x'"}),
    [](const ::testing::TestParamInfo<ParseCase>& p) {
      return std::string(p.param.name);
    });

// A second parse starts afresh.
TEST(ParseOptionsRepeatTest, ParsesAgainFromTheStart) {
  EXPECT_EQ(Parse({"-x"}).action, Action::kUsageError);
  EXPECT_EQ(Parse({"-y"}).action, Action::kRun);
  EXPECT_EQ(Parse({"-h"}).action, Action::kHelp);
}

TEST(UsageTextTest, HelpNamesEveryOptionAndTheManual) {
  const std::string help = HelpText();
  for (const char* word : {"Usage: acctsetup", "-C, --directory=DIR",
                           "-y, --yes", "-n, --check", "-h, --help",
                           "-V, --version",
                           "Exit status", "acctsetup(1)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// The manual page describes every option the help names.
TEST(UsageTextTest, ManualDescribesEveryOption) {
  std::ifstream in(std::string(ACCTSETUP_TEST_SOURCE_DIR) +
                   "/../doc/acctsetup.1.in");
  const std::string manual((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
  ASSERT_FALSE(manual.empty());
  for (const char* option :
       {"\\-C", "\\-\\-directory=", "\\-y", "\\-\\-yes", "\\-n",
        "\\-\\-check", "\\-h", "\\-\\-help", "\\-V",
        "\\-\\-version"}) {
    EXPECT_NE(manual.find(option), std::string::npos) << option;
  }
  EXPECT_NE(manual.find(".SH EXIT STATUS"), std::string::npos);
}

TEST(UsageTextTest, ShortUsageStartsWithTheErrorAndPointsToHelp) {
  const std::string text = ShortUsage("unknown option '-x'");
  EXPECT_EQ(text.rfind("acctsetup: unknown option '-x'\n", 0), 0u) << text;
  EXPECT_NE(text.find("--help"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(UsageTextTest, VersionIsNameAndNumber) {
  const std::string text = VersionText();
  ASSERT_GT(text.size(), 11u);
  EXPECT_EQ(text.rfind("acctsetup ", 0), 0u);
  EXPECT_TRUE(text[10] >= '0' && text[10] <= '9') << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace app
