// The texts the utility shows, built line by line from the fixed messages,
// for comparing with what a terminal or a pipe received.

#ifndef ACCTSETUP_TESTS_E2E_EXPECTED_SCREENS_H_
#define ACCTSETUP_TESTS_E2E_EXPECTED_SCREENS_H_

#include <string>
#include <vector>

namespace e2e {

using Lines = std::vector<std::string>;

// Being an inline variable, this is one object shared by every source file that includes the
// header. Banner puts it both above and below a title.
inline const std::string kStarLine =
    "(*************************************************************)";

// Elements carry no line ends, so whoever compares them with raw output has to join them first.
// The empty element is the blank line before the prompt.
inline Lines Introduction() {
  return {"This program will Create any Data Files that are missing and will",
          "Re-Index all data files and tables.", "",
          "Press any key to continue or <ESC> to abort ....."};
}

inline Lines Banner(const std::string& title_line) {
  return {kStarLine, title_line, kStarLine};
}

// The creation phase in a directory without any of the files: every step
// succeeds.
inline Lines CreationOfEverything() {
  // The list grows in screen order: a three-line banner and eight table steps, then a three-line
  // banner and six index steps, 20 lines in all. Moving an append changes the expected screen.
  Lines out = Banner(
      "(*            <<<<<  Database Files >>>>>                    *)");
  for (const char* m :
       {"Creating System File .... Result = 0",
        "Creating SubAccount File .... Result = 0",
        "Creating Account File .... Result = 0",
        "Creating Balance File .... Result = 0",
        "Creating Budget File .... Result = 0",
        "Creating Ledger File .... Result = 0",
        "Creating Posting File .... Result = 0",
        "Creating OutStanding Check File .... Result = 0"}) {
    out.push_back(m);
  }
  for (const std::string& l : Banner(
           "(*            <<<<<   Index Files   >>>>>                    *)")) {
    out.push_back(l);
  }
  for (const char* m :
       {"Creating Sub Account Number Index .... Result = 0",
        "Creating Account Number Index .... Result = 0",
        "Creating Balance Number Index .... Result = 0",
        "Creating Budget Number Index .... Result = 0",
        "Creating Ledger Number Index .... Result = 0",
        "Creating Check Number Index .... Result = 0"}) {
    out.push_back(m);
  }
  return out;
}

// The creation phase with every file present: the two banners alone.
inline Lines CreationOfNothing() {
  // These two titles repeat the ones in CreationOfEverything character for character, padding
  // included, so a changed title has to be edited in both places.
  Lines out = Banner(
      "(*            <<<<<  Database Files >>>>>                    *)");
  for (const std::string& l : Banner(
           "(*            <<<<<   Index Files   >>>>>                    *)")) {
    out.push_back(l);
  }
  return out;
}

// The maintenance phase with every step succeeding: an empty line, then six
// tables, an empty line between two.
inline Lines MaintenanceAllOk() {
  // The index name is held separately because it can't be derived from the table name:
  // SUBACCTS.DBF goes with SUBACCTS.NDX, but ACCOUNTS.DBF with ACCBYNUM.NDX.
  struct Table {
    const char* title_line;
    const char* table;
    const char* index;
  };
  // Row order is the order of the blocks on the screen. The system and posting files have creation
  // lines above but no block here.
  const Table tables[] = {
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
  Lines out = {""};
  bool first = true;
  for (const Table& t : tables) {
    // The separator goes before each block except the first, so no blank line trails the last one.
    // With the leading empty line that makes 1 + 6 * 7 + 5 = 48 lines.
    if (!first) out.push_back("");
    first = false;
    for (const std::string& l : Banner(t.title_line)) out.push_back(l);
    // A std::string is needed here because two C string pointers can't be joined with +; the index
    // name is wrapped below for the same reason.
    const std::string table = t.table;
    out.push_back("Opening Data File (" + table + ") ... OK");
    out.push_back("Packing Data File (" + table + ") ... OK");
    out.push_back("Indexing File (" + std::string(t.index) + ") ... OK");
    out.push_back("Closing File (" + table + ") ... OK");
  }
  return out;
}

// The 14 names are in ascending byte order, so a directory listing, which comes in no fixed order,
// must be sorted before it is compared element by element. Keep the order when adding a name.
inline const std::vector<std::string> kAllFiles = {
    "ACCBYNUM.NDX", "ACCOUNTS.DBF", "BALANCES.DBF", "BALBYNUM.NDX",
    "BUDGET.DBF",   "BUDGET.NDX",   "CHECKS.DBF",   "CHKBYNUM.NDX",
    "LEDGER.DBF",   "LEGBYNUM.NDX", "POST.DBF",     "QELSETUP.DBF",
    "SUBACCTS.DBF", "SUBACCTS.NDX"};

}  // namespace e2e

#endif  // ACCTSETUP_TESTS_E2E_EXPECTED_SCREENS_H_
