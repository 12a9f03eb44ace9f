#include "datafiles/create_missing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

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

// The default company record as the system table stores it: the live flag,
// then each value in field order, blank-padded or cut to its field's
// length, as PutField places it.
std::vector<std::uint8_t> SystemRecordBytes(const run::SystemRecord& record) {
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
    const int field_count = static_cast<int>(table.fields.size());
    if (table.file_name != kSystemFile) {
      context.LastResult = tables::CreateTable(
          table.file_name, field_count, context.FieldDefList, host.FileEnv());
      run::WriteResult(context, host, context.LastResult);
      continue;
    }
    // The system table takes its name only with its company record in it,
    // so that no moment leaves it without one.
    SetDefaultSystemRecord(context);
    const std::vector<std::uint8_t> record =
        SystemRecordBytes(context.SystemRecord);
    context.LastResult = tables::CreateTableWithRecords(
        table.file_name, field_count, context.FieldDefList, record,
        host.FileEnv());
    run::WriteResult(context, host, context.LastResult);
    OpenNewSystemTable(context, host);
  }
}

void OpenNewSystemTable(run::SetupContext& context, console::Host& host) {
  tables::TableHandle& handle = context.HandleOf(run::TableSlot::kSystem);
  context.LastResult =
      tables::OpenTable(kSystemFile, 0, &handle, host.FileEnv());
  // A table that did not open has no fields to place values into: the
  // record then stays in SystemRecord only.
  if (handle == nullptr) return;
  PutSystemRecord(context);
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
    run::WriteResult(context, host, context.LastResult);
  }
  for (const IndexedTable& table : kIndexedTablesInOpeningOrder) {
    context.LastResult = tables::CloseTable(&context.HandleOf(table.table));
  }
}

}  // namespace datafiles
