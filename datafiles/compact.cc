#include "datafiles/compact.h"

#include <string>

#include "app/console_lines.h"
#include "tables/index.h"

namespace datafiles {
namespace {

std::string StepMessage(std::string_view prefix, std::string_view file_name) {
  std::string message(prefix);
  message += file_name;
  message += kStepSuffix;
  return message;
}

}  // namespace

void CompactAndReindex(app::SetupContext& context, console::Host& host) {
  app::ClearScreen(host);
  app::WriteLineEnd(host);
  bool first = true;
  for (const MaintenanceRow& row : MaintenanceList) {
    if (!first) app::WriteLineEnd(host);
    first = false;
    MaintainTable(context, host, row);
  }
}

void MaintainTable(app::SetupContext& context, console::Host& host,
                   const MaintenanceRow& row) {
  tables::TableHandle& handle = context.HandleOf(row.table);

  app::WriteBanner(host, row.title_line);

  app::WriteText(host, row.opening_message);
  context.LastResult =
      tables::OpenTable(row.table_file, 0, &handle, host.FileEnv());
  app::WriteOkOrError(host, context.LastResult);

  // The line reports the flush; the packing loop itself shows nothing.
  app::WriteText(host, StepMessage(kPackingPrefix, row.table_file));
  PackTable(context, handle, context.BufferOf(row.table));
  context.LastResult = tables::FlushTable(handle);
  app::WriteOkOrError(host, context.LastResult);

  app::WriteText(host, StepMessage(kIndexingPrefix, row.index_file));
  context.LastResult = tables::Reindex(handle, row.index_file,
                                       context.WorkArea(),
                                       app::kExpressionSlots);
  app::WriteOkOrError(host, context.LastResult);

  app::WriteText(host, StepMessage(kClosingPrefix, row.table_file));
  context.LastResult = tables::CloseTable(&handle);
  app::WriteOkOrError(host, context.LastResult);
}

void PackTable(app::SetupContext& context, const tables::TableHandle& handle,
               tables::RecordBuffer buffer) {
  // The bound is taken once. A table that did not open has no count to take
  // and nothing to read: it is treated as holding no records.
  const tables::RecordNumber bound =
      handle != nullptr ? handle->RecordCount() : 0;
  tables::RecordNumber counter = 1;
  while (counter <= bound) {
    context.LastResult =
        tables::ReadRecord(handle, counter, buffer, &context.DeletionFlag);
    if (context.LastResult == tables::kOk && context.DeletionFlag == 1) {
      context.LastResult = tables::RemoveRecord(handle, counter);
      // The record that moved into this place is examined next.
      if (context.LastResult == tables::kOk) --counter;
    }
    ++counter;
  }
}

}  // namespace datafiles
