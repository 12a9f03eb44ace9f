// The check's lines: wrapped under their lead within the width, nothing
// of the text lost, long names and directory headings kept to their end.

#include "datafiles/check_lines.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace datafiles {
namespace {

struct WrapCase {
  const char* name;
  std::string lead;
  std::string text;
  std::size_t columns;
  std::vector<std::string> lines;
};

class WrappedLinesTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrappedLinesTest, WrapsUnderTheLead) {
  const WrapCase& c = GetParam();
  const std::vector<std::string> lines = WrappedLines(c.lead, c.text, c.columns);
  EXPECT_EQ(lines, c.lines);
  for (const std::string& line : lines) EXPECT_LE(line.size(), c.columns) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrappedLinesTest,
    ::testing::Values(
        WrapCase{"FitsExactly", "AB  ", "one two", 11, {"AB  one two"}},
        WrapCase{"BreaksAtTheLastSpaceThatFits", "AB  ", "one two three", 12,
                 {"AB  one two", "    three"}},
        // A space just past the room still ends the line before it.
        WrapCase{"SpaceRightAfterTheRoom", "AB  ", "one two three", 11,
                 {"AB  one two", "    three"}},
        WrapCase{"SeveralLines", "", "aa bb cc dd ee", 5,
                 {"aa bb", "cc dd", "ee"}},
        // A word wider than the room is cut there and goes on below.
        WrapCase{"LongWordIsCutNotDropped", "X ", "abcdefghij k", 6,
                 {"X abcd", "  efgh", "  ij k"}},
        WrapCase{"EmptyText", "NAME  ", "", 80, {"NAME  "}}),
    [](const ::testing::TestParamInfo<WrapCase>& p) {
      return std::string(p.param.name);
    });

TEST(CheckLinesTest, ShortNamesStandInTheirColumn) {
  EXPECT_EQ(FileLines("ledger.dbf", "opens"),
            std::vector<std::string>{"ledger.dbf    opens"});
  EXPECT_EQ(FileLines("ABCDEFGHIJKLM", "x"),
            std::vector<std::string>{"ABCDEFGHIJKLM x"});
  EXPECT_EQ(FileLines("ABCDEFGHIJKLMN", "x"),
            std::vector<std::string>{"ABCDEFGHIJKLMN x"});
}

// A name too long keeps its end behind the mark; the text after it is
// whole, wrapped under the name.
TEST(CheckLinesTest, LongNameKeepsItsEndAndTheTextStaysWhole) {
  const std::string name = std::string(60, 'n') + ".DBF";
  const std::string text =
      "a run reports an error: opening (result 5), pack (result 506), "
      "closing (result 506); it stays as it is";
  const std::vector<std::string> lines = FileLines(name, text);
  ASSERT_GE(lines.size(), 2u);
  const std::string shown = ShortenedName(name);
  EXPECT_EQ(shown.size(), kCheckLongestName);
  EXPECT_EQ(shown.substr(0, kCheckCutMark.size()), kCheckCutMark);
  EXPECT_EQ(shown.substr(shown.size() - 8), "nnnn.DBF");
  EXPECT_EQ(lines[0].rfind(shown + " a run", 0), 0u) << lines[0];
  std::string again = lines[0].substr(shown.size() + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, shown.size() + 1),
              std::string(shown.size() + 1, ' '));
    again.append(" ").append(lines[i].substr(shown.size() + 1));
  }
  EXPECT_EQ(again, text);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kCheckColumns) << line;
  }
}

TEST(CheckLinesTest, DirectoryHeadingFitsTheWidth) {
  EXPECT_EQ(DirectoryHeading("books"), "books:");
  const std::string exact(kCheckColumns - 1, 'd');
  EXPECT_EQ(DirectoryHeading(exact), exact + ":");
  const std::string deep = "/srv/" + std::string(100, 'x') + "/clients/books";
  const std::string heading = DirectoryHeading(deep);
  EXPECT_EQ(heading.size(), kCheckColumns);
  EXPECT_EQ(heading.rfind(kCheckCutMark, 0), 0u);
  EXPECT_EQ(heading.substr(heading.size() - 15), "/clients/books:");
}

}  // namespace
}  // namespace datafiles
