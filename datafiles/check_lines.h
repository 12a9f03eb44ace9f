// The check's report as lines no wider than the terminal's 80 columns.
//
// A file's line is its name in a column of kCheckNameColumns, then what is
// said of it. Text too long for one line goes on at the next space, in
// lines that begin with as many spaces as the first line's lead is wide;
// a word wider than the room left is cut where the room ends and goes on
// in the next line, so no character of the text is ever dropped. A name
// wider than kCheckLongestName keeps its end behind kCheckCutMark (where
// the names of one directory differ: the extension, the case); no other
// part of a line is ever shortened.
//
// Widths count bytes: the report's own words are ASCII, and so are the
// catalogue's names in any case.

#ifndef ACCTSETUP_DATAFILES_CHECK_LINES_H_
#define ACCTSETUP_DATAFILES_CHECK_LINES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace datafiles {

inline constexpr std::size_t kCheckColumns = 80;
inline constexpr std::size_t kCheckNameColumns = 14;
inline constexpr std::size_t kCheckLongestName = 32;
inline constexpr std::string_view kCheckCutMark = "...";

// The name as the report shows it: itself when at most `columns` wide,
// else kCheckCutMark and the name's last characters, `columns` in all.
// REQUIRES: columns > kCheckCutMark.size().
std::string ShortenedName(std::string_view name,
                          std::size_t columns = kCheckLongestName);

// lead + text in lines of at most `columns` (see above); the lines after
// the first begin with lead.size() spaces. REQUIRES: lead.size() < columns.
std::vector<std::string> WrappedLines(std::string_view lead,
                                      std::string_view text,
                                      std::size_t columns = kCheckColumns);

// A file's lines: the name (ShortenedName) padded to kCheckNameColumns, or
// followed by one space where it is wider, then the text.
std::vector<std::string> FileLines(std::string_view name,
                                   std::string_view text);

// The line that names a directory before its report where several are
// checked: "DIR:", the directory kept to its end behind kCheckCutMark
// where the line would be wider than kCheckColumns.
std::string DirectoryHeading(std::string_view dir);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_CHECK_LINES_H_
