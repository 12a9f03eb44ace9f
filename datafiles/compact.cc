#include "datafiles/compact.h"

#include <string>

#include "datafiles/screen_lines.h"
#include "datafiles/step_progress.h"
#include "tables/index.h"
#include "tables/index_format.h"

namespace datafiles {
namespace {

std::string StepMessage(std::string_view prefix, std::string_view file_name) {
  std::string message(prefix);
  message += file_name;
  message += kStepSuffix;
  return message;
}

// The catalogue's key expression of an index file.
std::string_view CatalogueKeyOf(std::string_view index_file) {
  for (const IndexSpec& index : kIndexesInCreationOrder) {
    if (index.index_file == index_file) return index.key_expression;
  }
  return {};
}

void SayInUse(console::Host& host, std::string_view file_name) {
  std::string line = "acctsetup: ";
  line += file_name;
  line += " is in use by another program; close it and run acctsetup again";
  host.Notify(line);
}

}  // namespace

tables::ResultCode RebuildIndex(SetupContext& context, console::Host& host,
                                const tables::TableHandle& handle,
                                const MaintenanceRow& row) {
  // An index is rebuilt from the table as it is now: not while another
  // program may change it.
  if (tables::TableInUse(handle) ||
      tables::LeaseTable(handle) == tables::kFileInUse) {
    return tables::kFileInUse;
  }
  StepProgress progress(host);
  tables::IndexBuildOptions options;
  options.progress = &progress;
  options.lease = true;
  tables::ResultCode rc = tables::Reindex(handle, row.index_file,
                                          context.WorkArea(),
                                          kExpressionSlots, options);
  // An index whose own header cannot be used (too short to hold one, an
  // expression that does not compile or names a field the table lacks) is
  // built anew from the catalogue's key, as a missing one is when created.
  // A short read may also come from the table; only an index file too
  // short for its header counts here.
  bool header_unusable = rc == tables::kBadExpression ||
                         rc == tables::kNoSuchField;
  if (rc == tables::kShortRead) {
    tables::FileStatus status;
    header_unusable =
        host.FileEnv()->StatFile(row.index_file, &status) == tables::kOk &&
        status.exists && status.size < tables::kIndexHeaderBytes;
  }
  if (header_unusable) {
    rc = tables::CreateIndex(handle, row.index_file,
                             CatalogueKeyOf(row.index_file),
                             context.WorkArea(), kExpressionSlots,
                             false, options);
  }
  progress.Finish();
  return rc;
}

void CompactAndReindex(SetupContext& context, console::Host& host) {
  ClearScreen(host);
  WriteLineEnd(host);
  bool first = true;
  for (const MaintenanceRow& row : MaintenanceList) {
    if (!first) WriteLineEnd(host);
    first = false;
    MaintainTable(context, host, row);
  }
}

void MaintainTable(SetupContext& context, console::Host& host,
                   const MaintenanceRow& row) {
  tables::TableHandle& handle = context.HandleOf(row.table);

  WriteBanner(host, row.title_line);

  BeginStep(context, row.table_file, "opening");
  WriteText(host, row.opening_message);
  context.LastResult =
      tables::OpenTable(row.table_file, 0, &handle, host.FileEnv());
  WriteOkOrError(context, host, context.LastResult);

  // The line says OK only when the table was packed and its header
  // written back.
  BeginStep(context, row.table_file, "packing");
  WriteText(host, StepMessage(kPackingPrefix, row.table_file));
  const tables::ResultCode packed = PackTable(context, host, handle);
  context.LastResult = tables::FlushTable(handle);
  WriteOkOrError(context, host,
                      packed != tables::kOk ? packed : context.LastResult);

  const bool table_in_use = tables::TableInUse(handle);
  if (table_in_use) SayInUse(host, row.table_file);

  BeginStep(context, row.index_file, "indexing");
  WriteText(host, StepMessage(kIndexingPrefix, row.index_file));
  context.LastResult = RebuildIndex(context, host, handle, row);
  WriteOkOrError(context, host, context.LastResult);
  if (context.LastResult == tables::kFileInUse && !table_in_use) {
    SayInUse(host, tables::TableInUse(handle) ? row.table_file
                                              : row.index_file);
  }

  BeginStep(context, row.table_file, "closing");
  WriteText(host, StepMessage(kClosingPrefix, row.table_file));
  context.LastResult = tables::CloseTable(&handle);
  WriteOkOrError(context, host, context.LastResult);
}

tables::ResultCode PackTable(SetupContext& context, console::Host& host,
                             const tables::TableHandle& handle) {
  // A table that did not open has no count to take and nothing to read.
  if (handle == nullptr) return tables::kNotOpen;
  if (tables::LeaseTable(handle) == tables::kFileInUse) {
    context.LastResult = tables::kFileInUse;
    return tables::kFileInUse;
  }
  tables::ResultCode last_read = context.LastResult;
  StepProgress progress(host);
  const tables::ResultCode rc = tables::PackTable(handle, &last_read, &progress);
  progress.Finish();
  context.LastResult = rc == tables::kOk ? last_read : rc;
  return rc;
}

}  // namespace datafiles
