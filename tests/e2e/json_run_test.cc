// --json through a pipe, each document read by Python's json module (which
// refuses anything that is not JSON, and here bytes that are not UTF-8): a
// run and a check agree with the lines the program shows without --json
// and with the date in the headers it writes; a damaged directory, several
// directories, names that are not UTF-8, and the key of a run without -y,
// through a pipe and on a terminal.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/setup_run.h"
#include "datafiles/check_lines.h"
#include "platform/exit_status.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/populated_directory.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/tmux_terminal.h"
#include "testing/utility_runner.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// Reads the document (or list of them) in the file named by its argument
// and prints one tab-separated line per document, step and file, each
// field as Python reads it.
constexpr char kReader[] = R"PY(
import json, sys
sys.stdout.reconfigure(encoding="utf-8")
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
assert text.endswith("\n") and not text.endswith("\n\n"), "one line end"
value = json.loads(text)
docs = value if isinstance(value, list) else [value]
print("list" if isinstance(value, list) else "one")
for d in docs:
    print("\t".join(["doc", d["version"], d["directory"], d["date"],
                     d["mode"], str(d["status"]), " ".join(d.keys())]))
    for s in d["steps"]:
        print("\t".join(["step", s["phase"], s["file"], s["path"], s["step"],
                         str(s["code"]), str(s["ok"]), str(s["changed"]),
                         s["text"]]))
    for f in d.get("files", []):
        print("\t".join(["file", f["file"], f["path"], f["state"],
                         str(f["code"]), str(f["records"]),
                         str(f["records_after"]), f["reason"]]))
)PY";

struct Step {
  std::string phase, file, path, step;
  int code = 0;
  bool ok = false, changed = false;
  std::string text;
};

struct FileEntry {
  std::string file, path, state;
  int code = 0;
  std::string records, records_after;  // as Python prints them: "None"
  std::string reason;
};

struct Document {
  std::string version, directory, date, mode;
  int status = -1;
  std::string keys;  // in their order, apart by spaces
  std::vector<Step> steps;
  std::vector<FileEntry> files;
};

struct Parsed {
  bool ok = false;  // Python read it as JSON
  bool list = false;
  std::vector<Document> docs;
  std::string error;  // what Python said otherwise
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

Parsed ReadJson(const std::string& out) {
  Parsed parsed;
  TempDir scratch;
  const fs::path file = scratch.path() / "out.json";
  WriteFileBytes(file.string(), out);
  const CommandResult python = RunCommand(
      "/usr/bin/python3 -c '" + std::string(kReader) + "' '" +
      file.string() + "' 2>&1");
  if (!python.ok()) {
    parsed.error = python.output;
    return parsed;
  }
  const Lines lines = SplitLines(python.output);
  if (lines.empty()) return parsed;
  parsed.list = lines[0] == "list";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    if (f[0] == "doc" && f.size() == 7) {
      parsed.docs.push_back({f[1], f[2], f[3], f[4], std::stoi(f[5]), f[6],
                             {}, {}});
    } else if (f[0] == "step" && f.size() == 9 && !parsed.docs.empty()) {
      parsed.docs.back().steps.push_back({f[1], f[2], f[3], f[4],
                                          std::stoi(f[5]), f[6] == "True",
                                          f[7] == "True", f[8]});
    } else if (f[0] == "file" && f.size() == 8 && !parsed.docs.empty()) {
      parsed.docs.back().files.push_back(
          {f[1], f[2], f[3], std::stoi(f[4]), f[5], f[6], f[7]});
    } else {
      parsed.error = "unexpected line: " + lines[i];
      return parsed;
    }
  }
  parsed.ok = true;
  return parsed;
}

UtilityRun Json(const fs::path& cwd, std::vector<std::string> args,
                const std::string& input = "") {
  args.insert(args.begin(), "--json");
  return RunUtility({.cwd = cwd,
                     .args = args,
                     .input = input,
                     .limit = 30s,
                     .output = Output::kPipe});
}

// The one document of a run or check of one directory.
Document OnlyDocument(const UtilityRun& run) {
  const Parsed parsed = ReadJson(run.out);
  EXPECT_TRUE(parsed.ok) << parsed.error << run.out;
  EXPECT_FALSE(parsed.list);
  EXPECT_EQ(parsed.docs.size(), 1u);
  return parsed.docs.empty() ? Document{} : parsed.docs.front();
}

std::string ProgramVersion(const fs::path& cwd) {
  const Lines lines = SplitLines(RunUtility({.cwd = cwd, .args = {"-V"}}).out);
  return lines.empty() ? "" : lines[0].substr(lines[0].rfind(' ') + 1);
}

// The last-update date of a table's header, as ISO text.
std::string HeaderDate(const fs::path& table) {
  const Bytes bytes = ReadFileBytes(table.string());
  if (bytes.size() < 4) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + bytes[1],
                bytes[2], bytes[3]);
  return text;
}

// The step lines, then the file lines, the summary and the verdict, of a
// check with -v in cwd, as the text report gives them.
Lines VerboseCheck(const fs::path& cwd) {
  return SplitLines(
      RunUtility({.cwd = cwd, .args = {"-n", "-v"}, .limit = 30s}).out);
}

// The document's steps and files are the text report's lines, in order.
void ExpectSameLines(const Document& doc, const Lines& report,
                     bool with_files) {
  Lines lines;
  for (const Step& s : doc.steps) lines.push_back(s.text);
  for (const FileEntry& f : doc.files) {
    for (const std::string& line : datafiles::FileLines(f.path, f.reason)) {
      lines.push_back(line);
    }
  }
  ASSERT_GE(report.size(), lines.size());
  EXPECT_EQ(lines, Lines(report.begin(),
                         report.begin() +
                             static_cast<std::ptrdiff_t>(lines.size())));
  if (with_files) {
    // Then the summary and the verdict.
    ASSERT_EQ(report.size(), lines.size() + 2);
    EXPECT_EQ(report[lines.size()].rfind("Summary: ", 0), 0u);
    EXPECT_EQ(report.back().rfind("A run would ", 0), 0u) << report.back();
  }
}

TEST(JsonRunTest, RunDocumentAgreesWithTheScreenAndTheHeaders) {
  TempDir dir;
  const Lines predicted = VerboseCheck(dir.path());
  const UtilityRun run = Json(dir.path(), {"-y"});
  EXPECT_EQ(run.exit_code, platform::kExitSuccess);
  EXPECT_EQ(run.err, "");
  const Document doc = OnlyDocument(run);
  EXPECT_EQ(doc.keys, "version directory date mode status steps");
  EXPECT_EQ(doc.version, ProgramVersion(dir.path()));
  EXPECT_EQ(doc.directory, ".");
  EXPECT_EQ(doc.mode, "run");
  EXPECT_EQ(doc.status, 0);
  EXPECT_EQ(doc.date, HeaderDate(dir.path() / "QELSETUP.DBF"));
  EXPECT_EQ(doc.date, HeaderDate(dir.path() / "CHECKS.DBF"));
  ExpectSameLines(doc, predicted, /*with_files=*/false);
  ASSERT_FALSE(doc.steps.empty());
  for (const Step& s : doc.steps) {
    SCOPED_TRACE(s.text);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.path, s.file);
    if (s.step == "create_table" || s.step == "create_index") {
      EXPECT_TRUE(s.changed);
    }
  }
  EXPECT_EQ(doc.steps.front().phase, "create_tables");
  EXPECT_EQ(doc.steps.front().step, "create_table");
  EXPECT_EQ(doc.steps.back().phase, "maintenance");
  EXPECT_EQ(doc.steps.back().step, "close");

  // A second run changes nothing, and says so step by step.
  const Document again = OnlyDocument(Json(dir.path(), {"-y"}));
  EXPECT_EQ(again.status, 0);
  ASSERT_FALSE(again.steps.empty());
  for (const Step& s : again.steps) EXPECT_FALSE(s.changed) << s.text;
}

TEST(JsonRunTest, CheckDocumentAgreesWithTheReport) {
  TempDir dir;
  ASSERT_TRUE(FillByARun(dir.path()));
  AddLedgerRecords(dir.path());
  fs::remove(dir.path() / "BUDGET.NDX");
  fs::rename(dir.path() / "SUBACCTS.DBF", dir.path() / "subaccts.dbf");
  const Lines report = VerboseCheck(dir.path());
  const UtilityRun check = Json(dir.path(), {"-n"});
  EXPECT_EQ(check.exit_code, platform::kExitWouldChange);
  EXPECT_EQ(check.err, "");
  // -v adds nothing: the document always has the steps.
  EXPECT_EQ(Json(dir.path(), {"-n", "-v"}).out, check.out);
  const Document doc = OnlyDocument(check);
  EXPECT_EQ(doc.keys,
            "version directory date mode status incomplete steps files");
  EXPECT_EQ(doc.mode, "check");
  EXPECT_EQ(doc.status, platform::kExitWouldChange);
  ExpectSameLines(doc, report, /*with_files=*/true);
  ASSERT_EQ(doc.files.size(), 14u);
  for (const FileEntry& f : doc.files) {
    SCOPED_TRACE(f.file);
    EXPECT_EQ(f.path, f.file == "SUBACCTS.DBF" ? "subaccts.dbf" : f.file);
    EXPECT_EQ(f.code, 0);
    if (f.file == "LEDGER.DBF") {
      EXPECT_EQ(f.state, "would_change");
      EXPECT_EQ(f.records, "3");
      EXPECT_EQ(f.records_after, "2");
    } else if (f.file == "BUDGET.NDX") {
      EXPECT_EQ(f.state, "missing");
      EXPECT_EQ(f.records, "None");
    } else if (f.file == "LEGBYNUM.NDX") {
      EXPECT_EQ(f.state, "would_change");  // rebuilt after the pack
    } else {
      EXPECT_EQ(f.state, "unchanged");
    }
  }

  // A step names the file by its catalogue name and by its name on disk,
  // in a check as in the run.
  const Document run = OnlyDocument(Json(dir.path(), {"-y"}));
  for (const Document* d : {&doc, &run}) {
    SCOPED_TRACE(d->mode);
    int subaccount_steps = 0;
    for (const Step& s : d->steps) {
      if (s.file != "SUBACCTS.DBF") continue;
      ++subaccount_steps;
      EXPECT_EQ(s.path, "subaccts.dbf") << s.text;
    }
    EXPECT_EQ(subaccount_steps, 3);
  }
}

TEST(JsonRunTest, DamagedDirectoryShowsItsFailedSteps) {
  for (const std::string mode : {"-n", "-y"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    ASSERT_TRUE(FillByARun(dir.path()));
    WriteFileBytes(dir.Path("ACCOUNTS.DBF"), std::string(40, '\x7f'));
    const UtilityRun run = Json(dir.path(), {mode});
    EXPECT_EQ(run.exit_code, platform::kExitStepFailed);
    const Document doc = OnlyDocument(run);
    EXPECT_EQ(doc.status, platform::kExitStepFailed);
    int failed = 0;
    int first_failed_code = 0;
    for (const Step& s : doc.steps) {
      SCOPED_TRACE(s.text);
      const bool error_line = s.text.ends_with("ERROR");
      EXPECT_EQ(s.ok, !error_line);
      if (!s.ok) {
        ++failed;
        EXPECT_NE(s.code, 0);
        EXPECT_TRUE(s.file == "ACCOUNTS.DBF" || s.file == "ACCBYNUM.NDX");
        if (first_failed_code == 0 && s.file == "ACCOUNTS.DBF") {
          first_failed_code = s.code;
        }
      }
    }
    EXPECT_EQ(failed, 4);
    if (mode == "-n") {
      bool reported = false;
      for (const FileEntry& f : doc.files) {
        if (f.file != "ACCOUNTS.DBF") continue;
        reported = true;
        EXPECT_EQ(f.state, "damaged");
        EXPECT_EQ(f.code, first_failed_code);
        EXPECT_EQ(f.reason.rfind("a run reports an error: ", 0), 0u)
            << f.reason;
      }
      EXPECT_TRUE(reported);
    } else {
      // Standard error still names the failures.
      EXPECT_NE(run.err.find("acctsetup: .: failed: ACCOUNTS.DBF opening"),
                std::string::npos)
          << run.err;
    }
  }
}

TEST(JsonRunTest, SeveralDirectoriesGiveAListOfDocuments) {
  TempDir root;
  const fs::path base = root.path() / "d";
  fs::create_directories(base / "full");
  fs::create_directories(base / "empty");
  ASSERT_TRUE(FillByARun(base / "full"));
  struct Case {
    std::string mode;
    std::vector<int> statuses;
  };
  for (const Case& c : {Case{"-n", {0, 1, 2}}, Case{"-y", {0, 0, 2}}}) {
    SCOPED_TRACE(c.mode);
    const UtilityRun run =
        Json(root.path(), {c.mode, "-C", "d", "full", "empty", "missing"});
    EXPECT_EQ(run.exit_code, platform::kExitUnusable);
    EXPECT_NE(run.err.find("acctsetup: d/missing: "), std::string::npos)
        << run.err;
    const Parsed parsed = ReadJson(run.out);
    ASSERT_TRUE(parsed.ok) << parsed.error << run.out;
    EXPECT_TRUE(parsed.list);
    ASSERT_EQ(parsed.docs.size(), 3u);
    const std::vector<std::string> names = {"d/full", "d/empty",
                                            "d/missing"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(parsed.docs[i].directory, names[i]);
      EXPECT_EQ(parsed.docs[i].status, c.statuses[i]);
      EXPECT_EQ(parsed.docs[i].date.size(), 10u);
    }
    // The directory that cannot be entered has no steps.
    EXPECT_TRUE(parsed.docs[2].steps.empty());
    EXPECT_FALSE(parsed.docs[1].steps.empty());
  }
}

TEST(JsonRunTest, NamesThatAreNotUtf8StayJson) {
  TempDir root;
  const std::string name = "caf\xe9";
  const fs::path dir = root.path() / name;
  fs::create_directory(dir);
  WriteFileBytes((dir / "\xff\xfe.DBF").string(), "not a table");
  for (const std::string mode : {"-n", "-y", "-n"}) {
    SCOPED_TRACE(mode);
    const UtilityRun run = Json(root.path(), {mode, name});
    const Document doc = OnlyDocument(run);
    // The byte E9 read as Latin-1: U+00E9, UTF-8 C3 A9 as Python prints it.
    EXPECT_EQ(doc.directory, "caf\xc3\xa9");
    EXPECT_EQ(doc.status, run.exit_code);
    EXPECT_FALSE(doc.steps.empty());
  }
  EXPECT_TRUE(fs::exists(dir / "\xff\xfe.DBF"));
}

TEST(JsonRunTest, RunWithoutYesWaitsForTheKeyWithNothingShown) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    bool steps;
  };
  for (const Case& c : {Case{"AnyKey", "x", platform::kExitSuccess, true},
                        Case{"Esc", "\x1b", platform::kExitSuccess, false},
                        Case{"NoKey", "", platform::kExitNoKey, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const UtilityRun run = Json(dir.path(), {}, c.input);
    EXPECT_EQ(run.exit_code, c.status);
    // Nothing but the document: no introduction.
    const Document doc = OnlyDocument(run);
    EXPECT_EQ(doc.status, c.status);
    EXPECT_EQ(doc.steps.empty(), !c.steps);
    EXPECT_EQ(fs::exists(dir.path() / "LEDGER.DBF"), c.steps);
    if (c.status == platform::kExitNoKey) {
      EXPECT_NE(run.err.find(app::kNoKeyLine), std::string::npos) << run.err;
    }
  }
}

TEST(JsonRunTest, DocumentThatCannotBeWrittenGivesTheErrorsNumber) {
  for (const std::string mode : {"-n", "-y"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const UtilityRun run = RunUtility({.cwd = dir.path(),
                                       .args = {"--json", mode},
                                       .input = "",
                                       .limit = 30s,
                                       .output = Output::kFullDevice});
    EXPECT_EQ(run.exit_code, ENOSPC);
  }
}

TEST(JsonRunTest, OnATerminalOnlyStandardErrorAsksForTheKey) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir work;
  TmuxTerminal terminal(80, 25, work.path(), "xterm-256color", {"--json"});
  ASSERT_TRUE(TmuxTerminal::WaitUntil([&] {
    return terminal.TerminalFlag("-icanon") && terminal.TerminalFlag("-echo");
  })) << JoinLines(terminal.Screen());
  // No introduction, no clearing: the one line of standard error.
  Lines expected(25, "");
  expected[0] =
      "acctsetup: the screen output is redirected; press a key to go on, "
      "Esc to stop";
  EXPECT_EQ(terminal.Screen(), expected);
  EXPECT_FALSE(fs::exists(work.path() / "LEDGER.DBF"));
  terminal.SendKey("x");
  ASSERT_TRUE(terminal.WaitForExit()) << JoinLines(terminal.Screen());
  EXPECT_EQ(terminal.ExitCode(), platform::kExitSuccess);
  EXPECT_TRUE(fs::exists(work.path() / "LEDGER.DBF"));
  // The document ends the output, and the cursor was never hidden.
  Lines screen = terminal.Screen();
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  ASSERT_GE(screen.size(), 3u);
  EXPECT_EQ(screen[screen.size() - 3], "    }");
  EXPECT_EQ(screen[screen.size() - 2], "  ]");
  EXPECT_EQ(screen.back(), "}");
  EXPECT_TRUE(terminal.CursorVisible());
}

}  // namespace
}  // namespace testing_support
