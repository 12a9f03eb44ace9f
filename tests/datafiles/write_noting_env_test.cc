// What counts as a change of a catalogue file, and what does not.

#include "datafiles/write_noting_env.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tables/file_replace.h"
#include "tables/memory_env.h"

namespace datafiles {
namespace {

// The length matters as well as the values: the TableCut case cuts a file of these three bytes to
// one, so that the cut really shortens it.
constexpr std::array<std::uint8_t, 3> kBytes = {1, 2, 3};

// Makes name in env with three bytes, not through the noting Env.
void Put(tables::Env& env, const std::string& name) {
  // The ASSERT macros return from the function they stand in, which must therefore return void;
  // this holds for the helpers and the lambdas below too.
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(env.CreateFile(name, &file), tables::kOk);
  ASSERT_EQ(file->WriteAt(0, kBytes), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
}

struct Case {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters and
  // digits.
  const char* name;
  std::function<void(tables::Env&)> act;
  // The exact count expected, so noting one operation twice fails a case just as missing it does.
  std::uint64_t changes;
};

class WriteNotingEnvTest : public ::testing::TestWithParam<Case> {};

TEST_P(WriteNotingEnvTest, CountsWritesOfCatalogueFilesOnly) {
  // Built anew for each case, so a removal or rename in one cannot affect another.
  tables::MemoryEnv base;
  Put(base, "LEDGER.DBF");
  Put(base, tables::TemporaryNameFor("LEDGER.DBF"));
  Put(base, "NOTES.TXT");
  // Declared before env, which is given its address, and so destroyed after it.
  std::uint64_t changes = 0;
  WriteNotingEnv env(&base, &changes);
  GetParam().act(env);
  EXPECT_EQ(changes, GetParam().changes);
}

// Writes once over an existing file. As ReadOnly shows that opening and closing count nothing, the
// 1 expected for a table comes from WriteAt.
void WriteTo(tables::Env& env, const std::string& name) {
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(env.OpenFile(name, &file), tables::kOk);
  ASSERT_EQ(file->WriteAt(0, kBytes), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
}

void ReadOnly(tables::Env& env, const std::string& name) {
  std::unique_ptr<tables::File> file;
  ASSERT_EQ(env.OpenFile(name, &file), tables::kOk);
  std::array<std::uint8_t, 3> got{};
  std::size_t n = 0;
  ASSERT_EQ(file->ReadAt(0, got, &n), tables::kOk);
  ASSERT_EQ(file->Close(), tables::kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WriteNotingEnvTest,
    ::testing::Values(
        Case{"WriteToTable", [](tables::Env& e) { WriteTo(e, "LEDGER.DBF"); },
             1},
        Case{"TableCreatedInLowerCase",
             [](tables::Env& e) {
               // Nothing is written, so the 1 is the creation itself, under a name in lower case.
               std::unique_ptr<tables::File> file;
               ASSERT_EQ(e.CreateFile("budget.dbf", &file), tables::kOk);
               ASSERT_EQ(file->Close(), tables::kOk);
             },
             1},
        Case{"OpenAndReadOnly",
             [](tables::Env& e) { ReadOnly(e, "LEDGER.DBF"); }, 0},
        Case{"WriteToTemporaryFile",
             [](tables::Env& e) {
               WriteTo(e, tables::TemporaryNameFor("LEDGER.DBF"));
             },
             0},
        Case{"WriteToOtherFile",
             [](tables::Env& e) { WriteTo(e, "NOTES.TXT"); }, 0},
        Case{"TemporaryRenamedOntoTable",
             [](tables::Env& e) {
               // Writes to the temporary name count nothing, so the rename is where a table
               // replaced this way gets noted.
               ASSERT_EQ(e.RenameFile(tables::TemporaryNameFor("LEDGER.DBF"),
                                      "LEDGER.DBF"),
                         tables::kOk);
             },
             1},
        Case{"TemporaryRemoved",
             [](tables::Env& e) {
               ASSERT_EQ(e.RemoveFile(tables::TemporaryNameFor("LEDGER.DBF")),
                         tables::kOk);
             },
             0},
        Case{"TableRemoved",
             [](tables::Env& e) {
               ASSERT_EQ(e.RemoveFile("LEDGER.DBF"), tables::kOk);
             },
             1},
        Case{"FailedRemoval",
             [](tables::Env& e) {
               // The fixture never makes BUDGET.DBF, so the removal fails and must leave the count
               // at 0.
               EXPECT_NE(e.RemoveFile("BUDGET.DBF"), tables::kOk);
             },
             0},
        Case{"IndexCreatedAndWritten",
             [](tables::Env& e) {
               // One for the creation and one for the write: 1 + 1 = 2.
               std::unique_ptr<tables::File> file;
               ASSERT_EQ(e.CreateFile("BUDGET.NDX", &file), tables::kOk);
               ASSERT_EQ(file->WriteAt(0, kBytes), tables::kOk);
               ASSERT_EQ(file->Close(), tables::kOk);
             },
             2},
        Case{"TableCut",
             [](tables::Env& e) {
               std::unique_ptr<tables::File> file;
               ASSERT_EQ(e.OpenFile("LEDGER.DBF", &file), tables::kOk);
               ASSERT_EQ(file->Truncate(1), tables::kOk);
               ASSERT_EQ(file->Close(), tables::kOk);
             },
             1}),
    [](const ::testing::TestParamInfo<Case>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace datafiles
