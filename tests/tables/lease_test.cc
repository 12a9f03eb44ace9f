// Write leases on the memory Env: when a lease is refused and when it
// breaks; a new file put in place only while no other program waits for
// the old one (exchanged back when one began to wait during the exchange);
// packs and index builds that leave a file in use exactly as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tables/file_replace.h"
#include "tables/index.h"
#include "tables/lease_watch.h"
#include "tables/memory_env.h"
#include "tables/table.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"

namespace {

using tables::File;
using tables::kFileInUse;
using tables::kOk;
using tables::MemoryEnv;
using testing_support::Bytes;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::unique_ptr<File> Open(MemoryEnv& env, const std::string& name) {
  std::unique_ptr<File> file;
  EXPECT_EQ(env.OpenFile(name, &file), kOk) << name;
  return file;
}

TEST(MemoryLeaseTest, GrantedOnlyToTheOneOpenOfAFile) {
  struct Case {
    std::string name;
    std::function<void(MemoryEnv&, std::vector<std::unique_ptr<File>>&)> setup;
    bool granted;
    bool in_use;  // refused as in use, rather than not available
  };
  const std::vector<Case> cases = {
      {"alone", [](MemoryEnv&, auto&) {}, true, false},
      {"another File of this Env",
       [](MemoryEnv& env, auto& held) { held.push_back(Open(env, "T")); },
       false, true},
      {"another program",
       [](MemoryEnv& env, auto&) { env.SetOpenElsewhere("T", true); }, false,
       true},
      {"another program that closed it again",
       [](MemoryEnv& env, auto&) {
         env.SetOpenElsewhere("T", true);
         env.SetOpenElsewhere("T", false);
       },
       true, false},
      {"another File, closed",
       [](MemoryEnv& env, auto&) { Open(env, "T")->Close(); }, true, false},
      {"no leases here",
       [](MemoryEnv& env, auto&) { env.SetLeasesAvailable(false); }, false,
       false},
  };
  for (const Case& c : cases) {
    MemoryEnv env;
    env.SetFile("T", BytesOf("table"));
    std::vector<std::unique_ptr<File>> held;
    c.setup(env, held);
    std::unique_ptr<File> file = Open(env, "T");
    const tables::ResultCode rc = file->TakeWriteLease();
    EXPECT_EQ(rc == kOk, c.granted) << c.name << ": " << rc;
    EXPECT_EQ(rc == kFileInUse, c.in_use) << c.name << ": " << rc;
    EXPECT_FALSE(file->LeaseBroken()) << c.name;
  }
}

TEST(MemoryLeaseTest, AnyOtherOpenBreaksALeaseUntilItIsGivenUp) {
  const std::vector<std::pair<std::string, std::function<void(MemoryEnv&)>>>
      openers = {
          {"this Env's OpenFile",
           [](MemoryEnv& env) { Open(env, "T"); }},
          {"this Env's CreateFile",
           [](MemoryEnv& env) {
             std::unique_ptr<File> f;
             env.CreateFile("T", &f);
           }},
          {"another program",
           [](MemoryEnv& env) { env.SetOpenElsewhere("T", true); }},
      };
  for (const auto& [name, open] : openers) {
    MemoryEnv env;
    env.SetFile("T", BytesOf("table"));
    env.SetFile("U", BytesOf("other"));
    std::unique_ptr<File> file = Open(env, "T");
    ASSERT_EQ(file->TakeWriteLease(), kOk);
    env.SetOpenElsewhere("U", true);  // another file's opens do not count
    EXPECT_FALSE(file->LeaseBroken()) << name;
    open(env);
    EXPECT_TRUE(file->LeaseBroken()) << name;
    file->ReleaseLease();
    EXPECT_FALSE(file->LeaseBroken()) << name;
  }
}

// An Env whose exchange of names lets another program begin to open the
// second name just before it: the open then waits for the old file.
class OpenDuringExchange : public tables::EnvWrapper {
 public:
  explicit OpenDuringExchange(MemoryEnv* env) : EnvWrapper(env), env_(env) {}
  tables::ResultCode ExchangeFiles(std::string_view a,
                                   std::string_view b) override {
    if (exchanges_++ == 0) env_->SetOpenElsewhere(b, true);
    return EnvWrapper::ExchangeFiles(a, b);
  }
  int exchanges_ = 0;

 private:
  MemoryEnv* env_;
};

TEST(PutInPlaceTest, TheNewFileTakesTheNameOnlyWhileNoOpenWaits) {
  enum class Break { kNone, kBefore, kDuringExchange };
  struct Case {
    std::string name;
    bool exchange;
    Break when;
    tables::ResultCode result;
    std::string under_name;  // the bytes the name holds afterwards
    bool new_left;           // the new file still under its own name
  };
  const std::vector<Case> cases = {
      {"exchanged", true, Break::kNone, kOk, "new", false},
      {"renamed where there is no exchange", false, Break::kNone, kOk, "new",
       false},
      {"an open waits before", true, Break::kBefore, kFileInUse, "old", true},
      {"an open waits before a rename", false, Break::kBefore, kFileInUse,
       "old", true},
      {"an open begins during the exchange: exchanged back", true,
       Break::kDuringExchange, kFileInUse, "old", true},
  };
  for (const Case& c : cases) {
    MemoryEnv memory;
    memory.SetExchangeSupported(c.exchange);
    OpenDuringExchange env(&memory);
    memory.SetFile("T", BytesOf("old"));
    memory.SetFile("T.new", BytesOf("new"));
    std::unique_ptr<File> old = Open(memory, "T");
    ASSERT_EQ(old->TakeWriteLease(), kOk);
    tables::LeaseWatch watch;
    watch.Add(old.get());
    if (c.when == Break::kBefore) memory.SetOpenElsewhere("T", true);
    if (c.when != Break::kDuringExchange) env.exchanges_ = 1;

    EXPECT_EQ(tables::PutInPlaceUnlessBroken(&env, "T.new", "T", watch),
              c.result)
        << c.name;
    EXPECT_EQ(memory.GetFile("T"), BytesOf(c.under_name)) << c.name;
    EXPECT_EQ(memory.GetFile("T.new").has_value(), c.new_left) << c.name;
    if (c.new_left) {
      EXPECT_EQ(memory.GetFile("T.new"), BytesOf("new")) << c.name;
    }
    // The old file, as the waiting open finds it, is untouched either way.
    std::vector<std::uint8_t> seen(3);
    std::size_t got = 0;
    ASSERT_EQ(old->ReadAt(0, seen, &got), kOk);
    EXPECT_EQ(seen, BytesOf("old")) << c.name;
  }
}

TEST(PutInPlaceTest, AReplacementWatchingABrokenLeaseLeavesNoTemporaryFile) {
  for (bool broken : {false, true}) {
    MemoryEnv env;
    env.SetFile("T", BytesOf("old"));
    std::unique_ptr<File> old = Open(env, "T");
    ASSERT_EQ(old->TakeWriteLease(), kOk);
    tables::LeaseWatch watch;
    watch.Add(old.get());

    std::unique_ptr<tables::FileReplacement> replacement;
    tables::FileReplacement::Outcome outcome;
    ASSERT_EQ(tables::FileReplacement::Begin(&env, "T", &replacement, &outcome),
              kOk);
    ASSERT_EQ(outcome, tables::FileReplacement::Outcome::kReplace);
    replacement->WatchLeases(&watch);
    ASSERT_EQ(replacement->file()->WriteAt(0, BytesOf("new")), kOk);
    if (broken) env.SetOpenElsewhere("T", true);
    std::unique_ptr<File> kept;
    EXPECT_EQ(replacement->Commit(&kept), broken ? kFileInUse : kOk);
    EXPECT_EQ(env.FileNames(), std::vector<std::string>{"T"}) << broken;
    EXPECT_EQ(env.GetFile("T"), BytesOf(broken ? "old" : "new"));
    if (!broken) {
      // The new file is the step's until its caller lets it go: an open of
      // the name now waits for it.
      ASSERT_NE(kept, nullptr);
      EXPECT_FALSE(kept->LeaseBroken());
      Open(env, "T");
      EXPECT_TRUE(kept->LeaseBroken());
    }
  }
}

// A table of one C field, `records` records, every fourth marked deleted.
Bytes TableBytes(int records) {
  testing_support::DbfBuilder table({{"NAME", 'C', 30}});
  for (int i = 0; i < records; ++i) {
    table.Add(i % 4 == 1 ? '*' : ' ', {"record " + std::to_string(i)});
  }
  return table.FileBytes();
}

// Runs `action` at the nth report.
class ActAtReport : public tables::Progress {
 public:
  ActAtReport(int nth, std::function<void()> action)
      : nth_(nth), action_(std::move(action)) {}
  void Report(std::uint64_t, std::uint64_t) override {
    if (++reports_ == nth_) action_();
  }
  int reports_ = 0;

 private:
  int nth_;
  std::function<void()> action_;
};

// Large enough for several blocks of the pack's copy.
constexpr int kRecords = 200000;

TEST(LeasedPackTest, ATableInUseIsNeitherPackedNorWritten) {
  MemoryEnv env;
  const Bytes before = TableBytes(kRecords);
  env.SetFile("T.DBF", before);
  env.SetOpenElsewhere("T.DBF", true);
  tables::TableHandle table;
  ASSERT_EQ(tables::OpenTable("T.DBF", 0, &table, &env), kOk);
  EXPECT_EQ(tables::LeaseTable(table), kFileInUse);
  EXPECT_TRUE(tables::TableInUse(table));
  EXPECT_EQ(tables::PackTable(table), kFileInUse);
  EXPECT_EQ(tables::FlushTable(table), kFileInUse);
  EXPECT_EQ(env.GetFile("T.DBF"), before);
  // The other program appends meanwhile; the close keeps its count.
  Bytes appended = before;
  appended[4] = 0xFF;
  env.SetOpenElsewhere("T.DBF", false);
  ASSERT_EQ(Open(env, "T.DBF")->WriteAt(0, std::span(appended).first(8)), kOk);
  EXPECT_EQ(tables::CloseTable(&table), kOk);
  EXPECT_EQ(env.GetFile("T.DBF"), appended);
  EXPECT_EQ(env.FileNames(), std::vector<std::string>{"T.DBF"});
}

TEST(LeasedPackTest, AnOpenDuringTheCopyAbandonsThePackAndLetsTheOpenerIn) {
  MemoryEnv env;
  const Bytes before = TableBytes(kRecords);
  {
    // An undisturbed pack reads the table in more than two blocks.
    MemoryEnv other;
    other.SetFile("T.DBF", before);
    tables::TableHandle copy;
    ASSERT_EQ(tables::OpenTable("T.DBF", 0, &copy, &other), kOk);
    ActAtReport count(0, [] {});
    ASSERT_EQ(tables::PackTable(copy, nullptr, &count), kOk);
    ASSERT_GT(count.reports_, 3);
  }
  env.SetFile("T.DBF", before);
  tables::TableHandle table;
  ASSERT_EQ(tables::OpenTable("T.DBF", 0, &table, &env), kOk);
  ASSERT_EQ(tables::LeaseTable(table), kOk);
  ASSERT_FALSE(tables::TableInUse(table));
  ActAtReport open_at_second_block(
      2, [&env] { env.SetOpenElsewhere("T.DBF", true); });
  EXPECT_EQ(tables::PackTable(table, nullptr, &open_at_second_block),
            kFileInUse);
  // The copy stopped at the break, well before the end of the table: the
  // progress is told before each block, and the block after the opener
  // came is the last one read.
  EXPECT_EQ(open_at_second_block.reports_, 3);
  EXPECT_TRUE(tables::TableInUse(table));
  EXPECT_EQ(env.GetFile("T.DBF"), before);
  EXPECT_EQ(env.FileNames(), std::vector<std::string>{"T.DBF"});
  EXPECT_EQ(tables::CloseTable(&table), kOk);
  EXPECT_EQ(env.GetFile("T.DBF"), before);
}

TEST(LeasedPackTest, WithoutLeasesOrWithoutAnOpenerThePackIsDone) {
  for (bool leases : {true, false}) {
    MemoryEnv env;
    env.SetLeasesAvailable(leases);
    env.SetFile("T.DBF", TableBytes(kRecords));
    if (!leases) env.SetOpenElsewhere("T.DBF", true);  // and no one can tell
    tables::TableHandle table;
    ASSERT_EQ(tables::OpenTable("T.DBF", 0, &table, &env), kOk);
    EXPECT_EQ(tables::LeaseTable(table), kOk) << leases;
    EXPECT_EQ(tables::PackTable(table), kOk) << leases;
    EXPECT_EQ(table->RecordCount(), kRecords - kRecords / 4) << leases;
    EXPECT_EQ(tables::FlushTable(table), kOk) << leases;
    EXPECT_EQ(tables::CloseTable(&table), kOk) << leases;
    EXPECT_EQ(env.FileNames(), std::vector<std::string>{"T.DBF"});
  }
}

struct IndexCase {
  std::string name;
  std::function<void(MemoryEnv&, tables::Progress**, ActAtReport*)> meddle;
  bool table_in_use;  // the table counts as in use afterwards
};

TEST(LeasedIndexTest, ABuildWhoseFilesAreInUseLeavesTheOldIndex) {
  const std::vector<IndexCase> cases = {
      {"the index is open elsewhere",
       [](MemoryEnv& env, tables::Progress**, ActAtReport*) {
         env.SetOpenElsewhere("T.NDX", true);
       },
       false},
      {"the table is opened during the build",
       [](MemoryEnv&, tables::Progress** progress, ActAtReport* act) {
         *progress = act;
       },
       true},
  };
  for (const IndexCase& c : cases) {
    MemoryEnv env;
    env.SetFile("T.DBF", TableBytes(20000));
    tables::TableHandle table;
    ASSERT_EQ(tables::OpenTable("T.DBF", 0, &table, &env), kOk);
    std::vector<std::uint8_t> work(50 * tables::kExpressionSlotBytes);
    ASSERT_EQ(tables::CreateIndex(table, "T.NDX", "NAME", work, 50, false),
              kOk);
    const std::optional<Bytes> old_index = env.GetFile("T.NDX");
    ASSERT_EQ(tables::LeaseTable(table), kOk);

    ActAtReport open_table(2, [&env] { env.SetOpenElsewhere("T.DBF", true); });
    tables::IndexBuildOptions options;
    options.lease = true;
    options.read_bytes = 4096;  // many reads, many reports
    c.meddle(env, &options.progress, &open_table);
    EXPECT_EQ(tables::Reindex(table, "T.NDX", work, 50, options), kFileInUse)
        << c.name;
    EXPECT_EQ(tables::TableInUse(table), c.table_in_use) << c.name;
    // An opened table stops the build at the next read (of 5,000 or so).
    if (c.table_in_use) {
      EXPECT_EQ(open_table.reports_, 2) << c.name;
    }
    EXPECT_EQ(env.GetFile("T.NDX"), old_index) << c.name;
    EXPECT_EQ(env.FileNames(), (std::vector<std::string>{"T.DBF", "T.NDX"}))
        << c.name;
    EXPECT_EQ(tables::CloseTable(&table), kOk);
  }
}

}  // namespace
