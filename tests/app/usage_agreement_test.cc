// The options and exit statuses are written in three places: --help, the
// README and the manual page. These tests read each one's list and require
// the three to agree with each other and with the parser's option table and
// the program's exit status constants, so that none of them can drift.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "gtest/gtest.h"
#include "platform/ending_signals.h"
#include "platform/exit_status.h"
#include "testing/lines.h"

namespace app {
namespace {

// An option as documented: its letter ('\0' for a long option alone), its
// long name and the name of its argument in lower case ("" for none).
struct DocumentedOption {
  char short_name;
  std::string long_name;
  std::string argument;
  bool operator==(const DocumentedOption&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DocumentedOption& o) {
  if (o.short_name != '\0') out << '-' << o.short_name << ", ";
  return out << "--" << o.long_name
             << (o.argument.empty() ? "" : "=" + o.argument);
}

// Exit status entries: the statuses of an entry ("2", "129,130,143", or
// "other" for the rest), and whether its text speaks of --check.
using StatusEntries = std::map<std::string, bool>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(c));
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  return testing_support::SplitLines(text);
}

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(ACCTSETUP_TEST_SOURCE_DIR) + "/../" + relative);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// The lines after the first line equal to heading, up to the first line that
// starts with next (not included).
std::vector<std::string> Section(const std::string& text,
                                 const std::string& heading,
                                 const std::string& next) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(text)) {
    if (inside && line.rfind(next, 0) == 0) break;
    if (inside) section.push_back(line);
    if (line == heading) inside = true;
  }
  return section;
}

// "2", "129, 130, 143", "129 ", " 130 ", " 143" or "other" as one key: the
// numbers joined by commas, or "other" when there is none.
std::string StatusKey(const std::string& words) {
  std::string key;
  const std::regex number("[0-9]+");
  for (auto it = std::sregex_iterator(words.begin(), words.end(), number);
       it != std::sregex_iterator(); ++it) {
    if (!key.empty()) key += ',';
    key += it->str();
  }
  return key.empty() ? "other" : key;
}

// Lines "  -C, --directory=DIR  text" of --help and of the README's code
// block, indented by indent spaces, and "      --wait[=SECONDS]  text" for
// a long option alone, its optional argument in brackets.
std::vector<DocumentedOption> PlainTextOptions(
    const std::vector<std::string>& lines, int indent) {
  const std::regex option(
      std::string(static_cast<std::size_t>(indent), ' ') +
      R"((?:-(\w), |    )--([a-z][a-z-]*)(?:=(\w+)|\[=(\w+)\])?(?: .*)?)");
  std::vector<DocumentedOption> options;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, option)) {
      options.push_back({m[1].matched ? m[1].str()[0] : '\0', m[2].str(),
                         Lower(m[3].matched ? m[3].str() : m[4].str())});
    }
  }
  return options;
}

std::vector<DocumentedOption> HelpOptions(const std::string& help) {
  return PlainTextOptions(Lines(help), 2);
}

std::vector<DocumentedOption> ReadmeOptions(const std::string& readme) {
  return PlainTextOptions(Section(readme, "## Options", "## "), 4);
}

// The tag line after each .TP of the manual's OPTIONS section:
//   .BR \-C " \fIdir\fR, " \-\-directory= \fIdir
//   .BR \-\-wait [=\fIseconds\fR]
std::vector<DocumentedOption> ManualOptions(const std::string& manual) {
  const std::regex short_name(R"(\\-([A-Za-z])(?![A-Za-z\\]))");
  const std::regex long_name(
      R"(\\-\\-([a-z][a-z-]*)(?:\s*\[?(=))?(?:\s*\\fI(\w+))?)");
  std::vector<DocumentedOption> options;
  bool tag = false;
  for (const std::string& line : Section(manual, ".SH OPTIONS", ".SH ")) {
    if (tag) {
      std::smatch s, l;
      if (std::regex_search(line, l, long_name)) {
        const bool letter = std::regex_search(line, s, short_name);
        options.push_back({letter ? s[1].str()[0] : '\0', l[1].str(),
                           l[2].matched ? Lower(l[3].str()) : ""});
      }
    }
    tag = line == ".TP";
  }
  return options;
}

// --help: "  KEY  text" with the text's further lines indented more.
StatusEntries HelpStatuses(const std::string& help) {
  StatusEntries entries;
  std::string key;
  // The list ends at its empty line.
  for (const std::string& line : Section(help, "Exit status:", "\n")) {
    if (line.empty()) break;
    if (line.size() > 2 && line[2] != ' ') {
      const std::size_t gap = line.find("  ", 2);
      key = StatusKey(line.substr(2, gap == std::string::npos ? gap : gap - 2));
      entries[key] = false;
    }
    if (!key.empty() && line.find("--check") != std::string::npos) {
      entries[key] = true;
    }
  }
  return entries;
}

// The README: "- KEY: text", the text's further lines indented.
StatusEntries ReadmeStatuses(const std::string& readme) {
  StatusEntries entries;
  std::string key;
  for (const std::string& line : Section(readme, "## Exit status", "## ")) {
    if (line.rfind("- ", 0) == 0) {
      key = StatusKey(line.substr(2, line.find(": ") - 2));
      entries[key] = false;
    } else if (line.rfind("  ", 0) != 0) {
      key.clear();
    }
    if (!key.empty() && line.find("`--check`") != std::string::npos) {
      entries[key] = true;
    }
  }
  return entries;
}

// The manual: .TP, the tag line (.B 2, .BR 129 ", " 130 ..., .I other), the
// text up to the next .TP.
StatusEntries ManualStatuses(const std::string& manual) {
  StatusEntries entries;
  std::string key;
  bool tag = false;
  for (const std::string& line : Section(manual, ".SH EXIT STATUS", ".SH ")) {
    if (tag) {
      key = StatusKey(line.substr(line.find(' ') + 1));
      entries[key] = false;
    } else if (!key.empty() && line.find("\\-\\-check") != std::string::npos) {
      entries[key] = true;
    }
    tag = line == ".TP";
  }
  return entries;
}

class UsageAgreementTest : public ::testing::Test {
 protected:
  const std::string help_ = HelpText();
  const std::string readme_ = ReadSourceFile("README.md");
  const std::string manual_ = ReadSourceFile("doc/acctsetup.1.in");
};

TEST_F(UsageAgreementTest, OptionsAreTheParsersInAllThree) {
  ASSERT_FALSE(readme_.empty());
  ASSERT_FALSE(manual_.empty());
  const std::vector<DocumentedOption> help = HelpOptions(help_);
  std::vector<std::pair<char, std::string>> parsed, documented;
  for (const OptionName& o : OptionNames()) {
    parsed.emplace_back(o.short_name, std::string(o.long_name));
    // An option that takes an argument is documented with its name.
    const bool documented_with_argument =
        std::any_of(help.begin(), help.end(), [&](const DocumentedOption& d) {
          return d.long_name == o.long_name && !d.argument.empty();
        });
    EXPECT_EQ(documented_with_argument, o.takes_argument) << o.long_name;
  }
  for (const DocumentedOption& o : help) {
    documented.emplace_back(o.short_name, o.long_name);
  }
  std::sort(parsed.begin(), parsed.end());
  std::sort(documented.begin(), documented.end());
  EXPECT_EQ(documented, parsed);
  EXPECT_EQ(ReadmeOptions(readme_), help);
  EXPECT_EQ(ManualOptions(manual_), help);
}

TEST_F(UsageAgreementTest, ExitStatusesAgreeInAllThree) {
  const StatusEntries help = HelpStatuses(help_);
  EXPECT_EQ(ReadmeStatuses(readme_), help);
  EXPECT_EQ(ManualStatuses(manual_), help);
}

// The help's list is exactly the program's statuses: an entry of its own
// for each fixed status, the check's (and only those) speaking of --check,
// one entry for every ending signal's status, and "other".
TEST_F(UsageAgreementTest, HelpListsExactlyTheProgramsStatuses) {
  StatusEntries expected = {
      {std::to_string(platform::kExitSuccess), true},
      {std::to_string(platform::kExitWouldChange), true},
      {std::to_string(platform::kExitUnusable), true},
      {std::to_string(platform::kExitBusy), false},
      {std::to_string(platform::kExitStepFailed), true},
      {std::to_string(platform::kExitNoKey), false},
      {"other", false}};
  std::vector<int> by_signal;
  for (int s : platform::kEndingSignals) {
    by_signal.push_back(platform::ExitStatusForSignal(s));
  }
  std::sort(by_signal.begin(), by_signal.end());
  std::string signal_key;
  for (int status : by_signal) {
    if (!signal_key.empty()) signal_key += ',';
    signal_key += std::to_string(status);
  }
  expected[signal_key] = false;
  EXPECT_EQ(HelpStatuses(help_), expected);
}

// The readers see what each form says, and a difference shows.
TEST(UsageAgreementReadersTest, ReadEachFormsEntries) {
  const std::string manual =
      ".SH OPTIONS\n.TP\n.BR \\-C \" \\fIdir\\fR, \" \\-\\-directory= \\fIdir\n"
      "Work in\n.I dir .\n.TP\n.BR \\-y \", \" \\-\\-yes\nStart.\n"
      ".TP\n.BR \\-\\-wait [=\\fIseconds\\fR]\nWait.\n"
      ".SH EXIT STATUS\n.TP\n.B 1\nWith\n.BR \\-\\-check :\nchanges.\n"
      ".TP\n.BR 129 \", \" 143\nSignals.\n.TP\n.I other\nA write.\n"
      ".SH FILES\n.TP\n.B 7\n";
  const std::vector<DocumentedOption> options = {
      {'C', "directory", "dir"}, {'y', "yes", ""}, {'\0', "wait", "seconds"}};
  const StatusEntries statuses = {{"1", true}, {"129,143", false},
                                  {"other", false}};
  EXPECT_EQ(ManualOptions(manual), options);
  EXPECT_EQ(ManualStatuses(manual), statuses);

  const std::string readme =
      "## Options\n\n    -C, --directory=DIR   work in DIR\n"
      "    -y, --yes             start\n"
      "        --wait[=SECONDS]  wait\n\n"
      "## Exit status\n\n- 1: with `--check`: a run\n  would change.\n"
      "- 129, 143: signals,\n  not `--check`\n- other: a write.\n\n"
      "The `--check` note.\n## Layout\n- 7: no\n";
  StatusEntries readme_statuses = statuses;
  readme_statuses["129,143"] = true;
  EXPECT_EQ(ReadmeOptions(readme), options);
  EXPECT_EQ(ReadmeStatuses(readme), readme_statuses);

  const std::string help =
      "Usage: x\n  -C, --directory=DIR  work in DIR\n  -y, --yes  start\n"
      "      --wait[=SECONDS] wait\n"
      "\nExit status:\n  1      with --check: a run\n         would change\n"
      "  129, 143\n         signals\n  other  a write\n\nReport --check\n";
  EXPECT_EQ(HelpOptions(help), options);
  EXPECT_EQ(HelpStatuses(help), statuses);
}

}  // namespace
}  // namespace app
