// Expected screen texts of the setup run and a helper that runs it against a
// FakeHost. The texts are written out here, not taken from the catalogue, so
// that a wrong catalogue text shows.

#ifndef ACCTSETUP_TESTS_SUPPORT_RUN_HELPERS_H_
#define ACCTSETUP_TESTS_SUPPORT_RUN_HELPERS_H_

#include <memory>
#include <string>
#include <vector>

#include "app/setup_context.h"
#include "app/setup_run.h"
#include "support/fake_host.h"

namespace testing_support {

inline const std::string kStars =
    "(*************************************************************)";

inline std::vector<std::string> Banner(const std::string& title) {
  return {kStars, title, kStars};
}

inline const std::string kDatabaseFilesTitle =
    "(*            <<<<<  Database Files >>>>>                    *)";
inline const std::string kIndexFilesTitle =
    "(*            <<<<<   Index Files   >>>>>                    *)";

inline const std::vector<std::string>& TableCreationLines() {
  static const std::vector<std::string> lines = {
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

inline const std::vector<std::string>& IndexCreationLines() {
  static const std::vector<std::string> lines = {
      "Creating Sub Account Number Index .... Result = ",
      "Creating Account Number Index .... Result = ",
      "Creating Balance Number Index .... Result = ",
      "Creating Budget Number Index .... Result = ",
      "Creating Ledger Number Index .... Result = ",
      "Creating Check Number Index .... Result = ",
  };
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
inline std::vector<std::string> MaintenanceLines(
    const MaintainedTable& table, const std::vector<std::string>& outcomes) {
  return {"Opening Data File (" + table.table + ") ... " + outcomes[0],
          "Packing Data File (" + table.table + ") ... " + outcomes[1],
          "Indexing File (" + table.index + ") ... " + outcomes[2],
          "Closing File (" + table.table + ") ... " + outcomes[3]};
}

// The whole maintenance output: every step "OK", except the four steps of
// `failing_table`, which end in `failing_outcomes`.
inline std::vector<std::string> MaintenanceScreen(
    const std::string& failing_table = "",
    const std::vector<std::string>& failing_outcomes = {}) {
  std::vector<std::string> lines = {""};
  bool first = true;
  for (const MaintainedTable& table : MaintainedTables()) {
    if (!first) lines.push_back("");
    first = false;
    for (const std::string& line : Banner(table.title)) lines.push_back(line);
    const std::vector<std::string> outcomes =
        table.table == failing_table
            ? failing_outcomes
            : std::vector<std::string>{"OK", "OK", "OK", "OK"};
    for (const std::string& line : MaintenanceLines(table, outcomes)) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Runs the setup run as the program does after ConsoleInit.
struct RunOutcome {
  int exit_code = -1;
  std::unique_ptr<app::SetupContext> context;
};
inline RunOutcome RunSetup(FakeHost& host, Key key) {
  RunOutcome outcome;
  outcome.context = std::make_unique<app::SetupContext>();
  app::InitSetupContext(*outcome.context, host);
  host.AddKey(key);
  outcome.exit_code = app::SetupRun(*outcome.context, host);
  return outcome;
}

}  // namespace testing_support

#endif  // ACCTSETUP_TESTS_SUPPORT_RUN_HELPERS_H_
