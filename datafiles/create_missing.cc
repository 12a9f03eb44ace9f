#include "datafiles/create_missing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "console/host_files.h"
#include "datafiles/screen_lines.h"
#include "tables/index.h"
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

// Before the result line of a phase's last creation: the directory flushes
// held back for the phase's new files are done, and a failed one is that
// line's result.
void FlushHeldBack(SetupContext& context) {
  if (context.CreationSyncs == nullptr) return;
  const tables::ResultCode rc = context.CreationSyncs->FlushHeldBack();
  if (context.LastResult == tables::kOk) context.LastResult = rc;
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
  for (const TableSpec* wanted : missing) {
    const TableSpec& table = *wanted;
    const bool last = wanted == missing.back();
    BeginStep(context, screen, env, Phase::kCreateTables,
              StepKind::kCreateTable,
              table.file_name, table.creation_message);
    int slot = 1;
    for (const FieldSpec& field : table.fields) {
      context.LastResult =
          tables::DefineField(field.name, field.type, field.length,
                              field.decimals, context.FieldDefList, slot);
      ++slot;
    }
    const int field_count = static_cast<int>(table.fields.size());
    if (table.file_name != kSystemFile) {
      context.LastResult = tables::CreateTable(
          table.file_name, field_count, context.FieldDefList, env);
      if (last) FlushHeldBack(context);
      WriteResult(context, screen, context.LastResult);
      continue;
    }
    // The system table takes its name only with its company record in it,
    // so that no moment leaves it without one.
    SetDefaultSystemRecord(context);
    const std::vector<std::uint8_t> record =
        SystemRecordBytes(context.SystemRecord);
    context.LastResult = tables::CreateTableWithRecords(
        table.file_name, field_count, context.FieldDefList, record, env);
    if (last) FlushHeldBack(context);
    WriteResult(context, screen, context.LastResult);
    OpenNewSystemTable(context, env);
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
  for (const IndexedTable& table : kIndexedTablesInOpeningOrder) {
    context.LastResult = tables::OpenTable(
        table.file_name, 0, &context.HandleOf(table.table), env);
  }
  WriteBanner(screen, kIndexFilesTitle);
  std::vector<const IndexSpec*> missing;
  for (const IndexSpec& index : kIndexesInCreationOrder) {
    if (!console::CatalogueFileExists(env, index.index_file)) {
      missing.push_back(&index);
    }
  }
  for (const IndexSpec* wanted : missing) {
    const IndexSpec& index = *wanted;
    BeginStep(context, screen, env, Phase::kCreateIndexes,
              StepKind::kCreateIndex,
              index.index_file, index.creation_message);
    context.KeyText = std::string(index.key_expression);
    context.LastResult = tables::CreateIndex(
        context.HandleOf(index.table), index.index_file, context.KeyText,
        context.WorkArea(), kExpressionSlots, /*unique=*/false);
    if (wanted == missing.back()) FlushHeldBack(context);
    WriteResult(context, screen, context.LastResult);
  }
  for (const IndexedTable& table : kIndexedTablesInOpeningOrder) {
    context.LastResult = tables::CloseTable(&context.HandleOf(table.table));
  }
}

}  // namespace datafiles
