/*
 * Turns the result of a run or a check into one JSON object by calling a JsonWriter in document
 * order. Both public writers begin the object, add the shared head and then the steps; the check
 * adds its own members around and after those. Enumeration values pass through the name functions,
 * so the document holds words instead of numbers. The text gathers in the caller's writer, which
 * may already have an array open for several directories.
 */
#include "app/json_report.h"

#include <cstdio>

namespace app {

namespace {

// Adds members to an object the caller has already begun. Each Key is followed at once by its
// value, because the writer remembers only that a key is pending, not which one.
void WriteHead(JsonWriter& json, const DocumentHead& head,
               std::string_view mode) {
  json.Key("version");
  json.String(head.version);
  json.Key("directory");
  json.String(head.directory);
  json.Key("date");
  json.String(IsoDate(head.date));
  json.Key("mode");
  json.String(mode);
  json.Key("status");
  json.Number(head.status);
}

void WriteSteps(JsonWriter& json, const datafiles::Journal& journal) {
  // An empty journal still gives an empty array, so a reader finds the key in either mode.
  json.Key("steps");
  json.BeginArray();
  for (const datafiles::JournalEntry& entry : journal) {
    json.BeginObject();
    json.Key("phase");
    json.String(PhaseName(entry.phase));
    json.Key("file");
    json.String(entry.catalogue_name);
    json.Key("path");
    json.String(entry.disk_name);
    json.Key("step");
    json.String(StepName(entry.kind));
    json.Key("code");
    json.Number(entry.result);
    json.Key("ok");
    // The journal records failure and the document success, hence the negation.
    json.Bool(!entry.failed);
    json.Key("changed");
    json.Bool(entry.changed);
    json.Key("text");
    json.String(entry.text);
    json.EndObject();
  }
  json.EndArray();
}

// A count, or null where there is none (-1).
void WriteCount(JsonWriter& json, std::int64_t count) {
  // Zero is a real count and is written as 0.
  if (count < 0) {
    json.Null();
  } else {
    json.Number(count);
  }
}

}  // namespace

std::string IsoDate(const tables::CalendarDate& date) {
  char text[32];
  // snprintf cuts the text to the buffer instead of running past it. Month and day are padded to
  // two digits: 2026, 3 and 7 give "2026-03-07".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month,
                date.day);
  return text;
}

std::string_view StepName(datafiles::StepKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a kind added without a name. A value outside the enumeration reaches the "unknown" below. The
  // views returned refer to string literals and stay valid throughout the program.
  switch (kind) {
    case datafiles::StepKind::kCreateTable: return "create_table";
    case datafiles::StepKind::kCreateIndex: return "create_index";
    case datafiles::StepKind::kOpen: return "open";
    case datafiles::StepKind::kPack: return "pack";
    case datafiles::StepKind::kIndex: return "index";
    case datafiles::StepKind::kClose: return "close";
  }
  return "unknown";
}

std::string_view PhaseName(datafiles::Phase phase) {
  switch (phase) {
    case datafiles::Phase::kCreateTables: return "create_tables";
    case datafiles::Phase::kCreateIndexes: return "create_indexes";
    case datafiles::Phase::kMaintenance: return "maintenance";
  }
  return "unknown";
}

std::string_view FileStateName(datafiles::FileState state) {
  switch (state) {
    case datafiles::FileState::kUnchanged: return "unchanged";
    case datafiles::FileState::kWouldChange: return "would_change";
    case datafiles::FileState::kMissing: return "missing";
    case datafiles::FileState::kDamaged: return "damaged";
    case datafiles::FileState::kNoAccess: return "no_access";
  }
  return "unknown";
}

void WriteRunDocument(JsonWriter& json, const DocumentHead& head,
                      const datafiles::Journal& journal) {
  json.BeginObject();
  WriteHead(json, head, "run");
  WriteSteps(json, journal);
  json.EndObject();
}

void WriteCheckDocument(JsonWriter& json, const DocumentHead& head,
                        const datafiles::CheckReport& report) {
  json.BeginObject();
  WriteHead(json, head, "check");
  json.Key("incomplete");
  json.Bool(report.incomplete);
  // A check that could not finish says nothing of the steps or files.
  WriteSteps(json, report.incomplete ? datafiles::Journal{} : report.journal);
  // Written for an incomplete check too, as an empty array, so the key is present either way.
  json.Key("files");
  json.BeginArray();
  if (!report.incomplete) {
    for (const datafiles::FileCheck& file : report.files) {
      json.BeginObject();
      json.Key("file");
      json.String(file.name);
      json.Key("path");
      json.String(file.path);
      json.Key("twin");
      json.Bool(file.twin);
      json.Key("state");
      json.String(FileStateName(file.state));
      json.Key("reason");
      json.String(file.detail);
      json.Key("code");
      json.Number(file.result);
      json.Key("records");
      WriteCount(json, file.records);
      json.Key("records_after");
      WriteCount(json, file.records_after);
      json.EndObject();
    }
  }
  json.EndArray();
  json.EndObject();
}

}  // namespace app
