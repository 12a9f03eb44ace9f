// The state that the phases of the setup run share, and the small text
// helper Blanks.
//
// One SetupContext lives for the whole run. It owns a 1024-byte record
// buffer and a table handle for each of the seven tables the run opens, the
// result of the latest table-library call, whether a step failed, the field
// definitions handed to CreateTable, the key-expression work area, the key text, the program's copy
// of the company record and the two sources of that record's defaults.

#ifndef ACCTSETUP_DATAFILES_SETUP_CONTEXT_H_
#define ACCTSETUP_DATAFILES_SETUP_CONTEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/host.h"
#include "datafiles/table_slot.h"
#include "tables/index.h"
#include "tables/result_code.h"
#include "tables/table.h"

namespace datafiles {

inline constexpr std::size_t kRecordBufferBytes = 1024;
inline constexpr int kExpressionSlots = 50;
inline constexpr std::size_t kMaxTextLength = 255;

// The program's copy of the company record: one text per field of the
// system table, in field order, each at most as long as its field.
struct SystemRecord {
  std::string NAME;       // 40
  std::string ADDR1;      // 40
  std::string ADDR2;      // 40
  std::string CITY;       // 40
  std::string PHONE;      // 12
  std::string MONITOR;    // 1
  std::string PRINTCODE;  // 36
  std::string BRANCH;     // 6
  std::string PYEAR;      // 4
  std::string PMONTH;     // 2
};

// A step whose outcome on the screen was a failure: the file it worked on,
// what it did ("creating", "opening", "packing", "indexing", "closing") and
// its result.
struct FailedStep {
  std::string file;
  std::string step;
  tables::ResultCode code = 0;
  bool operator==(const FailedStep&) const = default;
};

struct SetupContext {
  using Buffer = std::array<std::uint8_t, kRecordBufferBytes>;

  std::array<Buffer, kTableSlotCount> RecordBuffers{};
  std::array<tables::TableHandle, kTableSlotCount> TableHandles;
  tables::ResultCode LastResult = 0;
  // Set once a step's outcome on the screen was a failure: a creation
  // result other than 0 or a maintenance ERROR (datafiles/screen_lines.h).
  bool StepFailed = false;
  // The step under way (datafiles::BeginStep) and, in the order they ended,
  // the steps that failed.
  FailedStep CurrentStep;
  std::vector<FailedStep> FailedSteps;
  tables::DeletionFlag DeletionFlag = 0;
  tables::FieldDefList FieldDefList;
  std::array<std::uint8_t, kExpressionSlots * tables::kExpressionSlotBytes>
      ExpressionWorkArea;
  std::string KeyText;
  datafiles::SystemRecord SystemRecord;
  std::uint16_t TodayYear = 0;
  bool MonochromeDisplay = false;

  tables::RecordBuffer BufferOf(TableSlot slot) {
    return RecordBuffers[static_cast<std::size_t>(slot)];
  }
  tables::TableHandle& HandleOf(TableSlot slot) {
    return TableHandles[static_cast<std::size_t>(slot)];
  }
  tables::ExpressionWorkArea WorkArea() { return ExpressionWorkArea; }
};

// Fills every record buffer with blanks, reads today's year from the host's
// date once, measures the screen a second time and notes whether the display
// is monochrome. The host has been through ConsoleInit already.
void InitSetupContext(SetupContext& context, console::Host& host);

// A text of n blanks: empty for n below 1, at most 255 characters.
std::string Blanks(std::int16_t n);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_SETUP_CONTEXT_H_
