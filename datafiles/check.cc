#include "datafiles/check.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "datafiles/catalogue.h"
#include "datafiles/leftovers.h"
#include "datafiles/overlay_env.h"
#include "datafiles/setup_context.h"
#include "tables/file_replace.h"
#include "tables/index.h"
#include "tables/table.h"

namespace datafiles {

namespace {

std::string Count(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string WithResult(std::string_view text, tables::ResultCode result) {
  return std::string(text) + " (result " + std::to_string(result) + ")";
}

FileCheck Damaged(std::string_view name, bool is_index,
                  tables::ResultCode result, std::string detail) {
  FileCheck c;
  c.name = name;
  c.is_index = is_index;
  c.state = FileState::kDamaged;
  c.result = result;
  c.detail = std::move(detail);
  return c;
}

// A FIFO, socket or device under a catalogue name: never opened in a way
// that could wait, and left alone by a run, whose step reports an error.
FileCheck NotPlainFile(std::string_view name, bool is_index) {
  return Damaged(name, is_index, tables::kNotPlainFile,
                 "not a plain file (a FIFO, socket or device): a run leaves "
                 "it alone and reports an error");
}

// True when another program has the file open: a write lease on it, taken
// for a moment through a read-only open, is refused. Where the host gives
// no lease the check cannot tell, and says false, as a run then goes on.
bool InUse(tables::Env* env, std::string_view name) {
  tables::FileStatus status;
  std::unique_ptr<tables::File> probe;
  // Only plain files (or links to something): a special file is never
  // opened here.
  if (env->StatFile(name, &status) != tables::kOk ||
      !(status.is_regular || status.link_target_exists) ||
      env->OpenFileForReading(name, &probe) != tables::kOk) {
    return false;
  }
  const bool in_use = probe->TakeWriteLease() == tables::kFileInUse;
  probe->ReleaseLease();
  probe->Close();
  return in_use;
}

FileCheck InUseBy(std::string_view name, bool is_index) {
  return Damaged(name, is_index, tables::kFileInUse,
                 "in use by another program: a run leaves it alone; close "
                 "that program first");
}

// A name a run would create: missing, unless something that is not a file
// (a directory) stands there, which no run can replace.
FileCheck Absent(tables::Env* env, std::string_view name, bool is_index) {
  FileCheck c;
  c.name = name;
  c.is_index = is_index;
  std::unique_ptr<tables::File> probe;
  const tables::ResultCode r = env->OpenFileForReading(name, &probe);
  if (r == tables::kFileNotFound) {
    c.detail = is_index ? "missing: a run builds it" : "missing: a run creates it";
    return c;
  }
  if (probe != nullptr) probe->Close();
  return Damaged(name, is_index, r,
                 r == tables::kOk
                     ? std::string("not a file: a run cannot create it there")
                     : WithResult("cannot be examined", r));
}

// Opens the table from its memory copy. On success also checks that the
// file holds every record its count promises; a table that ends early
// makes every run's index step fail.
std::optional<FileCheck> OpenCopy(OverlayEnv& overlay, std::string_view name,
                                  tables::TableHandle* handle) {
  const tables::ResultCode r = tables::OpenTable(name, 0, handle, &overlay);
  if (r == tables::kNotPlainFile) return NotPlainFile(name, false);
  if (r != tables::kOk) {
    return Damaged(name, false, r, WithResult("does not open", r));
  }
  const tables::Table& table = **handle;
  tables::FileStatus status;
  overlay.StatFile(name, &status);
  const std::uint64_t size = status.size;
  const std::uint64_t length = std::max<std::uint16_t>(table.RecordLength(), 1);
  const std::uint64_t start = table.HeaderLength();
  const std::uint64_t whole = size > start ? (size - start) / length : 0;
  if (whole < table.RecordCount()) {
    return Damaged(name, false, tables::kShortRead,
                   "damaged: its count says " +
                       Count(table.RecordCount(), "record", "records") +
                       ", the file holds " + Count(static_cast<std::int64_t>(whole),
                                                   "whole record",
                                                   "whole records"));
  }
  return std::nullopt;
}

// True when the memory copy holds exactly the file's bytes.
bool Unchanged(const OverlayEnv& overlay, tables::Env* env,
               std::string_view name) {
  const std::optional<OverlayEnv::Bytes> copy = overlay.Contents(name);
  return copy.has_value() && SameAsFile(env, name, *copy);
}

// A table that a run does not pack: it only has to open.
FileCheck CheckUnpackedTable(tables::Env* env, const ExistsFunction& exists,
                             std::string_view name) {
  if (!exists(name)) return Absent(env, name, false);
  FileCheck c;
  c.name = name;
  OverlayEnv overlay(env);
  tables::TableHandle handle;
  if (auto damaged = OpenCopy(overlay, name, &handle)) return *damaged;
  c.state = FileState::kUnchanged;
  c.records = handle->RecordCount();
  c.detail = "opens, " + Count(c.records, "record", "records") +
             "; a run does not pack it";
  return c;
}

// A table of the maintenance and its index: the run's four steps on the
// memory copies, then both copies compared with the files.
void CheckMaintainedTable(tables::Env* env, const ExistsFunction& exists,
                          const MaintenanceRow& row, FileCheck* table_check,
                          FileCheck* index_check) {
  FileCheck& t = *table_check;
  FileCheck& x = *index_check;
  t.name = row.table_file;
  x.name = row.index_file;
  x.is_index = true;
  const bool index_exists = exists(row.index_file);
  if (!exists(row.table_file)) {
    t = Absent(env, row.table_file, false);
    if (index_exists) {
      x.state = FileState::kWouldChange;
      x.detail = "present: a run rebuilds it over the new empty table";
    } else {
      x = Absent(env, row.index_file, true);
    }
    return;
  }

  // A pack in place that was stopped: the copy's opening finishes it, as a
  // run's does.
  bool interrupted = false;
  bool stray_journal = false;
  tables::FindInterruptedPack(row.table_file, &interrupted, env,
                              &stray_journal);
  OverlayEnv overlay(env);
  tables::TableHandle handle;
  if (auto damaged = OpenCopy(overlay, row.table_file, &handle)) {
    t = *damaged;
    x.state = FileState::kNotChecked;
    x.detail = "not checked: its table is damaged";
    return;
  }
  if (InUse(env, row.table_file)) {
    t = InUseBy(row.table_file, false);
    x.state = FileState::kNotChecked;
    x.detail = "not checked: its table is in use";
    return;
  }
  // The key-expression work area a run passes, with its slot count.
  std::vector<std::uint8_t> work_area(kExpressionSlots *
                                      tables::kExpressionSlotBytes);
  t.records = handle->RecordCount();
  const tables::ResultCode packed = tables::PackTable(handle);
  t.removed = t.records - handle->RecordCount();
  const tables::ResultCode flushed =
      packed != tables::kOk ? packed : tables::FlushTable(handle);

  if (!index_exists) {
    x = Absent(env, row.index_file, true);
  } else if (InUse(env, row.index_file)) {
    x = InUseBy(row.index_file, true);
  } else {
    const tables::ResultCode r =
        tables::Reindex(handle, row.index_file, work_area,
                        kExpressionSlots);
    if (r == tables::kNotPlainFile) {
      x = NotPlainFile(row.index_file, true);
    } else if (r == tables::kShortRead || r == tables::kBadExpression ||
        r == tables::kNoSuchField) {
      // A run builds such an index anew from the package's own key.
      x = Damaged(row.index_file, true, r,
                  WithResult("damaged header", r) +
                      ": a run builds it anew from the package's key");
    } else if (r != tables::kOk) {
      x = Damaged(row.index_file, true, r,
                  WithResult("cannot be rebuilt", r));
    } else if (Unchanged(overlay, env, row.index_file)) {
      x.state = FileState::kUnchanged;
      x.detail = "holds exactly what a rebuild writes";
    } else {
      x.state = FileState::kWouldChange;
      x.detail = "differs from what a rebuild writes: a run rewrites it";
    }
  }
  const tables::ResultCode closed = tables::CloseTable(&handle);

  const std::string counts =
      "opens, " + Count(t.records, "record", "records") + ", ";
  if (flushed != tables::kOk || closed != tables::kOk) {
    const tables::ResultCode r = flushed != tables::kOk ? flushed : closed;
    t = Damaged(row.table_file, false, r,
                WithResult(counts + "but a run cannot pack it", r));
    return;
  }
  const std::string removed =
      t.removed == 0 ? "none to remove"
                     : Count(t.removed, "record", "records") +
                           " marked deleted: a pack removes " +
                           (t.removed == 1 ? "it" : "them");
  if (interrupted) {
    t.state = FileState::kWouldChange;
    t.detail = "an interrupted pack: a run completes it; " + counts + removed;
  } else if (Unchanged(overlay, env, row.table_file)) {
    t.state = FileState::kUnchanged;
    t.detail = counts + removed;
  } else {
    t.state = FileState::kWouldChange;
    t.detail = counts + removed + (t.removed == 0 ? "; a run rewrites it" : "");
  }
  if (stray_journal) {
    t.detail += "; the pack journal beside it is not this table's: a run "
                "leaves it alone";
  }
}

// The temporary name of a catalogue file, kept for the report's lines.
std::string_view LeftoverName(std::string_view name) {
  static const auto* const names = [] {
    auto* all = new std::vector<std::string>;
    for (std::string_view n : FileNameTable) {
      all->push_back(tables::TemporaryNameFor(n));
    }
    return all;
  }();
  for (std::size_t i = 0; i < FileNameTable.size(); ++i) {
    if (FileNameTable[i] == name) return (*names)[i];
  }
  return {};
}

const MaintenanceRow* RowOf(std::string_view table_file) {
  for (const MaintenanceRow& row : MaintenanceList) {
    if (row.table_file == table_file) return &row;
  }
  return nullptr;
}

}  // namespace

CheckReport CheckDataFiles(tables::Env* env, const ExistsFunction& exists) {
  CheckReport report;
  for (std::string_view name : FileNameTable) {
    FileCheck c;
    c.name = name;
    report.files.push_back(c);
  }
  auto slot = [&report](std::string_view name) -> FileCheck& {
    return *std::find_if(report.files.begin(), report.files.end(),
                         [name](const FileCheck& c) { return c.name == name; });
  };
  for (const TableSpec& table : kTablesInCreationOrder) {
    if (const MaintenanceRow* row = RowOf(table.file_name)) {
      CheckMaintainedTable(env, exists, *row, &slot(row->table_file),
                           &slot(row->index_file));
    } else {
      slot(table.file_name) = CheckUnpackedTable(env, exists, table.file_name);
    }
  }
  // Temporary files an interrupted run left: the next run removes them.
  // Anything else under a temporary name stays.
  for (std::string_view name : FileNameTable) {
    FileCheck c;
    c.name = LeftoverName(name);
    tables::FileStatus status;
    if (env->StatFile(c.name, &status) != tables::kOk || !status.exists) {
      continue;
    }
    if (IsLeftoverFile(env, c.name)) {
      c.state = FileState::kWouldChange;
      c.detail = "left by an interrupted run: a run removes it";
    } else if (!status.is_regular) {
      // Not made by a run: the run works without that name.
      c.state = FileState::kUnchanged;
      c.detail = "not a plain file: a run leaves it alone";
    } else {
      continue;  // another name of a file of the data set
    }
    report.files.push_back(c);
  }
  bool changes = false;
  bool damaged = false;
  for (const FileCheck& c : report.files) {
    damaged = damaged || c.state == FileState::kDamaged;
    changes = changes || c.state == FileState::kWouldChange ||
              c.state == FileState::kMissing;
  }
  report.exit_status = damaged   ? platform::kExitStepFailed
                       : changes ? platform::kExitWouldChange
                                 : platform::kExitSuccess;
  return report;
}

void PrintCheckReport(const CheckReport& report, CheckOutput& out) {
  int unchanged = 0, change = 0, missing = 0, damaged = 0, unchecked = 0;
  for (const FileCheck& c : report.files) {
    std::string line(c.name);
    line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
    out.Line(line + c.detail);
    switch (c.state) {
      case FileState::kUnchanged: ++unchanged; break;
      case FileState::kWouldChange: ++change; break;
      case FileState::kMissing: ++missing; break;
      case FileState::kDamaged: ++damaged; break;
      case FileState::kNotChecked: ++unchecked; break;
    }
  }
  std::string summary = "Summary: " + std::to_string(unchanged) +
                        " unchanged, " + std::to_string(change) +
                        " to change, " + std::to_string(missing) +
                        " missing, " + std::to_string(damaged) +
                        " damaged or unreadable";
  if (unchecked > 0) summary += ", " + std::to_string(unchecked) + " not checked";
  summary += report.exit_status == platform::kExitSuccess
                 ? ": a run would change nothing"
             : report.exit_status == platform::kExitWouldChange
                 ? ": a run would change the directory"
                 : ": a run would report errors";
  out.Line(summary);
}

int RunCheck(tables::Env* env, const ExistsFunction& exists,
             CheckOutput& out) {
  const CheckReport report = CheckDataFiles(env, exists);
  PrintCheckReport(report, out);
  return report.exit_status;
}

}  // namespace datafiles
