#include "datafiles/create_missing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "datafiles/catalogue.h"
#include "run/console_lines.h"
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

void SetDefaultSystemRecord(run::SetupContext& context) {
  run::SystemRecord& record = context.SystemRecord;
  record.NAME = run::Blanks(40);
  record.ADDR1 = run::Blanks(40);
  record.ADDR2 = run::Blanks(40);
  record.CITY = run::Blanks(40);
  record.PHONE = run::Blanks(12);
  record.MONITOR = std::string(1, context.MonochromeDisplay ? 'M' : 'C');
  record.PRINTCODE = std::string(kDefaultPrintCode);
  record.BRANCH = run::Blanks(6);
  record.PYEAR = PeriodYear(context.TodayYear);
  record.PMONTH = std::string(kDefaultPeriodMonth);
}

}  // namespace

void CreateMissingTables(run::SetupContext& context, console::Host& host) {
  run::ClearScreen(host);
  run::WriteBanner(host, kDatabaseFilesTitle);
  for (const TableSpec& table : kTablesInCreationOrder) {
    if (host.FileExists(table.file_name)) continue;
    run::WriteText(host, table.creation_message);
    int slot = 1;
    for (const FieldSpec& field : table.fields) {
      context.LastResult =
          tables::DefineField(field.name, field.type, field.length,
                              field.decimals, context.FieldDefList, slot);
      ++slot;
    }
    context.LastResult =
        tables::CreateTable(table.file_name, static_cast<int>(table.fields.size()),
                            context.FieldDefList, host.FileEnv());
    run::WriteResult(host, context.LastResult);
    if (table.file_name == kSystemFile) {
      const bool created = context.LastResult == tables::kOk;
      WriteDefaultSystemRecord(context, host);
      // A system table without its company record would stay so for good,
      // since only a missing table is created: the one made here goes
      // again, and the next run creates it whole.
      tables::TableHandle& handle = context.HandleOf(run::TableSlot::kSystem);
      if (created && (handle == nullptr || context.LastResult != tables::kOk)) {
        if (handle != nullptr) tables::CloseTable(&handle);
        host.FileEnv()->RemoveFile(kSystemFile);
      }
    }
  }
}

void WriteDefaultSystemRecord(run::SetupContext& context,
                              console::Host& host) {
  tables::TableHandle& handle = context.HandleOf(run::TableSlot::kSystem);
  context.LastResult =
      tables::OpenTable(kSystemFile, 0, &handle, host.FileEnv());
  SetDefaultSystemRecord(context);
  // A table that did not open has no fields to place values into and no
  // file to append to: the record then stays in SystemRecord only, and
  // nothing goes through the null handle.
  if (handle == nullptr) return;
  PutSystemRecord(context);
  context.LastResult = tables::AppendRecord(
      handle, context.BufferOf(run::TableSlot::kSystem));
  // The table stays open; AppendRecord has already written the record and
  // the header with the new count.
}

void PutSystemRecord(run::SetupContext& context) {
  const tables::TableHandle& handle = context.HandleOf(run::TableSlot::kSystem);
  const tables::RecordBuffer buffer = context.BufferOf(run::TableSlot::kSystem);
  std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(' '));
  const run::SystemRecord& record = context.SystemRecord;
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

void CreateMissingIndexes(run::SetupContext& context, console::Host& host) {
  for (const IndexedTable& table : kIndexedTablesInOpeningOrder) {
    context.LastResult = tables::OpenTable(
        table.file_name, 0, &context.HandleOf(table.table), host.FileEnv());
  }
  run::WriteBanner(host, kIndexFilesTitle);
  for (const IndexSpec& index : kIndexesInCreationOrder) {
    if (host.FileExists(index.index_file)) continue;
    run::WriteText(host, index.creation_message);
    context.KeyText = std::string(index.key_expression);
    context.LastResult = tables::CreateIndex(
        context.HandleOf(index.table), index.index_file, context.KeyText,
        context.WorkArea(), run::kExpressionSlots, /*unique=*/false);
    run::WriteResult(host, context.LastResult);
  }
  for (const IndexedTable& table : kIndexedTablesInOpeningOrder) {
    context.LastResult = tables::CloseTable(&context.HandleOf(table.table));
  }
}

}  // namespace datafiles
