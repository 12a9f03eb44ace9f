// The texts the setup run shows, line by line: the introduction, the banners,
// the creation lines and the maintenance screen, for comparing with a fake
// screen, a terminal or a pipe. They are written out here, not taken from the
// catalogue, so that a wrong catalogue text shows. Plain texts only: nothing
// here needs the program.

#ifndef ACCTSETUP_TESTING_EXPECTED_SCREENS_H_
#define ACCTSETUP_TESTING_EXPECTED_SCREENS_H_

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "testing/lines.h"

namespace testing_support {

// The parts one after the other.
inline Lines Concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const std::string kStars =
    "(*************************************************************)";

inline Lines Banner(const std::string& title) {
  return {kStars, title, kStars};
}

inline const std::string kDatabaseFilesTitle =
    "(*            <<<<<  Database Files >>>>>                    *)";
inline const std::string kIndexFilesTitle =
    "(*            <<<<<   Index Files   >>>>>                    *)";

// The four lines of the introduction, the third empty.
inline const Lines& Introduction() {
  static const Lines lines = {
      "This program will Create any Data Files that are missing and will",
      "Re-Index all data files and tables.",
      "",
      "Press any key to continue or <ESC> to abort .....",
  };
  return lines;
}

// The fourteen files of the package, sorted by name as a directory listing
// of them is.
inline const Lines& AllFileNames() {
  static const Lines names = {
      "ACCBYNUM.NDX", "ACCOUNTS.DBF", "BALANCES.DBF", "BALBYNUM.NDX",
      "BUDGET.DBF",   "BUDGET.NDX",   "CHECKS.DBF",   "CHKBYNUM.NDX",
      "LEDGER.DBF",   "LEGBYNUM.NDX", "POST.DBF",     "QELSETUP.DBF",
      "SUBACCTS.DBF", "SUBACCTS.NDX"};
  return names;
}

// The creation messages, in creation order, without their results.
inline const Lines& TableCreationLines() {
  static const Lines lines = {
      "Creating System File .... Result = ",
      "Creating SubAccount File .... Result = ",
      "Creating Account File .... Result = ",
      "Creating Balance File .... Result = ",
      "Creating Budget File .... Result = ",
      "Creating Ledger File .... Result = ",
      "Creating Posting File .... Result = ",
      "Creating OutStanding Check File .... Result = ",
  };
  return lines;
}

inline const Lines& IndexCreationLines() {
  static const Lines lines = {
      "Creating Sub Account Number Index .... Result = ",
      "Creating Account Number Index .... Result = ",
      "Creating Balance Number Index .... Result = ",
      "Creating Budget Number Index .... Result = ",
      "Creating Ledger Number Index .... Result = ",
      "Creating Check Number Index .... Result = ",
  };
  return lines;
}

// The creation phase in a directory without any of the files: both banners,
// every message completed by 0.
inline Lines CreationOfEverything() {
  Lines lines = Banner(kDatabaseFilesTitle);
  for (const std::string& line : TableCreationLines()) {
    lines.push_back(line + "0");
  }
  for (const std::string& line : Banner(kIndexFilesTitle)) {
    lines.push_back(line);
  }
  for (const std::string& line : IndexCreationLines()) {
    lines.push_back(line + "0");
  }
  return lines;
}

// The creation phase with every file present: the two banners alone.
inline Lines CreationOfNothing() {
  Lines lines = Banner(kDatabaseFilesTitle);
  for (const std::string& line : Banner(kIndexFilesTitle)) {
    lines.push_back(line);
  }
  return lines;
}

struct MaintainedTable {
  std::string title;
  std::string table;
  std::string index;
};
inline const std::vector<MaintainedTable>& MaintainedTables() {
  static const std::vector<MaintainedTable> tables = {
      {"(*            <<<<<    SubAccounts   >>>>>                   *)",
       "SUBACCTS.DBF", "SUBACCTS.NDX"},
      {"(*            <<<<<    Accounts   >>>>>                      *)",
       "ACCOUNTS.DBF", "ACCBYNUM.NDX"},
      {"(*            <<<<<    Balances   >>>>>                      *)",
       "BALANCES.DBF", "BALBYNUM.NDX"},
      {"(*            <<<<<    Budget     >>>>>                      *)",
       "BUDGET.DBF", "BUDGET.NDX"},
      {"(*            <<<<<     Ledger    >>>>>                      *)",
       "LEDGER.DBF", "LEGBYNUM.NDX"},
      {"(*            <<<<<     Checks    >>>>>                      *)",
       "CHECKS.DBF", "CHKBYNUM.NDX"},
  };
  return tables;
}

// The four step lines of one maintained table, each with its outcome.
inline Lines MaintenanceLines(const MaintainedTable& table,
                              const Lines& outcomes) {
  return {"Opening Data File (" + table.table + ") ... " + outcomes[0],
          "Packing Data File (" + table.table + ") ... " + outcomes[1],
          "Indexing File (" + table.index + ") ... " + outcomes[2],
          "Closing File (" + table.table + ") ... " + outcomes[3]};
}

inline const Lines kAllOk = {"OK", "OK", "OK", "OK"};
inline const Lines kAllErrors = {"ERROR", "ERROR", "ERROR", "ERROR"};

// The whole maintenance output: an empty line, then each table's banner and
// four lines, an empty line between two tables. A table named in
// `outcomes_by_table` ends its four steps in the outcomes given there; every
// other table's steps end in "OK".
inline Lines MaintenanceScreen(
    const std::map<std::string, Lines>& outcomes_by_table) {
  Lines lines = {""};
  bool first = true;
  for (const MaintainedTable& table : MaintainedTables()) {
    if (!first) lines.push_back("");
    first = false;
    for (const std::string& line : Banner(table.title)) lines.push_back(line);
    const auto found = outcomes_by_table.find(table.table);
    const Lines& outcomes =
        found != outcomes_by_table.end() ? found->second : kAllOk;
    for (const std::string& line : MaintenanceLines(table, outcomes)) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Every step "OK", except the four steps of `failing_table`, which end in
// `failing_outcomes`.
inline Lines MaintenanceScreen(const std::string& failing_table = "",
                               const Lines& failing_outcomes = {}) {
  return MaintenanceScreen(
      std::map<std::string, Lines>{{failing_table, failing_outcomes}});
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_EXPECTED_SCREENS_H_
