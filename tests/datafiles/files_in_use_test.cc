// The maintenance of one table whose files another program has open, on
// the memory Env: before the row, or from a moment during the index
// rebuild (its first read of the old index's header). The file in use is left as it was (what the other program wrote
// stays), its lines say ERROR and one note names it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datafiles/catalogue.h"
#include "datafiles/compact.h"
#include "datafiles/setup_context.h"
#include "tables/index.h"
#include "tables/memory_env.h"
#include "testing/dbf_builder.h"
#include "testing/expected_screens.h"
#include "testing/fake_host.h"
#include "testing/populated_directory.h"

namespace datafiles {
namespace {

using testing_support::Bytes;

// A file that runs `on_read` before each read, and passes everything,
// leases too, to the file it wraps.
class WatchedFile final : public tables::FileWrapper {
 public:
  WatchedFile(std::unique_ptr<tables::File> base, std::function<void()> on_read)
      : tables::FileWrapper(std::move(base)), on_read_(std::move(on_read)) {}
  tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* bytes_read) override {
    on_read_();
    return FileWrapper::ReadAt(offset, dst, bytes_read);
  }

 private:
  std::function<void()> on_read_;
};

// The memory Env, its opens of some names watched: on_read hears the name
// of the file read.
class WatchingEnv final : public tables::EnvWrapper {
 public:
  WatchingEnv(tables::MemoryEnv* memory, std::vector<std::string> names,
              std::function<void(std::string_view)> on_read)
      : EnvWrapper(memory),
        names_(std::move(names)),
        on_read_(std::move(on_read)) {}
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    return Watched(name, EnvWrapper::OpenFile(name, file), file);
  }
  tables::ResultCode OpenFileForReading(
      std::string_view name, std::unique_ptr<tables::File>* file) override {
    return Watched(name, EnvWrapper::OpenFileForReading(name, file), file);
  }

 private:
  tables::ResultCode Watched(std::string_view name, tables::ResultCode rc,
                             std::unique_ptr<tables::File>* file) {
    for (const std::string& watched : names_) {
      if (rc != tables::kOk || name != watched) continue;
      *file = std::make_unique<WatchedFile>(
          std::move(*file), [this, watched] { on_read_(watched); });
    }
    return rc;
  }

  std::vector<std::string> names_;
  std::function<void(std::string_view)> on_read_;
};

// A fake screen over the memory files that tells when a step's message is
// written.
class MemoryHost final : public testing_support::FakeHost {
 public:
  MemoryHost(tables::Env* env, std::function<void(std::string_view)> on_text)
      : FakeHost(80, 60), env_(env), on_text_(std::move(on_text)) {}
  tables::Env* FileEnv() override { return env_; }
  int Write(std::string_view text) override {
    on_text_(text);
    return FakeHost::Write(text);
  }

 private:
  tables::Env* env_;
  std::function<void(std::string_view)> on_text_;
};

const MaintenanceRow& LedgerRow() {
  for (const MaintenanceRow& row : MaintenanceList) {
    if (row.table_file == kLedgerFile) return row;
  }
  return MaintenanceList[0];
}

std::string InUse(std::string_view file) {
  return "acctsetup: " + std::string(file) +
         " is in use by another program; close it and run acctsetup again";
}

enum class Meddle {
  kTableOpenBefore,        // the other program has the ledger open
  kIndexOpenBefore,        // ... its index
  kTableOpenedInRebuild,   // opens the ledger as the index rebuild begins
                           // and writes a record count of its own
};

struct InUseCase {
  std::string name;
  Meddle meddle;
  testing_support::Lines outcomes;
  std::string_view named;  // the file the note names
};

class FileInUseRowTest : public ::testing::TestWithParam<InUseCase> {};

TEST_P(FileInUseRowTest, IsLeftAsItWasAndNamedOnce) {
  const InUseCase& c = GetParam();
  tables::MemoryEnv memory;
  // 2,000 ledger records, one in four marked deleted: many reads per build.
  testing_support::DbfBuilder ledger(
      testing_support::CatalogueFieldsOf(kLedgerFile));
  for (int i = 0; i < 2000; ++i) {
    ledger.Add(i % 4 == 1 ? '*' : ' ',
               {std::to_string(100000 + (i * 37) % 900), "R"});
  }
  memory.SetFile(kLedgerFile, ledger.FileBytes());
  {
    tables::TableHandle table;
    ASSERT_EQ(tables::OpenTable(kLedgerFile, 0, &table, &memory), tables::kOk);
    std::vector<std::uint8_t> work(datafiles::kExpressionSlots *
                                   tables::kExpressionSlotBytes);
    for (const IndexSpec& index : kIndexesInCreationOrder) {
      if (index.table_file != kLedgerFile) continue;
      ASSERT_EQ(tables::CreateIndex(table, index.index_file,
                                    index.key_expression, work,
                                    datafiles::kExpressionSlots, false),
                tables::kOk);
    }
    ASSERT_EQ(tables::CloseTable(&table), tables::kOk);
  }
  const MaintenanceRow& row = LedgerRow();

  const Bytes original = *memory.GetFile(kLedgerFile);
  // The ledger as the other program leaves it: with its own record count
  // when it writes one.
  Bytes expected_table = original;
  bool rebuilding = false;
  bool meddled = false;
  int table_reads_after = 0;
  auto meddle_during_rebuild = [&](std::string_view name) {
    if (c.meddle != Meddle::kTableOpenedInRebuild || !rebuilding) return;
    if (meddled) {
      if (name == kLedgerFile) ++table_reads_after;
      return;
    }
    if (name != row.index_file) return;
    meddled = true;
    memory.SetOpenElsewhere(kLedgerFile, true);
    std::unique_ptr<tables::File> other;
    ASSERT_EQ(memory.OpenFile(kLedgerFile, &other), tables::kOk);
    Bytes header = *memory.GetFile(kLedgerFile);
    header.resize(8);
    header[4] = 0x77;
    ASSERT_EQ(other->WriteAt(0, header), tables::kOk);
    expected_table = *memory.GetFile(kLedgerFile);
  };
  WatchingEnv env(&memory,
                  {std::string(kLedgerFile), std::string(row.index_file)},
                  meddle_during_rebuild);
  MemoryHost host(&env, [&rebuilding](std::string_view text) {
    if (text.starts_with(kIndexingPrefix)) rebuilding = true;
  });
  if (c.meddle == Meddle::kTableOpenBefore) {
    memory.SetOpenElsewhere(kLedgerFile, true);
  }
  if (c.meddle == Meddle::kIndexOpenBefore) {
    memory.SetOpenElsewhere(row.index_file, true);
  }
  const std::optional<Bytes> index_before = memory.GetFile(row.index_file);

  auto context = std::make_unique<datafiles::SetupContext>();
  datafiles::InitSetupContext(*context, host, host.FileEnv());
  MaintainTable(*context, host, host.FileEnv(), row);

  testing_support::Lines lines;
  for (const auto& table : testing_support::MaintainedTables()) {
    if (table.table == kLedgerFile) {
      lines = testing_support::MaintenanceLines(table, c.outcomes);
    }
  }
  const testing_support::Lines screen = host.ScreenText();
  ASSERT_GE(screen.size(), 4u);
  EXPECT_EQ(testing_support::Lines(screen.end() - 4, screen.end()), lines);
  EXPECT_EQ(host.notes(), std::vector<std::string>{InUse(c.named)});
  EXPECT_EQ(memory.GetFile(row.index_file), index_before);
  if (c.meddle == Meddle::kIndexOpenBefore) {
    // The ledger itself was free: packed.
    tables::TableHandle table;
    ASSERT_EQ(tables::OpenTable(kLedgerFile, 0, &table, &memory), tables::kOk);
    EXPECT_EQ(table->RecordCount(), 1500u);
  } else {
    // As the other program left it; the run's close wrote nothing after.
    EXPECT_EQ(memory.GetFile(kLedgerFile), expected_table);
  }
  if (c.meddle == Meddle::kTableOpenedInRebuild) {
    EXPECT_TRUE(meddled);
    // The rebuild took its keys from the pack: nothing of the table is read
    // after the opening.
    EXPECT_EQ(table_reads_after, 0);
    EXPECT_NE(expected_table, original);  // packed before it
  }
  EXPECT_EQ(memory.FileNames(),
            (std::vector<std::string>{std::string(kLedgerFile),
                                      std::string(row.index_file)}));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FileInUseRowTest,
    ::testing::Values(
        InUseCase{"TableOpenBefore", Meddle::kTableOpenBefore,
                  {"OK", "ERROR", "ERROR", "OK"}, kLedgerFile},
        InUseCase{"IndexOpenBefore", Meddle::kIndexOpenBefore,
                  {"OK", "OK", "ERROR", "OK"}, kLedgerIndex},
        InUseCase{"TableOpenedInRebuild", Meddle::kTableOpenedInRebuild,
                  {"OK", "OK", "ERROR", "OK"}, kLedgerFile}),
    [](const ::testing::TestParamInfo<InUseCase>& in_use) {
      return in_use.param.name;
    });

}  // namespace
}  // namespace datafiles
