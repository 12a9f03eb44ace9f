/*
 * Checks the catalogue's constants during compilation: a wrong record length or title width stops
 * the build, and nothing here runs.
 */
#include "datafiles/catalogue.h"

#include "datafiles/screen_lines.h"
#include "datafiles/setup_context.h"

namespace datafiles {
namespace {

// 1 for the deletion flag plus the field lengths.
constexpr int RecordLength(std::span<const FieldSpec> fields) {
  int length = 1;
  for (const FieldSpec& field : fields) length += field.length;
  return length;
}

static_assert(RecordLength(kSystemFields) == 222);
static_assert(RecordLength(kSubAccountsFields) == 34);
static_assert(RecordLength(kAccountsFields) == 38);
// 6 for ACCTNO, 13 amounts of 15, and the flag: 6 + 195 + 1.
static_assert(RecordLength(kBalancesFields) == 202);
static_assert(RecordLength(kBudgetFields) == 187);
static_assert(RecordLength(kLedgerFields) == 65);
static_assert(RecordLength(kChecksFields) == 60);
// The system record is the longest checked above, so this one bound covers them all.
static_assert(RecordLength(kSystemFields) <= kRecordBufferBytes);
static_assert(kDefaultPrintCode.size() == 36);

constexpr bool AllTitlesAreBannerWide() {
  for (std::string_view title :
       {kDatabaseFilesTitle, kIndexFilesTitle, kSubAccountsTitle,
        kAccountsTitle, kBalancesTitle, kBudgetTitle, kLedgerTitle,
        kChecksTitle}) {
    if (title.size() != kStarLine.size()) return false;
  }
  // Pins the width itself; the loop alone would pass if every line changed together.
  return kStarLine.size() == 63;
}
static_assert(AllTitlesAreBannerWide());

}  // namespace
}  // namespace datafiles
