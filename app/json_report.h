// The document of --json: what a run did, or what a check found, in one
// data directory, as one JSON object (app/json_writer.h).
//
//   {
//     "version": "1.0.0",            the program's version
//     "directory": "books",          as the messages name it (-C joined)
//     "date": "2026-12-25",          the date the run writes into headers
//     "mode": "run" | "check",
//     "status": 0,                   the directory's exit status
//     "incomplete": false,           check only: its scratch storage failed
//     "steps": [                     the steps the run took (would take)
//       {"phase": "create_tables" | "create_indexes" | "maintenance",
//        "file": "LEDGER.DBF",       the catalogue's name
//        "path": "ledger.dbf",       the name on disk
//        "step": "create_table" | "create_index" | "open" | "pack" |
//                "index" | "close",
//        "code": 0,                  the step's result code
//        "ok": true,                 false when the line shows a failure
//        "changed": false,           a catalogue file's bytes changed
//        "text": "..."}              the line as the screen shows it
//     ],
//     "files": [                     check only: one per file reported
//       {"file": "LEDGER.DBF",       the catalogue's name
//        "path": "ledger.dbf",       the entry in the directory
//        "twin": false,              an entry differing from another in case
//                                    only (file is the other's name)
//        "state": "unchanged" | "would_change" | "missing" | "damaged" |
//                 "no_access",
//        "reason": "...",            what the check says after the name
//        "code": 0,                  the first failing step's code, or 0
//        "records": 3,               null where the table cannot be read
//        "records_after": 2}         null where a run leaves none
//     ]
//   }
//
// A directory that was not worked in (it could not be entered, another run
// held it, or the key was not given) has its status and no steps or files.

#ifndef ACCTSETUP_APP_JSON_REPORT_H_
#define ACCTSETUP_APP_JSON_REPORT_H_

#include <string>
#include <string_view>

#include "app/json_writer.h"
#include "datafiles/check.h"
#include "datafiles/journal.h"
#include "tables/env.h"

namespace app {

// The facts every document starts with.
struct DocumentHead {
  std::string_view version;
  std::string_view directory;
  tables::CalendarDate date;
  int status = 0;
};

// "YYYY-MM-DD"; a year outside 0 to 9999 is written as it is.
std::string IsoDate(const tables::CalendarDate& date);

// The name a document uses for each kind of step, phase and file state.
std::string_view StepName(datafiles::StepKind kind);
std::string_view PhaseName(datafiles::Phase phase);
std::string_view FileStateName(datafiles::FileState state);

void WriteRunDocument(JsonWriter& json, const DocumentHead& head,
                      const datafiles::Journal& journal);
void WriteCheckDocument(JsonWriter& json, const DocumentHead& head,
                        const datafiles::CheckReport& report);

}  // namespace app

#endif  // ACCTSETUP_APP_JSON_REPORT_H_
