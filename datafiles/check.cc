#include "datafiles/check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>

#include "console/resolving_env.h"
#include "datafiles/catalogue.h"
#include "datafiles/check_lines.h"
#include "datafiles/engine.h"
#include "datafiles/entry_names.h"
#include "datafiles/overlay_env.h"
#include "datafiles/setup_context.h"
#include "tables/file_replace.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace datafiles {

namespace {

// The screen of the dry run: every write succeeds and goes nowhere; the
// journal keeps the lines. It measures as the terminal's 80 by 25 and is
// never asked for a key.
class RecordingScreen final : public console::Screen {
 public:
  int Write(std::string_view) override { return 0; }
  int WriteLineEnd() override { return 0; }
  int ClearScreen() override { return 0; }
  void ResetScreen() override {}
  void ScreenSetup() override {}
  std::uint16_t ScreenColumns() const override { return 80; }
  std::uint16_t ScreenRows() const override { return 25; }
  char MonitorKind() const override { return 'C'; }
  bool GetKey(std::uint8_t* scan_code, char* key) override {
    *scan_code = 1;
    *key = 27;
    return false;
  }
};

std::string Count(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

bool IsTableName(std::string_view name) {
  return name.size() > 4 && name.substr(name.size() - 4) == ".DBF";
}

// The record count a table's header gives; nullopt for bytes that do not
// begin with a table's header.
std::optional<std::int64_t> CountOf(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < tables::format::kHeaderSize) return std::nullopt;
  tables::format::TableHeader header;
  header.DecodeFrom(bytes.first<tables::format::kHeaderSize>());
  if (!header.IsTableVersion()) return std::nullopt;
  return header.record_count;
}

// The record count of the directory's file, read through a read-only open
// of a plain file only.
std::optional<std::int64_t> CountOnDisk(tables::Env* env,
                                        std::string_view name) {
  tables::FileStatus status;
  if (env->StatFile(name, &status) != tables::kOk || !status.exists ||
      !(status.is_regular || status.link_target_exists) ||
      status.is_directory) {
    return std::nullopt;
  }
  std::unique_ptr<tables::File> file;
  if (env->OpenFileForReading(name, &file) != tables::kOk) return std::nullopt;
  std::array<std::uint8_t, tables::format::kHeaderSize> header{};
  std::size_t got = 0;
  const tables::ResultCode r = file->ReadAt(0, header, &got);
  file->Close();
  if (r != tables::kOk || got < header.size()) return std::nullopt;
  return CountOf(header);
}

// What the directory and the engine's result say of one name.
struct Observation {
  bool before = false;    // an entry of that name is in the directory
  bool regular = false;   // ... and it is a plain file, or leads to one
  bool after = false;     // one is there once the engine is done
  bool differs = false;   // the bytes after differ from the bytes before
  bool created = false;
  bool removed = false;
  std::optional<std::int64_t> records_before;
  std::optional<std::int64_t> records_after;
  // A table whose pack in place was stopped, and one with a pack journal
  // beside it that is not its own (tables::FindInterruptedPack).
  bool interrupted_pack = false;
  bool stray_journal = false;
};

// What is known of the entry `path` of the directory, which stands for the
// file `name` (the same name but for case; the table's kind and its pack
// journal go by the name, as a run's do). env is the directory as a run
// sees it, names matched without regard to case.
Observation Observe(tables::Env* env, OverlayEnv& overlay,
                    std::string_view name, std::string_view path) {
  Observation o;
  tables::FileStatus before;
  o.before = env->StatFile(path, &before) == tables::kOk && before.exists;
  o.regular = o.before && !before.is_directory &&
              (before.is_regular || before.link_target_exists);
  if (o.regular && IsTableName(name)) {
    o.records_before = CountOnDisk(env, path);
    tables::FindInterruptedPack(name, &o.interrupted_pack, env,
                                &o.stray_journal);
  }
  tables::FileStatus after;
  o.after = overlay.StatFile(path, &after) == tables::kOk && after.exists;
  if (overlay.Holds(path)) {
    o.records_after = CountOnDisk(&overlay, path);
    const bool present_before =
        o.before && (!before.is_link || before.link_target_exists);
    o.created = !present_before;
    if (present_before) {
      std::unique_ptr<tables::File> left, there;
      o.differs =
          overlay.OpenFileForReading(path, &left) != tables::kOk ||
          env->OpenFileForReading(path, &there) != tables::kOk ||
          !SameBytes(left.get(), there.get());
      if (left != nullptr) left->Close();
      if (there != nullptr) there->Close();
    }
  } else if (o.before && !o.after) {
    o.removed = true;
  } else {
    o.records_after = o.records_before;
  }
  return o;
}

// The failed steps of the journal on that catalogue name.
std::vector<const JournalEntry*> FailuresOf(const Journal& journal,
                                            std::string_view name) {
  std::vector<const JournalEntry*> failed;
  for (const JournalEntry& entry : journal) {
    if (entry.failed && entry.catalogue_name == name) failed.push_back(&entry);
  }
  return failed;
}

bool HasStep(const Journal& journal, std::string_view name, StepKind kind) {
  return std::any_of(journal.begin(), journal.end(),
                     [&](const JournalEntry& e) {
                       return e.catalogue_name == name && e.kind == kind &&
                              !e.failed;
                     });
}

// The words of a refusal of access; empty for any other code.
std::string_view AccessWords(tables::ResultCode code) {
  if (code == tables::kAccessDenied) return "permission denied";
  if (code == tables::ResultFromErrno(EPERM)) return "operation not permitted";
  if (code == tables::ResultFromErrno(EROFS)) return "read-only file system";
  return {};
}

// Why this user's run is refused the file, asked of the system in the
// order a run needs it: reading the file, writing it, making a file
// beside it, putting one in its place. Empty when nothing is refused.
std::string AccessCause(tables::Env* env, std::string_view name,
                        const Observation& o) {
  auto cause = [](std::string_view what, tables::ResultCode code) {
    return std::string(what) + ": " + std::string(AccessWords(code));
  };
  if (o.regular) {
    std::unique_ptr<tables::File> file;
    const tables::ResultCode read = env->OpenFileForReading(name, &file);
    if (file != nullptr) file->Close();
    if (!AccessWords(read).empty()) return cause("may not read", read);
    const tables::ResultCode write =
        env->ProbeWrite(name, tables::WriteProbe::kOpenForWriting);
    if (!AccessWords(write).empty()) return cause("may not write", write);
  }
  const tables::ResultCode beside =
      env->ProbeWrite(name, tables::WriteProbe::kCreateBeside);
  if (!AccessWords(beside).empty()) {
    return cause(o.before ? "may not write in the directory"
                          : "may not create it",
                 beside);
  }
  if (o.before) {
    const tables::ResultCode replace =
        env->ProbeWrite(name, tables::WriteProbe::kRemoveOrRename);
    if (!AccessWords(replace).empty()) {
      return cause("may not replace it", replace);
    }
  }
  return {};
}

// The table whose handle an index's step needs, for an index of the
// maintenance list.
std::string_view TableOfIndex(std::string_view index) {
  for (const MaintenanceRow& row : MaintenanceList) {
    if (row.index_file == index) return row.table_file;
  }
  return {};
}

bool OpeningFailed(const Journal& journal, std::string_view table) {
  return std::any_of(journal.begin(), journal.end(),
                     [&](const JournalEntry& e) {
                       return e.catalogue_name == table &&
                              e.kind == StepKind::kOpen && e.failed;
                     });
}

FileCheck Describe(tables::Env* env, const std::vector<std::string>& listing,
                   const Journal& journal, std::string_view name,
                   bool is_leftover, const Observation& o) {
  FileCheck c;
  c.name = std::string(name);
  c.records = o.records_before.value_or(-1);
  c.records_after = o.records_after.value_or(-1);
  const bool table = IsTableName(name) && !is_leftover;
  const std::string counts =
      o.records_before ? Count(*o.records_before, "record", "records") : "";
  std::string change;
  if (o.created) {
    c.state = FileState::kMissing;
    change = table || is_leftover ? "missing: a run creates it"
                                  : "missing: a run builds it";
  } else if (o.removed) {
    c.state = FileState::kWouldChange;
    change = is_leftover ? "left by an interrupted run: a run removes it"
                         : "a run removes it";
  } else if (o.differs) {
    c.state = FileState::kWouldChange;
    if (table && o.records_before && o.records_after &&
        *o.records_after < *o.records_before) {
      const std::int64_t removed = *o.records_before - *o.records_after;
      change = "opens, " + counts + ", " +
               Count(removed, "record", "records") +
               " marked deleted: a pack removes " +
               (removed == 1 ? "it" : "them");
    } else if (table) {
      change = (counts.empty() ? std::string() : "opens, " + counts + ", ") +
               "none to remove; a run rewrites it";
    } else if (HasStep(journal, name, StepKind::kIndex) ||
               HasStep(journal, name, StepKind::kCreateIndex)) {
      change = "differs from what a rebuild writes: a run rewrites it";
    } else {
      change = "a run rewrites it";
    }
  } else if (!o.before) {
    change = table || is_leftover ? "missing: a run does not create it"
                                  : "missing: a run does not build it";
  } else if (!o.regular) {
    change = "not a plain file: a run leaves it alone";
  } else if (table && HasStep(journal, name, StepKind::kPack)) {
    change = "opens, " + counts + ", none to remove";
  } else if (table) {
    change = (counts.empty() ? std::string() : "opens, " + counts + "; ") +
             "a run does not pack it";
  } else if (HasStep(journal, name, StepKind::kIndex)) {
    change = "holds exactly what a rebuild writes";
  } else {
    change = "a run leaves it as it is";
  }

  if (o.interrupted_pack) {
    change = "an interrupted pack: a run completes it; " + change;
  }
  if (o.stray_journal) {
    change += "; the pack journal beside it is not this table's: a run "
              "leaves it alone";
  }
  const std::vector<const JournalEntry*> failed = FailuresOf(journal, name);
  if (failed.empty()) {
    c.detail = change;
    return c;
  }
  c.state = FileState::kDamaged;
  c.result = failed.front()->result;
  std::string steps;
  bool refused = false;
  bool without_table = false;
  for (const JournalEntry* entry : failed) {
    if (!steps.empty()) steps += ", ";
    steps += std::string(StepKindWord(entry->kind)) + " (result " +
             std::to_string(entry->result) + ")";
    refused = refused || !AccessWords(entry->result).empty();
    without_table = without_table || (entry->kind == StepKind::kIndex &&
                                      entry->result == tables::kNotOpen);
  }
  if (refused) {
    const std::string cause = AccessCause(env, name, o);
    if (!cause.empty()) {
      c.state = FileState::kNoAccess;
      c.detail = cause + "; ";
    }
  }
  c.detail += "a run reports an error: " + steps;
  if (const std::string_view its_table = TableOfIndex(name);
      without_table && !its_table.empty() &&
      OpeningFailed(journal, its_table)) {
    c.detail += ", as " + EntryNamesOf(env, listing, its_table).used +
                " does not open";
  }
  c.detail += "; ";
  if (o.created || o.removed || o.differs) {
    c.detail += "and still " + change;
  } else {
    c.detail += "it stays as it is";
  }
  return c;
}

// The check over an overlay that keeps the first forget_from bytes of the
// files it makes; *forgot is set, and the report says nothing, when the
// engine or the comparison needed more of them.
CheckReport CheckOnce(tables::Env* env, tables::Env* scratch_env,
                      std::uint64_t forget_from, bool* forgot) {
  CheckReport report;
  // The engine sees the overlay as a run sees the directory, its names
  // matched without regard to case against what the overlay lists so far:
  // a name removed there then reaches another spelling of it, as in a run.
  OverlayEnv overlay(env, scratch_env, forget_from);
  console::ResolvingEnv engine_files(&overlay);
  RecordingScreen screen;
  auto context = std::make_unique<SetupContext>();
  InitSetupContext(*context, screen, &engine_files);
  RunEngine(*context, screen, &engine_files);
  report.journal = context->Journal;
  *forgot = overlay.Forgot();
  if (*forgot) return report;
  if (overlay.Failed()) {
    report.incomplete = true;
    report.exit_status = platform::kExitUnusable;
    return report;
  }

  // The directory as a run finds it, and its names as they are.
  console::ResolvingEnv files(env);
  std::vector<std::string> listing;
  if (env->ListNames(&listing) != tables::kOk) listing.clear();
  // The entries (paths) said of so far.
  std::set<std::string, std::less<>> listed;
  bool changes = false;
  auto add = [&](std::string_view name, bool is_leftover) {
    const EntryNames entries = EntryNamesOf(&files, listing, name);
    const Observation o = Observe(&files, overlay, name, entries.used);
    changes = changes || o.created || o.removed || o.differs;
    FileCheck c =
        Describe(&files, listing, report.journal, name, is_leftover, o);
    c.path = entries.used;
    report.files.push_back(std::move(c));
    listed.insert(entries.used);
    for (const std::string& twin : entries.twins) {
      const Observation t = Observe(&files, overlay, twin, twin);
      changes = changes || t.created || t.removed || t.differs;
      FileCheck tc;
      if (t.created || t.removed || t.differs) {
        tc = Describe(&files, listing, report.journal, twin, is_leftover, t);
      } else {
        tc.records = t.records_before.value_or(-1);
        tc.records_after = t.records_after.value_or(-1);
        tc.detail = "the same name as " + entries.used +
                    " but for case: a run uses " + entries.used +
                    " and leaves this one alone";
      }
      tc.name = std::string(name);
      tc.path = twin;
      tc.twin = true;
      report.files.push_back(std::move(tc));
      listed.insert(twin);
    }
  };
  for (std::string_view name : FileNameTable) add(name, false);
  // Temporary files an interrupted run left, and anything else under a
  // temporary name.
  for (std::string_view name : FileNameTable) {
    const std::string leftover = tables::TemporaryNameFor(name);
    tables::FileStatus status;
    if (files.StatFile(leftover, &status) == tables::kOk && status.exists) {
      add(leftover, true);
    }
  }
  // Any other entry the engine would make, change or remove.
  std::vector<std::string> others = overlay.NamesHeld();
  for (std::string& gone : overlay.NamesGone()) others.push_back(gone);
  for (const std::string& path : others) {
    if (listed.count(path) != 0) continue;
    const Observation o = Observe(&files, overlay, path, path);
    if (!(o.created || o.removed || o.differs)) continue;
    changes = true;
    FileCheck c = Describe(&files, listing, report.journal, path, false, o);
    c.path = path;
    report.files.push_back(std::move(c));
    listed.insert(path);
  }
  report.exit_status = context->StepFailed ? platform::kExitStepFailed
                       : changes           ? platform::kExitWouldChange
                                           : platform::kExitSuccess;
  *forgot = overlay.Forgot();
  return report;
}

}  // namespace

CheckReport CheckDataFiles(tables::Env* env, tables::Env* scratch_env,
                           std::uint64_t forget_from) {
  bool forgot = false;
  CheckReport report = CheckOnce(env, scratch_env, forget_from, &forgot);
  if (!forgot) return report;
  return CheckOnce(env, scratch_env, OverlayEnv::kKeepEveryByte, &forgot);
}

void PrintCheckReport(const CheckReport& report, CheckOutput& out,
                      bool verbose) {
  auto lines = [&](const std::vector<std::string>& some) {
    for (const std::string& line : some) out.Line(line);
  };
  if (report.incomplete) {
    lines(WrappedLines("Summary: ",
                       "the check could not finish: its scratch files or "
                       "memory ran short; nothing is said of the files"));
    return;
  }
  if (verbose) {
    for (const JournalEntry& entry : report.journal) out.Line(entry.text);
  }
  int unchanged = 0, change = 0, missing = 0, damaged = 0, refused = 0;
  for (const FileCheck& c : report.files) {
    lines(FileLines(c.path, c.detail));
    switch (c.state) {
      case FileState::kUnchanged: ++unchanged; break;
      case FileState::kWouldChange: ++change; break;
      case FileState::kMissing: ++missing; break;
      case FileState::kDamaged: ++damaged; break;
      case FileState::kNoAccess: ++refused; break;
    }
  }
  lines(WrappedLines(
      "Summary: ", std::to_string(unchanged) + " unchanged, " +
                       std::to_string(change) + " to change, " +
                       std::to_string(missing) + " missing, " +
                       std::to_string(damaged) + " with errors, " +
                       std::to_string(refused) + " not permitted"));
  out.Line(report.exit_status == platform::kExitSuccess
               ? "A run would change nothing."
           : report.exit_status == platform::kExitWouldChange
               ? "A run would change the directory."
               : "A run would report errors.");
}

int RunCheck(tables::Env* env, CheckOutput& out, bool verbose,
             tables::Env* scratch_env) {
  const CheckReport report = CheckDataFiles(env, scratch_env);
  PrintCheckReport(report, out, verbose);
  return report.exit_status;
}

}  // namespace datafiles
