/*
 * Turns a step journal into the short report for one directory. QuietLines goes through the steps
 * once, keeping a line for each one that changed a file or failed and gathering file names by
 * kind, then words the counts. SummaryLine fits that text to the width, for the incomplete check's
 * message too.
 */
#include "app/quiet_report.h"

#include <array>
#include <set>

namespace app {
namespace {

constexpr std::string_view kEllipsis = "...";

// The kinds the summary counts, in the order it names them.
enum Kind { kCreated, kPacked, kReindexed, kChanged, kFailed, kKindCount };

// Indexed by Kind, so these words and kCheckWords must keep the enum's order; a missing word would
// compile and print as nothing.
constexpr std::array<std::string_view, kKindCount> kRunWords = {
    "created", "packed", "reindexed", "changed", "failed"};
constexpr std::array<std::string_view, kKindCount> kCheckWords = {
    "to create", "to pack", "to reindex", "to change", "failing"};

Kind KindOfChange(datafiles::StepKind step) {
  switch (step) {
    case datafiles::StepKind::kCreateTable:
    case datafiles::StepKind::kCreateIndex:
      return kCreated;
    case datafiles::StepKind::kPack:
      return kPacked;
    case datafiles::StepKind::kIndex:
      return kReindexed;
    case datafiles::StepKind::kOpen:
    case datafiles::StepKind::kClose:
      return kChanged;
  }
  return kChanged;
}

std::string CutTo(std::string line, std::size_t columns) {
  if (line.size() > columns) line.resize(columns);
  return line;
}

// "DIR: " + rest, the directory shortened from its start when the whole
// would be wider than kQuietColumns.
std::string SummaryLine(std::string_view dir, const std::string& rest) {
  const std::string tail = ": " + rest;
  std::string name(dir);
  if (name.size() + tail.size() > kQuietColumns) {
    // With the tail ": clean, 5 files" (16 characters) room is 80 - 16 - 3 = 61, so a name longer
    // than 64 becomes "..." and its last 61. Comparing first keeps the unsigned subtraction from
    // wrapping.
    const std::size_t room = tail.size() + kEllipsis.size() < kQuietColumns
                                 ? kQuietColumns - tail.size() -
                                       kEllipsis.size()
                                 : 0;
    name = std::string(kEllipsis) + name.substr(name.size() - room);
  }
  return CutTo(name + tail, kQuietColumns);
}

}  // namespace

std::vector<std::string> QuietLines(std::string_view dir,
                                    const datafiles::Journal& journal,
                                    QuietMode mode, std::size_t file_count) {
  std::vector<std::string> lines;
  // Sets count a file once per kind however many of its steps match, but a file both packed and
  // reindexed counts under each.
  std::array<std::set<std::string>, kKindCount> counted;
  for (const datafiles::JournalEntry& step : journal) {
    if (step.changed) counted[KindOfChange(step.kind)].insert(step.catalogue_name);
    // A step that changed its file and also failed counts under two kinds, yet adds one line.
    if (step.failed) counted[kFailed].insert(step.catalogue_name);
    if (step.changed || step.failed) {
      lines.push_back(CutTo(step.text, kQuietColumns));
    }
  }
  const auto& words = mode == QuietMode::kRun ? kRunWords : kCheckWords;
  std::string rest;
  for (int kind = 0; kind < kKindCount; ++kind) {
    const std::size_t n = counted[static_cast<std::size_t>(kind)].size();
    if (n == 0) continue;
    if (!rest.empty()) rest += ", ";
    rest += std::to_string(n) + " " +
            std::string(words[static_cast<std::size_t>(kind)]);
  }
  // Still empty only when no step changed a file or failed.
  if (rest.empty()) {
    rest = "clean, " + std::to_string(file_count) +
           (file_count == 1 ? " file" : " files");
  }
  lines.push_back(SummaryLine(dir, rest));
  return lines;
}

std::string QuietIncompleteLine(std::string_view dir) {
  return SummaryLine(dir,
                     "the check could not finish; nothing is said of the "
                     "files");
}

}  // namespace app
