// The manual page as a reader sees it: formatted by groff at many line
// widths, no line break hyphenates the program's name, the words its screens
// show, or a name written in capitals or with digits (files, fields,
// statuses), and no comma or stop stands apart from its word.

#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/lines.h"
#include "testing/run_command.h"

namespace {

using testing_support::RunCommand;

// The manual formatted at width columns; hyphenation breaks end their line
// with the not sign (the soft hyphen character is set to it), real hyphens
// stay hyphens.
std::string Formatted(int width) {
  const std::string command =
      "{ printf '.shc \\\\[tno]\\n'; cat '" ACCTSETUP_MANUAL "'; } | "
      "groff -man -Tutf8 -rLL=" + std::to_string(width) +
      "n -P -cbou 2>/dev/null";
  return RunCommand(command).output;
}

bool HasGroff() { return RunCommand("command -v groff >/dev/null").ok(); }

// A word that must never be split: the program's name and the screens'
// words, or one with two capitals or a digit.
bool Unbreakable(const std::string& word) {
  int capitals = 0;
  for (const char c : word) {
    if (std::isdigit(static_cast<unsigned char>(c))) return true;
    if (std::isupper(static_cast<unsigned char>(c))) ++capitals;
  }
  std::string lower;
  for (const char c : word) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return capitals >= 2 || lower.find("acctsetup") != std::string::npos ||
         lower == "result";
}

// The words split by a hyphenation break, joined again.
std::vector<std::string> HyphenatedWords(const std::string& text) {
  const std::string mark = "\u00ac";
  const std::vector<std::string> lines = testing_support::SplitLines(text);
  std::vector<std::string> words;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() < mark.size() ||
        line.compare(line.size() - mark.size(), mark.size(), mark) != 0) {
      continue;
    }
    const std::string head = line.substr(0, line.size() - mark.size());
    std::smatch first, last;
    std::regex_search(head, last, std::regex(R"(([A-Za-z0-9_.]+)$)"));
    std::regex_search(lines[i + 1], first, std::regex(R"(^\s*([A-Za-z0-9_.]+))"));
    words.push_back(last[1].str() + first[1].str());
  }
  return words;
}

TEST(ManualLayoutTest, NoNameOrCodeIsHyphenatedAtAnyWidth) {
  if (!HasGroff()) GTEST_SKIP() << "groff is not installed";
  int breaks = 0;
  for (int width = 40; width <= 100; width += 2) {
    const std::string text = Formatted(width);
    ASSERT_NE(text.find("EXIT STATUS"), std::string::npos) << width;
    for (const std::string& word : HyphenatedWords(text)) {
      ++breaks;
      EXPECT_FALSE(Unbreakable(word)) << word << " at width " << width;
    }
  }
  // Ordinary words still hyphenate, so the breaks were seen.
  EXPECT_GT(breaks, 0);
}

TEST(ManualLayoutTest, NoCommaOrStopStandsApart) {
  if (!HasGroff()) GTEST_SKIP() << "groff is not installed";
  const std::string text = Formatted(80);
  std::smatch m;
  EXPECT_FALSE(std::regex_search(text, m, std::regex(R"(\w +[,;](\s|$))")))
      << m.str();
}

TEST(ManualLayoutTest, HyphenatedWordsAreJoinedAcrossTheBreak) {
  const std::string mark = "\u00ac";
  EXPECT_EQ(HyphenatedWords("  the SUBAC" + mark + "\n  CTS.DBF table\n"),
            std::vector<std::string>{"SUBACCTS.DBF"});
  EXPECT_TRUE(Unbreakable("SUBACCTS.DBF"));
  EXPECT_TRUE(Unbreakable("acctsetup"));
  EXPECT_TRUE(Unbreakable("Result"));
  EXPECT_TRUE(Unbreakable("errno3"));
  EXPECT_FALSE(Unbreakable("percentage"));
  EXPECT_FALSE(Unbreakable("Directory"));
}

}  // namespace
