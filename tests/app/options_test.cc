#include "app/options.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/lines.h"

namespace app {
namespace {

// Runs ParseOptions on the words as main would receive them: {"-C", "d"} becomes argc 3 and argv
// {"acctsetup", "-C", "d", nullptr}. The words are taken by value because argv needs writable
// characters. They die on return, so Options must not keep pointers into them.
Options Parse(std::vector<std::string> words) {
  // The program name must go in before any pointer is taken, since an insert moves the strings and
  // would leave argv pointing at the wrong places.
  words.insert(words.begin(), "acctsetup");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // The closing null is not counted in argc, just as in the argv a program is started with.
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(words.size()), argv.data());
}

// There are no fields for verbose, quiet and json: the test derives what to expect for them from
// the words themselves.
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
  // The words are searched for the exact spellings, so a case that clusters the flag (-nv) or
  // abbreviates it (--verb) would be taken as not giving it, and the comparison would fail.
  if (c.action == Action::kCheck) {
    const bool verbose_given =
        std::find(c.words.begin(), c.words.end(), "-v") != c.words.end() ||
        std::find(c.words.begin(), c.words.end(), "--verbose") != c.words.end();
    EXPECT_EQ(o.verbose, verbose_given);
  }
  // After a usage error these flags are not compared.
  if (c.action != Action::kUsageError) {
    const bool quiet_given =
        std::find(c.words.begin(), c.words.end(), "-q") != c.words.end() ||
        std::find(c.words.begin(), c.words.end(), "--quiet") != c.words.end();
    EXPECT_EQ(o.quiet, quiet_given);
    const bool json_given =
        std::find(c.words.begin(), c.words.end(), "--json") != c.words.end();
    EXPECT_EQ(o.json, json_given);
  }
  EXPECT_EQ(o.action, c.action);
  // The directory and the key flag are compared even after a usage error. For {"-y", "-C"} the -y
  // has already been taken when the missing argument is found, so true is expected.
  EXPECT_EQ(o.directory, c.directory);
  EXPECT_EQ(o.start_without_key, c.start_without_key);
  if (c.action == Action::kUsageError) {
    // Only a piece of the message is looked for, so its wording can change around it. An empty
    // piece would match any message, so a usage error case should always name one.
    EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
  } else {
    EXPECT_EQ(o.error, "");
  }
}

// Where options compete, the cases fix the order: a usage error beats help, help beats version,
// version beats check, and check beats a run. Losing does not erase a flag: {"-y", "-n"} is a
// check with start_without_key still true. In the cluster -yCd, the rest of the word after C is
// its argument, so it reads as -y -C d.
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
        ParseCase{"VerboseCheck", {"-n", "-v"}, Action::kCheck, "", false,
                  ""},
        ParseCase{"LongVerboseFirst", {"--verbose", "--check"},
                  Action::kCheck, "", false, ""},
        ParseCase{"VerboseWithoutCheck", {"-y", "-v"}, Action::kUsageError,
                  "", true, "'-v' goes with --check only"},
        ParseCase{"QuietRun", {"-q", "-y"}, Action::kRun, "", true, ""},
        ParseCase{"QuietCheck", {"--check", "--quiet"}, Action::kCheck, "",
                  false, ""},
        ParseCase{"QuietAndVerbose", {"-n", "-q", "-v"}, Action::kUsageError,
                  "", false, "'-q' and '-v' do not go together"},
        ParseCase{"JsonRun", {"--json", "-y"}, Action::kRun, "", true, ""},
        // -v is taken and adds nothing: the document has the steps anyway.
        ParseCase{"JsonVerboseCheck", {"-v", "--json", "-n"}, Action::kCheck,
                  "", false, ""},
        ParseCase{"JsonAndQuiet", {"--json", "-n", "-q"}, Action::kUsageError,
                  "", false, "'--json' and '-q' do not go together"},
        ParseCase{"JsonVerboseWithoutCheck", {"--json", "-v"},
                  Action::kUsageError, "", false,
                  "'-v' goes with --check only"},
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
        ParseCase{"ErrorWinsOverHelp", {"--help", "-x"}, Action::kUsageError,
                  "", false, "'-x'"}),
    [](const ::testing::TestParamInfo<ParseCase>& p) {
      return std::string(p.param.name);
    });

// The directories worked on, -C joined as make and git join it, the
// operands taken relative to the last -C, and --wait with its limit.
struct DirectoriesCase {
  const char* name;
  std::vector<std::string> words;
  Action action;
  // Left empty in the usage error cases, where it is not compared.
  std::vector<std::string> directories;  // DataDirectories
  bool wait;
  // -1 means that no limit was given, both without --wait and with a bare --wait; the wait field
  // tells these two apart. 0 is a real limit, from --wait=0.
  int wait_seconds;
  std::string error;  // a piece of the message, for kUsageError
};

class DirectoriesTest : public ::testing::TestWithParam<DirectoriesCase> {};

TEST_P(DirectoriesTest, DirectoriesAndWait) {
  const DirectoriesCase& c = GetParam();
  const Options o = Parse(c.words);
  EXPECT_EQ(o.action, c.action);
  // A usage error leaves nothing to work on, so the test ends here and the remaining fields of
  // such a case are placeholders.
  if (c.action == Action::kUsageError) {
    EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    return;
  }
  EXPECT_EQ(o.error, "");
  // Parsing only collects the words; DataDirectories makes the final list, which is {"."} when
  // neither -C nor an operand was given.
  EXPECT_EQ(DataDirectories(o), c.directories);
  EXPECT_EQ(o.wait, c.wait);
  EXPECT_EQ(o.wait_seconds, c.wait_seconds);
}

// Operands are joined only once the last -C is known: in {"-C", "a", "one", "-C", "b", "/abs",
// "two"} the directory becomes a/b, so the earlier "one" still turns into a/b/one, while /abs
// stays as it is. Repeated operands are kept, in order. The limit of --wait must be attached with
// =, so in {"--wait", "d"} the d is a directory. 1234567890 is refused although it would fit a
// 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Words, DirectoriesTest,
    ::testing::Values(
        DirectoriesCase{"CurrentDirectory", {}, Action::kRun, {"."}, false,
                        -1, ""},
        DirectoriesCase{"SecondCIsRelative", {"-C", "a", "-C", "b"},
                        Action::kRun, {"a/b"}, false, -1, ""},
        DirectoriesCase{"ThreeMixedSpellings",
                        {"-Ca/", "--directory=b", "--dir", "c"},
                        Action::kRun, {"a/b/c"}, false, -1, ""},
        DirectoriesCase{"AbsoluteCStartsAgain", {"-C", "a", "-C", "/srv/x"},
                        Action::kRun, {"/srv/x"}, false, -1, ""},
        DirectoriesCase{"OperandsRelativeToLastC",
                        {"-C", "a", "one", "-C", "b", "/abs", "two"},
                        Action::kRun, {"a/b/one", "/abs", "a/b/two"}, false,
                        -1, ""},
        DirectoriesCase{"OperandsAlone", {"one", "two", "one"}, Action::kRun,
                        {"one", "two", "one"}, false, -1, ""},
        DirectoriesCase{"OptionAfterOperand", {"books", "-n"}, Action::kCheck,
                        {"books"}, false, -1, ""},
        DirectoriesCase{"DashIsADirectory", {"-"}, Action::kRun, {"-"},
                        false, -1, ""},
        DirectoriesCase{"OptionLikeOperandAfterDashes", {"--", "-y"},
                        Action::kRun, {"-y"}, false, -1, ""},
        DirectoriesCase{"WaitForEver", {"--wait", "d"}, Action::kRun, {"d"},
                        true, -1, ""},
        DirectoriesCase{"WaitSeconds", {"--wait=30"}, Action::kRun, {"."},
                        true, 30, ""},
        DirectoriesCase{"WaitZero", {"--wait=0", "-n"}, Action::kCheck,
                        {"."}, true, 0, ""},
        DirectoriesCase{"WaitNotANumber", {"--wait=5s"}, Action::kUsageError,
                        {}, false, -1, "'5s'"},
        DirectoriesCase{"WaitNegative", {"--wait=-1"}, Action::kUsageError,
                        {}, false, -1, "'-1'"},
        DirectoriesCase{"WaitEmpty", {"--wait="}, Action::kUsageError, {},
                        false, -1, "''"},
        DirectoriesCase{"WaitTooLong", {"--wait=1234567890"},
                        Action::kUsageError, {}, false, -1, "'1234567890'"},
        DirectoriesCase{"EmptyOperand", {"a", ""}, Action::kUsageError, {},
                        false, -1, "empty"},
        DirectoriesCase{"EmptySecondC", {"-C", "a", "-C", ""},
                        Action::kUsageError, {}, false, -1, "empty"}),
    [](const ::testing::TestParamInfo<DirectoriesCase>& p) {
      return std::string(p.param.name);
    });

// A second parse starts afresh.
TEST(ParseOptionsRepeatTest, ParsesAgainFromTheStart) {
  // The failing parse comes first, so an error or a reading position left behind by it would spoil
  // the ones that follow.
  EXPECT_EQ(Parse({"-x"}).action, Action::kUsageError);
  EXPECT_EQ(Parse({"-y"}).action, Action::kRun);
  EXPECT_EQ(Parse({"-h"}).action, Action::kHelp);
}

// Each option is looked for with its short and long spelling together, as the help prints them, so
// a change to that layout needs a change here.
TEST(UsageTextTest, HelpNamesEveryOptionAndTheManual) {
  const std::string help = HelpText();
  for (const char* word : {"Usage: acctsetup", "-C, --directory=DIR",
                           "-y, --yes", "-n, --check", "-h, --help",
                           "-V, --version", "--wait[=SECONDS]",
                           "[DIR]...", "Exit status", "acctsetup(1)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// The manual page describes every option the help names.
TEST(UsageTextTest, ManualDescribesEveryOption) {
  std::ifstream in(std::string(ACCTSETUP_TEST_SOURCE_DIR) +
                   "/../doc/acctsetup.1.in");
  // A file that cannot be opened reads as an empty string, which the assertion below turns into a
  // clear failure instead of one for each option.
  const std::string manual((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
  ASSERT_FALSE(manual.empty());
  // The page is roff source, where a literal hyphen is written \-, so "\\-\\-yes" looks for the
  // source form of --yes.
  for (const char* option :
       {"\\-C", "\\-\\-directory=", "\\-y", "\\-\\-yes", "\\-n",
        "\\-\\-check", "\\-h", "\\-\\-help", "\\-V",
        "\\-\\-version", "\\-\\-wait"}) {
    EXPECT_NE(manual.find(option), std::string::npos) << option;
  }
  EXPECT_NE(manual.find(".SH EXIT STATUS"), std::string::npos);
}

TEST(UsageTextTest, ShortUsageStartsWithTheErrorAndPointsToHelp) {
  const std::string text = ShortUsage("unknown option '-x'");
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  EXPECT_EQ(text.rfind("acctsetup: unknown option '-x'\n", 0), 0u) << text;
  EXPECT_NE(text.find("--help"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// Reads a file named relative to the directory above the tests. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(ACCTSETUP_TEST_SOURCE_DIR) + "/../" + relative);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

using testing_support::SplitLines;

// GNU form: name and version, the copyright line of LICENSE, the licence,
// no warranty.
TEST(UsageTextTest, VersionNamesCopyrightLicenceAndNoWarranty) {
  const std::vector<std::string> lines = SplitLines(VersionText());
  ASSERT_EQ(VersionText().back(), '\n');
  ASSERT_GE(lines.size(), 4u) << VersionText();
  // Exactly three numbers separated by dots are accepted, so a suffix after the version would
  // fail.
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex(R"(acctsetup [0-9]+\.[0-9]+\.[0-9]+)")))
      << lines[0];
  const std::vector<std::string> licence = SplitLines(ReadSourceFile("LICENSE"));
  ASSERT_GE(licence.size(), 3u);
  EXPECT_EQ(licence[0], "MIT License");
  // The second line of the version text must equal the third line of LICENSE to the letter, so a
  // new year or holder has to be entered in both.
  EXPECT_EQ(lines[1], licence[2]);
  EXPECT_EQ(lines[2].rfind("License: MIT", 0), 0u) << lines[2];
  EXPECT_NE(VersionText().find("NO WARRANTY"), std::string::npos);
}

// The package's copyright file grants the licence of LICENSE, word for word.
TEST(UsageTextTest, PackageCopyrightCarriesTheLicence) {
  const std::string copyright = ReadSourceFile("debian/copyright");
  ASSERT_FALSE(copyright.empty());
  // Its licence paragraph: the lines after "License: Expat", one space in
  // front of each, " ." for an empty line.
  const std::size_t start = copyright.rfind("\nLicense: Expat\n");
  // The search takes the last such line in the file, since the same licence name can also head an
  // earlier paragraph.
  ASSERT_NE(start, std::string::npos);
  std::string granted;
  // 16 is the length of "\nLicense: Expat\n": 14 characters and two newlines. The text therefore
  // starts with the first line of the licence itself.
  for (const std::string& line :
       SplitLines(copyright.substr(start + 16))) {
    // The first line without a leading space ends the paragraph, so whatever follows it in the
    // file is not compared.
    if (line.empty() || line[0] != ' ') break;
    // A " ." line adds only its newline, which gives back the empty line it stands for; other
    // lines lose just the one space in front.
    if (line != " .") granted += line.substr(1);
    granted += '\n';
  }
  // LICENSE after its title and copyright lines.
  const std::vector<std::string> licence = SplitLines(ReadSourceFile("LICENSE"));
  std::string text;
  for (std::size_t i = 4; i < licence.size(); ++i) text += licence[i] + "\n";
  EXPECT_EQ(granted, text);
  EXPECT_NE(copyright.find("Copyright: " + licence[2].substr(14)),
            std::string::npos)
      << licence[2];
}

TEST(UsageTextTest, HelpEndsWithWhereToReportProblems) {
  const std::vector<std::string> lines = SplitLines(HelpText());
  ASSERT_FALSE(lines.empty());
  // The address is set by configuration, so only its form is checked: http or https, no blanks,
  // between angle brackets, and nothing after it on the line.
  EXPECT_TRUE(std::regex_match(lines.back(),
                               std::regex(R"(Report problems at: <https?://\S+>)")))
      << lines.back();
}

// Every line of the help but the configured address fits an 80-column
// terminal without wrapping.
TEST(UsageTextTest, HelpLinesFitEightyColumns) {
  std::vector<std::string> lines = SplitLines(HelpText());
  ASSERT_FALSE(lines.empty());
  // The address is on the last line, which the test above establishes, so removing that line
  // exempts it alone. A line added after it would bring the address back into the check.
  lines.pop_back();
  for (const std::string& line : lines) {
    // The limit is 79 and not 80, which leaves the last column free.
    EXPECT_LE(line.size(), 79u) << line;
  }
}

}  // namespace
}  // namespace app
