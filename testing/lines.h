// Text as lines: the one splitter of the tests, for transcripts, program
// output, files and pane captures alike.

#ifndef ACCTSETUP_TESTING_LINES_H_
#define ACCTSETUP_TESTING_LINES_H_

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

using Lines = std::vector<std::string>;

// The lines of `text`, without their line ends; a last line without one
// counts, an empty end after the last line end does not ("a\nb\n" and
// "a\nb" are both {"a", "b"}).
inline Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines, each followed by a line end.
inline std::string JoinLines(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The lines with every line that begins with a space joined to the one
// before it (its leading spaces dropped, one space between): a report's
// text as it was before it was wrapped under a name column.
inline Lines UnwrapLines(const Lines& lines) {
  Lines joined;
  for (const std::string& line : lines) {
    const std::size_t text = line.find_first_not_of(' ');
    if (!joined.empty() && text != 0 && text != std::string::npos) {
      joined.back().append(" ").append(line.substr(text));
    } else {
      joined.push_back(line);
    }
  }
  return joined;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_LINES_H_
