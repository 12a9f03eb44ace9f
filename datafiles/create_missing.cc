#include "datafiles/create_missing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/catalogue.h"
#include "console/host_files.h"
#include "console/screen_wrapper.h"
#include "datafiles/screen_lines.h"
#include "tables/index.h"
#include "tables/pending_creation.h"
#include "tables/table.h"

namespace datafiles {
namespace {

// PYEAR: the year in decimal, right-aligned in 4 characters.
std::string PeriodYear(std::uint16_t year) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%4u", static_cast<unsigned>(year));
  return digits;
}

void SetDefaultSystemRecord(SetupContext& context) {
  SystemRecord& record = context.SystemRecord;
  record.NAME = Blanks(40);
  record.ADDR1 = Blanks(40);
  record.ADDR2 = Blanks(40);
  record.CITY = Blanks(40);
  record.PHONE = Blanks(12);
  record.MONITOR = std::string(1, context.MonochromeDisplay ? 'M' : 'C');
  record.PRINTCODE = std::string(kDefaultPrintCode);
  record.BRANCH = Blanks(6);
  record.PYEAR = PeriodYear(context.TodayYear);
  record.PMONTH = std::string(kDefaultPeriodMonth);
}

// The default company record as the system table stores it: the live flag,
// then each value in field order, blank-padded or cut to its field's
// length, as PutField places it.
std::vector<std::uint8_t> SystemRecordBytes(const SystemRecord& record) {
  const std::array<const std::string*, kSystemFields.size()> values = {
      &record.NAME,   &record.ADDR1,     &record.ADDR2,  &record.CITY,
      &record.PHONE,  &record.MONITOR,   &record.PRINTCODE,
      &record.BRANCH, &record.PYEAR,     &record.PMONTH,
  };
  std::vector<std::uint8_t> bytes(1, static_cast<std::uint8_t>(' '));
  for (std::size_t i = 0; i < kSystemFields.size(); ++i) {
    std::string value = values[i]->substr(0, kSystemFields[i].length);
    value.resize(kSystemFields[i].length, ' ');
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  return bytes;
}

// The staged creations of a phase (tables/pending_creation.h): the host is
// asked to start writing every new file's bytes, then each is flushed in
// turn, so that the flushes mostly wait for writes already under way and
// the file system carries most of them in one commit. Each file still takes
// its name only in its own step, flushed whole before.
using StagedCreations = std::vector<std::unique_ptr<tables::PendingCreation>>;

void FlushStaged(const StagedCreations& staged) {
  for (const auto& creation : staged) creation->StartFlush();
  for (const auto& creation : staged) creation->Flush();
}

// The screen of a phase's steps while staged files wait for them. A failed
// write to the screen ends the program at once (screen_lines.h), which
// would leave their temporary files behind: they are abandoned first, so
// that the directory holds what the steps shown so far made and nothing
// else.
class AbandoningScreen final : public console::ScreenWrapper {
 public:
  // REQUIRES: screen and staged outlive this object.
  AbandoningScreen(console::Screen& screen, StagedCreations& staged)
      : ScreenWrapper(screen), staged_(staged) {}

  int Write(std::string_view text) override {
    return Checked(ScreenWrapper::Write(text));
  }
  int WriteLineEnd() override { return Checked(ScreenWrapper::WriteLineEnd()); }
  int ClearScreen() override { return Checked(ScreenWrapper::ClearScreen()); }

 private:
  int Checked(int error) {
    if (error != 0) staged_.clear();
    return error;
  }

  StagedCreations& staged_;
};

// The Env the index phase's tables are opened through, and so the one
// their index builds size their batches by: the free memory is measured
// once, for the first build. Each staged build lets its sorting memory go
// before the next one starts (tables::StageIndex), so the figure the first
// is given holds for each; the host's figure (files of the memory cgroup
// and of /proc, read anew each time) is then read once, not once a build.
class FreeMemoryOnceEnv final : public tables::EnvWrapper {
 public:
  // REQUIRES: target outlives this object.
  explicit FreeMemoryOnceEnv(tables::Env* target) : EnvWrapper(target) {}

  std::uint64_t FreeMemory() override {
    if (!measured_) {
      free_memory_ = EnvWrapper::FreeMemory();
      measured_ = true;
    }
    return free_memory_;
  }

 private:
  bool measured_ = false;
  std::uint64_t free_memory_ = 0;
};

// Before the result line of a phase's last creation: the directory flushes
// held back for the phase's new files are done, and a failed one is that
// line's result.
void FlushHeldBack(SetupContext& context) {
  if (context.CreationSyncs == nullptr) return;
  const tables::ResultCode rc = context.CreationSyncs->FlushHeldBack();
  if (context.LastResult == tables::kOk) context.LastResult = rc;
}

// The step of staged creation i: its message, the new file put in place
// under its name, the held-back directory flushes before the phase's last
// result, and the result line.
void FinishStagedStep(SetupContext& context, console::Screen& screen,
                      tables::Env* env, StagedCreations& staged, std::size_t i,
                      Phase phase, StepKind kind, std::string_view file_name,
                      std::string_view message) {
  BeginStep(context, screen, env, phase, kind, file_name, message);
  context.LastResult = staged[i]->Finish();
  staged[i].reset();
  if (i + 1 == staged.size()) FlushHeldBack(context);
  WriteResult(context, screen, context.LastResult);
}

}  // namespace

void CreateMissingTables(SetupContext& context, console::Screen& screen,
                         tables::Env* env) {
  ClearScreen(screen);
  WriteBanner(screen, kDatabaseFilesTitle);
  std::vector<const TableSpec*> missing;
  for (const TableSpec& table : kTablesInCreationOrder) {
    if (!console::CatalogueFileExists(env, table.file_name)) {
      missing.push_back(&table);
    }
  }
  // Every missing table is written first, beside its name, and the new
  // files flushed together; then each takes its name in its step.
  StagedCreations staged;
  for (const TableSpec* wanted : missing) {
    const TableSpec& table = *wanted;
    int slot = 1;
    for (const FieldSpec& field : table.fields) {
      context.LastResult =
          tables::DefineField(field.name, field.type, field.length,
                              field.decimals, context.FieldDefList, slot);
      ++slot;
    }
    const int field_count = static_cast<int>(table.fields.size());
    if (table.file_name != kSystemFile) {
      staged.push_back(tables::StageTable(table.file_name, field_count,
                                          context.FieldDefList, {}, env));
      continue;
    }
    // The system table takes its name only with its company record in it,
    // so that no moment leaves it without one.
    SetDefaultSystemRecord(context);
    const std::vector<std::uint8_t> record =
        SystemRecordBytes(context.SystemRecord);
    staged.push_back(tables::StageTable(table.file_name, field_count,
                                        context.FieldDefList, record, env));
  }
  FlushStaged(staged);
  AbandoningScreen steps_screen(screen, staged);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const TableSpec& table = *missing[i];
    FinishStagedStep(context, steps_screen, env, staged, i,
                     Phase::kCreateTables, StepKind::kCreateTable,
                     table.file_name, table.creation_message);
    if (table.file_name == kSystemFile) OpenNewSystemTable(context, env);
  }
}

void OpenNewSystemTable(SetupContext& context, tables::Env* env) {
  tables::TableHandle& handle = context.HandleOf(TableSlot::kSystem);
  context.LastResult =
      tables::OpenTable(kSystemFile, 0, &handle, env);
  // A table that did not open has no fields to place values into: the
  // record then stays in SystemRecord only.
  if (handle == nullptr) return;
  PutSystemRecord(context);
}

void PutSystemRecord(SetupContext& context) {
  const tables::TableHandle& handle = context.HandleOf(TableSlot::kSystem);
  const tables::RecordBuffer buffer = context.BufferOf(TableSlot::kSystem);
  std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(' '));
  const SystemRecord& record = context.SystemRecord;
  // The values in the field order of the system table.
  const std::array<const std::string*, kSystemFields.size()> values = {
      &record.NAME,   &record.ADDR1,     &record.ADDR2,  &record.CITY,
      &record.PHONE,  &record.MONITOR,   &record.PRINTCODE,
      &record.BRANCH, &record.PYEAR,     &record.PMONTH,
  };
  for (std::size_t i = 0; i < kSystemFields.size(); ++i) {
    context.LastResult =
        tables::PutField(handle, kSystemFields[i].name, buffer, *values[i]);
  }
}

void CreateMissingIndexes(SetupContext& context, console::Screen& screen,
                          tables::Env* env) {
  // Declared before the tables are opened through it: it outlives them.
  FreeMemoryOnceEnv tables_env(env);
  for (const IndexedTable& table : kIndexedTablesInOpeningOrder) {
    context.LastResult = tables::OpenTable(
        table.file_name, 0, &context.HandleOf(table.table), &tables_env);
  }
  WriteBanner(screen, kIndexFilesTitle);
  std::vector<const IndexSpec*> missing;
  for (const IndexSpec& index : kIndexesInCreationOrder) {
    if (!console::CatalogueFileExists(env, index.index_file)) {
      missing.push_back(&index);
    }
  }
  // Every missing index is built first into a new file beside its name,
  // and the new files flushed together; then each takes its name in its
  // step.
  StagedCreations staged;
  for (const IndexSpec* wanted : missing) {
    const IndexSpec& index = *wanted;
    context.KeyText = std::string(index.key_expression);
    staged.push_back(tables::StageIndex(
        context.HandleOf(index.table), index.index_file, context.KeyText,
        context.WorkArea(), kExpressionSlots, /*unique=*/false));
  }
  FlushStaged(staged);
  AbandoningScreen steps_screen(screen, staged);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const IndexSpec& index = *missing[i];
    FinishStagedStep(context, steps_screen, env, staged, i,
                     Phase::kCreateIndexes, StepKind::kCreateIndex,
                     index.index_file, index.creation_message);
  }
  for (const IndexedTable& table : kIndexedTablesInOpeningOrder) {
    context.LastResult = tables::CloseTable(&context.HandleOf(table.table));
  }
}

}  // namespace datafiles
