// The package's data files: their names, the field list of every table, the
// key of every index, the screen messages of the creation and maintenance
// steps and the banner title lines. All of it is constant data.

#ifndef ACCTSETUP_DATAFILES_CATALOGUE_H_
#define ACCTSETUP_DATAFILES_CATALOGUE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "datafiles/table_slot.h"

namespace datafiles {

// The fourteen data and index file names, in catalogue order.
inline constexpr std::array<std::string_view, 14> FileNameTable = {
    "QELSETUP.DBF", "ACCOUNTS.DBF", "ACCBYNUM.NDX", "SUBACCTS.DBF",
    "SUBACCTS.NDX", "BALANCES.DBF", "BALBYNUM.NDX", "BUDGET.DBF",
    "BUDGET.NDX",   "LEDGER.DBF",   "LEGBYNUM.NDX", "POST.DBF",
    "CHECKS.DBF",   "CHKBYNUM.NDX",
};

inline constexpr std::string_view kSystemFile = FileNameTable[0];
inline constexpr std::string_view kAccountsFile = FileNameTable[1];
inline constexpr std::string_view kAccountsIndex = FileNameTable[2];
inline constexpr std::string_view kSubAccountsFile = FileNameTable[3];
inline constexpr std::string_view kSubAccountsIndex = FileNameTable[4];
inline constexpr std::string_view kBalancesFile = FileNameTable[5];
inline constexpr std::string_view kBalancesIndex = FileNameTable[6];
inline constexpr std::string_view kBudgetFile = FileNameTable[7];
inline constexpr std::string_view kBudgetIndex = FileNameTable[8];
inline constexpr std::string_view kLedgerFile = FileNameTable[9];
inline constexpr std::string_view kLedgerIndex = FileNameTable[10];
inline constexpr std::string_view kPostingFile = FileNameTable[11];
inline constexpr std::string_view kChecksFile = FileNameTable[12];
inline constexpr std::string_view kChecksIndex = FileNameTable[13];

struct FieldSpec {
  std::string_view name;
  char type;
  std::uint8_t length;
  std::uint8_t decimals;
};

// A table in creation order, with its field list and creation message.
struct TableSpec {
  std::string_view file_name;
  std::span<const FieldSpec> fields;
  std::string_view creation_message;
};

// An index in creation order: its file, its table (the file and the handle
// the run keeps it in), its key expression and its creation message.
struct IndexSpec {
  std::string_view index_file;
  std::string_view table_file;
  TableSlot table;
  std::string_view key_expression;
  std::uint8_t key_length;
  std::string_view creation_message;
};

// One table of the maintenance phase.
struct MaintenanceRow {
  std::string_view title_line;
  std::string_view opening_message;
  std::string_view table_file;
  std::string_view index_file;
  TableSlot table;
};

// Field lists.
inline constexpr std::array<FieldSpec, 10> kSystemFields = {{
    {"NAME", 'C', 40, 0},
    {"ADDR1", 'C', 40, 0},
    {"ADDR2", 'C', 40, 0},
    {"CITY", 'C', 40, 0},
    {"PHONE", 'C', 12, 0},
    {"MONITOR", 'C', 1, 0},
    {"PRINTCODE", 'C', 36, 0},
    {"BRANCH", 'C', 6, 0},
    {"PYEAR", 'C', 4, 0},
    {"PMONTH", 'C', 2, 0},
}};

inline constexpr std::array<FieldSpec, 2> kSubAccountsFields = {{
    {"ACCTNO", 'C', 3, 0},
    {"DESC", 'C', 30, 0},
}};

inline constexpr std::array<FieldSpec, 3> kAccountsFields = {{
    {"ACCTNO", 'C', 6, 0},
    {"DESC", 'C', 30, 0},
    {"CHECKING", 'C', 1, 0},
}};

inline constexpr std::array<FieldSpec, 14> kBalancesFields = {{
    {"ACCTNO", 'C', 6, 0},
    {"BALFWD", 'N', 15, 2},
    {"JAN", 'N', 15, 2},
    {"FEB", 'N', 15, 2},
    {"MAR", 'N', 15, 2},
    {"APR", 'N', 15, 2},
    {"MAY", 'N', 15, 2},
    {"JUN", 'N', 15, 2},
    {"JUL", 'N', 15, 2},
    {"AUG", 'N', 15, 2},
    {"SEP", 'N', 15, 2},
    {"OCT", 'N', 15, 2},
    {"NOV", 'N', 15, 2},
    {"DEC", 'N', 15, 2},
}};

inline constexpr std::array<FieldSpec, 13> kBudgetFields = {{
    {"ACCTNO", 'C', 6, 0},
    {"JAN", 'N', 15, 2},
    {"FEB", 'N', 15, 2},
    {"MAR", 'N', 15, 2},
    {"APR", 'N', 15, 2},
    {"MAY", 'N', 15, 2},
    {"JUN", 'N', 15, 2},
    {"JUL", 'N', 15, 2},
    {"AUG", 'N', 15, 2},
    {"SEP", 'N', 15, 2},
    {"OCT", 'N', 15, 2},
    {"NOV", 'N', 15, 2},
    {"DEC", 'N', 15, 2},
}};

// The ledger and the posting table share this list.
inline constexpr std::array<FieldSpec, 8> kLedgerFields = {{
    {"ACCTNO", 'C', 6, 0},
    {"REFNUM", 'C', 6, 0},
    {"UNITS", 'C', 6, 0},
    {"CDJ", 'C', 1, 0},
    {"DESC", 'C', 20, 0},
    {"AMOUNT", 'N', 11, 2},
    {"BANKCODE", 'C', 6, 0},
    {"DATE", 'D', 8, 0},
}};

inline constexpr std::array<FieldSpec, 8> kChecksFields = {{
    {"ACCTNO", 'C', 6, 0},
    {"REFNUM", 'C', 6, 0},
    {"DESC", 'C', 20, 0},
    {"AMOUNT", 'N', 11, 2},
    {"BANKCODE", 'C', 6, 0},
    {"DATE", 'D', 8, 0},
    {"CLEARED", 'C', 1, 0},
    {"CHKDEP", 'C', 1, 0},
}};

// The tables in the order they are tested and created.
inline constexpr std::array<TableSpec, 8> kTablesInCreationOrder = {{
    {kSystemFile, kSystemFields, "Creating System File .... Result = "},
    {kSubAccountsFile, kSubAccountsFields,
     "Creating SubAccount File .... Result = "},
    {kAccountsFile, kAccountsFields, "Creating Account File .... Result = "},
    {kBalancesFile, kBalancesFields, "Creating Balance File .... Result = "},
    {kBudgetFile, kBudgetFields, "Creating Budget File .... Result = "},
    {kLedgerFile, kLedgerFields, "Creating Ledger File .... Result = "},
    {kPostingFile, kLedgerFields, "Creating Posting File .... Result = "},
    {kChecksFile, kChecksFields,
     "Creating OutStanding Check File .... Result = "},
}};

// The indexes in the order they are tested and created.
inline constexpr std::array<IndexSpec, 6> kIndexesInCreationOrder = {{
    {kSubAccountsIndex, kSubAccountsFile, TableSlot::kSubAccounts,
     "ACCTNO", 3, "Creating Sub Account Number Index .... Result = "},
    {kAccountsIndex, kAccountsFile, TableSlot::kAccounts, "ACCTNO", 6,
     "Creating Account Number Index .... Result = "},
    {kBalancesIndex, kBalancesFile, TableSlot::kBalances, "ACCTNO", 6,
     "Creating Balance Number Index .... Result = "},
    {kBudgetIndex, kBudgetFile, TableSlot::kBudget, "ACCTNO", 6,
     "Creating Budget Number Index .... Result = "},
    {kLedgerIndex, kLedgerFile, TableSlot::kLedger, "ACCTNO", 6,
     "Creating Ledger Number Index .... Result = "},
    {kChecksIndex, kChecksFile, TableSlot::kChecks, "REFNUM", 6,
     "Creating Check Number Index .... Result = "},
}};

// The indexed tables in the order they are opened (and closed) around the
// creation of the indexes.
struct IndexedTable {
  std::string_view file_name;
  TableSlot table;
};
inline constexpr std::array<IndexedTable, 6> kIndexedTablesInOpeningOrder = {{
    {kAccountsFile, TableSlot::kAccounts},
    {kSubAccountsFile, TableSlot::kSubAccounts},
    {kBalancesFile, TableSlot::kBalances},
    {kBudgetFile, TableSlot::kBudget},
    {kLedgerFile, TableSlot::kLedger},
    {kChecksFile, TableSlot::kChecks},
}};

// Banner title lines, 63 characters each.
inline constexpr std::string_view kDatabaseFilesTitle =
    "(*            <<<<<  Database Files >>>>>                    *)";
inline constexpr std::string_view kIndexFilesTitle =
    "(*            <<<<<   Index Files   >>>>>                    *)";
inline constexpr std::string_view kSubAccountsTitle =
    "(*            <<<<<    SubAccounts   >>>>>                   *)";
inline constexpr std::string_view kAccountsTitle =
    "(*            <<<<<    Accounts   >>>>>                      *)";
inline constexpr std::string_view kBalancesTitle =
    "(*            <<<<<    Balances   >>>>>                      *)";
inline constexpr std::string_view kBudgetTitle =
    "(*            <<<<<    Budget     >>>>>                      *)";
inline constexpr std::string_view kLedgerTitle =
    "(*            <<<<<     Ledger    >>>>>                      *)";
inline constexpr std::string_view kChecksTitle =
    "(*            <<<<<     Checks    >>>>>                      *)";

// The six tables of the maintenance phase, in order. The posting table and
// the system table are not among them.
inline constexpr std::array<MaintenanceRow, 6> MaintenanceList = {{
    {kSubAccountsTitle, "Opening Data File (SUBACCTS.DBF) ... ",
     kSubAccountsFile, kSubAccountsIndex, TableSlot::kSubAccounts},
    {kAccountsTitle, "Opening Data File (ACCOUNTS.DBF) ... ", kAccountsFile,
     kAccountsIndex, TableSlot::kAccounts},
    {kBalancesTitle, "Opening Data File (BALANCES.DBF) ... ", kBalancesFile,
     kBalancesIndex, TableSlot::kBalances},
    {kBudgetTitle, "Opening Data File (BUDGET.DBF) ... ", kBudgetFile,
     kBudgetIndex, TableSlot::kBudget},
    {kLedgerTitle, "Opening Data File (LEDGER.DBF) ... ", kLedgerFile,
     kLedgerIndex, TableSlot::kLedger},
    {kChecksTitle, "Opening Data File (CHECKS.DBF) ... ", kChecksFile,
     kChecksIndex, TableSlot::kChecks},
}};

// The pieces of the other three maintenance messages.
inline constexpr std::string_view kPackingPrefix = "Packing Data File (";
inline constexpr std::string_view kIndexingPrefix = "Indexing File (";
inline constexpr std::string_view kClosingPrefix = "Closing File (";
inline constexpr std::string_view kStepSuffix = ") ... ";

// Defaults of a new company record that are not blanks or derived.
inline constexpr std::string_view kDefaultPrintCode =
    "027015000000000000027018000000000000";
inline constexpr std::string_view kDefaultPeriodMonth = "01";

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_CATALOGUE_H_
