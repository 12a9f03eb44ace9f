// The state that the phases of the setup run share, and the small text
// helper Blanks.
//
// One SetupContext lives for the whole run. It owns a 1024-byte record
// buffer and a table handle for each of the seven tables the run opens, the
// result of the latest table-library call, whether a step failed, the field
// definitions handed to CreateTable, the key-expression work area, the key text, the program's copy
// of the company record, the two sources of that record's defaults and the
// journal of the steps done (journal.h).

#ifndef ACCTSETUP_DATAFILES_SETUP_CONTEXT_H_
#define ACCTSETUP_DATAFILES_SETUP_CONTEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "datafiles/deferred_directory_sync.h"
#include "datafiles/journal.h"
#include "datafiles/table_slot.h"
#include "tables/env.h"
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

class SortCores;  // datafiles/sort_cores.h

struct SetupContext {
  using Buffer = std::array<std::uint8_t, kRecordBufferBytes>;

  std::array<Buffer, kTableSlotCount> RecordBuffers{};
  // The Env the engine's creations flush their directory through, which
  // holds the flushes back to each creation phase's last file
  // (deferred_directory_sync.h); none when the phases are called alone.
  std::unique_ptr<DirectorySyncDeferringEnv> CreationSyncs;
  // The Env the engine's steps reach the files through (engine.h); declared
  // before the handles, so that it outlives them.
  std::unique_ptr<tables::Env> NotingEnv;
  // The Envs of the maintenance's workers (compact.h), which its table
  // handles may hold as well.
  std::vector<std::unique_ptr<tables::Env>> WorkerEnvs;
  // The maintenance run's cores a worker's index build may sort on
  // (sort_cores.h); null where the steps run on the program's thread,
  // whose ending signals a thread it started would not have blocked.
  SortCores* LentCores = nullptr;
  // Cores of LentCores the table being maintained holds now (compact.cc):
  // its keys are sorted on them from the pack to the end of its rebuild.
  std::size_t SortCoresHeld = 0;
  std::array<tables::TableHandle, kTableSlotCount> TableHandles;
  tables::ResultCode LastResult = 0;
  // Set once a step's outcome on the screen was a failure: a creation
  // result other than 0 or a maintenance ERROR (datafiles/screen_lines.h).
  bool StepFailed = false;
  // One entry per step so far; the last one is still open (its line not
  // complete) while StepOpen is true.
  datafiles::Journal Journal;
  bool StepOpen = false;
  // Writes that reached a catalogue file so far (write_noting_env.h), and
  // their count when the open step began.
  std::uint64_t FileChanges = 0;
  std::uint64_t FileChangesAtStepBegin = 0;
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

// Fills every record buffer with blanks, reads today's year from the Env's
// date once, measures the screen a second time and notes whether the display
// is monochrome. The screen has been through ConsoleInit already.
void InitSetupContext(SetupContext& context, console::Screen& screen,
                      tables::Env* env);

// A text of n blanks: empty for n below 1, at most 255 characters.
std::string Blanks(std::int16_t n);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_SETUP_CONTEXT_H_
