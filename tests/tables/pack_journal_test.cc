// Packs in place under a journal: in batches of any size they leave the
// bytes a pack into a new file leaves, and a stop after any of their writes,
// flushes and cuts (a kill: every write done so far stays; a power cut:
// only what was flushed, with any of the writes since in any combination,
// the last of them maybe torn) is finished by the next opening, after which
// a pack leaves those same bytes.

#include "tables/pack_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tables/coding.h"
#include "tables/memory_env.h"
#include "tables/table.h"
#include "testing/case_name.h"
#include "testing/dbf_builder.h"
#include "testing/files.h"
#include "testing/table_test_util.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tables::kOk;

constexpr char kName[] = "T.DBF";

// A table of one C field (record length R) with these flags, `count` in
// the header (the flags' number unless more), and `tail` bytes after the
// records; the other bytes are drawn from `seed`.
Bytes MakeTable(int record_length, const std::string& flags,
                std::uint32_t count, const Bytes& tail, unsigned seed) {
  if (count < flags.size()) count = static_cast<std::uint32_t>(flags.size());
  Bytes b = testing_support::DbfBuilder({{"F0", 'C', record_length - 1}})
                .HeaderBytes(count);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (char f : flags) {
    b.push_back(static_cast<std::uint8_t>(f));
    for (int j = 1; j < record_length; ++j) {
      b.push_back(static_cast<std::uint8_t>(byte(rng)));
    }
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The plan PackTable makes for these bytes; false when nothing changes.
bool PlanFor(const Bytes& file, tables::InPlacePackPlan* plan) {
  const tables::format::TableHeader header = testing_support::HeaderOf(file);
  plan->count = header.record_count;
  plan->header_length = header.header_length;
  plan->record_length = header.record_length;
  plan->file_size = file.size();
  const std::uint64_t whole =
      (file.size() - plan->header_length) / plan->record_length;
  plan->records = std::min<std::uint64_t>(plan->count, whole);
  plan->short_file = whole < plan->count;
  for (std::uint64_t n = 1; n <= plan->records; ++n) {
    if (file[plan->header_length + (n - 1) * plan->record_length] == '*') {
      plan->first = n;
      break;
    }
  }
  if (plan->first == 0) return false;
  if (plan->short_file) {
    const auto at = static_cast<std::ptrdiff_t>(
        plan->header_length + (plan->records - 1) * plan->record_length);
    plan->fill.assign(file.begin() + at,
                      file.begin() + at +
                          static_cast<std::ptrdiff_t>(plan->record_length));
  }
  return true;
}

// Opens the bytes as a table (which finishes a journal they end with),
// packs it (through a new file) when asked, and closes it; the bytes
// afterwards.
Bytes OpenPackClose(const Bytes& file, bool pack = true) {
  tables::MemoryEnv env;
  env.SetFile(kName, file);
  tables::TableHandle handle;
  EXPECT_EQ(tables::OpenTable(kName, 0, &handle, &env), kOk);
  if (handle == nullptr) return {};
  if (pack) {
    EXPECT_EQ(tables::PackTable(handle), kOk);
  }
  EXPECT_EQ(tables::CloseTable(&handle), kOk);
  return *env.GetFile(kName);
}

// A file whose writes, flushes and cuts after the first `limit` of them
// fail, as if the process had died there. It keeps what a kill leaves (all
// writes so far) and what was flushed, with the changes made since.
class StoppingFile final : public tables::File {
 public:
  struct Change {
    bool cut = false;        // a Truncate, else a write
    std::uint64_t offset = 0;  // the write's offset or the cut's size
    Bytes bytes;
  };

  // How many writes, flushes and cuts may still be done, shared by the
  // files of one stop.
  struct Budget {
    long limit = 0;
    long operations = 0;
    bool stopped = false;

    bool Stops() {
      if (stopped || operations == limit) {
        stopped = true;
        return true;
      }
      ++operations;
      return false;
    }
  };

  StoppingFile(Bytes bytes, long limit)
      : current_(bytes), flushed_(std::move(bytes)), own_{limit, 0, false},
        budget_(&own_) {}
  StoppingFile(Bytes bytes, Budget* budget)
      : current_(bytes), flushed_(std::move(bytes)), budget_(budget) {}

  // Writes past `size` fail with EFBIG, as under a file-size limit.
  void LimitSize(std::uint64_t size) { size_limit_ = size; }

  tables::ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                            std::size_t* bytes_read) override {
    *bytes_read = 0;
    if (stopped()) return tables::ResultFromErrno(EIO);
    if (offset >= current_.size()) return kOk;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(dst.size(), current_.size() - offset));
    std::memcpy(dst.data(), current_.data() + offset, n);
    *bytes_read = n;
    return kOk;
  }
  tables::ResultCode WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> src) override {
    if (Stops()) return tables::ResultFromErrno(EIO);
    if (offset + src.size() > size_limit_) {
      return tables::ResultFromErrno(EFBIG);
    }
    Change c{false, offset, Bytes(src.begin(), src.end())};
    Apply(c, &current_);
    changes_.push_back(std::move(c));
    return kOk;
  }
  tables::ResultCode Truncate(std::uint64_t size) override {
    if (Stops()) return tables::ResultFromErrno(EIO);
    Change c{true, size, {}};
    Apply(c, &current_);
    changes_.push_back(std::move(c));
    return kOk;
  }
  tables::ResultCode Sync() override {
    if (Stops()) return tables::ResultFromErrno(EIO);
    flushed_ = current_;
    changes_.clear();
    return kOk;
  }
  tables::ResultCode Size(std::uint64_t* size) override {
    *size = current_.size();
    return stopped() ? tables::ResultFromErrno(EIO) : kOk;
  }
  tables::ResultCode Close() override { return kOk; }
  tables::ResultCode SetAccess(std::uint32_t, std::uint32_t,
                               std::uint32_t) override {
    return kOk;
  }

  static void Apply(const Change& c, Bytes* bytes) {
    if (c.cut) {
      bytes->resize(static_cast<std::size_t>(c.offset));
      return;
    }
    const std::size_t end = static_cast<std::size_t>(c.offset) + c.bytes.size();
    if (bytes->size() < end) bytes->resize(end);
    std::copy(c.bytes.begin(), c.bytes.end(),
              bytes->begin() + static_cast<std::ptrdiff_t>(c.offset));
  }

  bool stopped() const { return budget_->stopped; }
  const Bytes& current() const { return current_; }

  // What a power cut can leave: the flushed bytes with any combination of
  // the changes since, in order, the last one chosen maybe torn (half its
  // bytes). Beyond 8 changes only the first i of them.
  std::vector<Bytes> PowerCutStates() const {
    std::vector<Bytes> states;
    const std::size_t n = changes_.size();
    std::vector<std::vector<std::size_t>> choices;
    if (n <= 8) {
      for (unsigned mask = 0; mask < (1u << n); ++mask) {
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < n; ++i) {
          if (mask & (1u << i)) chosen.push_back(i);
        }
        choices.push_back(std::move(chosen));
      }
    } else {
      for (std::size_t k = 0; k <= n; ++k) {
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < k; ++i) chosen.push_back(i);
        choices.push_back(std::move(chosen));
      }
    }
    for (const auto& chosen : choices) {
      Bytes whole = flushed_;
      for (std::size_t i : chosen) Apply(changes_[i], &whole);
      states.push_back(whole);
      if (!chosen.empty() && !changes_[chosen.back()].cut &&
          changes_[chosen.back()].bytes.size() > 1) {
        Bytes torn = flushed_;
        for (std::size_t i = 0; i + 1 < chosen.size(); ++i) {
          Apply(changes_[chosen[i]], &torn);
        }
        Change half = changes_[chosen.back()];
        half.bytes.resize(half.bytes.size() / 2);
        Apply(half, &torn);
        states.push_back(torn);
      }
    }
    return states;
  }

 private:
  bool Stops() { return budget_->Stops(); }

  Bytes current_;
  Bytes flushed_;
  std::vector<Change> changes_;  // since the last flush
  Budget own_;
  Budget* budget_;
  std::uint64_t size_limit_ = UINT64_MAX;
};

struct Shape {
  const char* name;
  int record_length;
  std::string flags;
  std::uint32_t count;  // more than the flags: the file ends before it
  std::size_t tail;     // bytes after the records
};

const Shape kShapes[] = {
    {"Mixed", 12, " ** * ***  *  ", 0, 5},
    {"All_deleted", 12, "******", 0, 5},
    {"Only_the_first_deleted", 12, "*        ", 0, 5},
    {"Only_the_last_deleted", 7, "       *", 0, 0},
    {"Two_byte_records", 2, "* ** * *  ", 0, 9},
    {"File_ends_before_its_count", 12, " * ** * ", 11, 5},
};

Bytes TableOf(const Shape& s) {
  return MakeTable(s.record_length, s.flags, s.count, Bytes(s.tail, 0x1A),
                   static_cast<unsigned>(s.flags.size()));
}

// Batch sizes in records.
const std::uint64_t kBatches[] = {1, 2, 3, 1000};

class PackJournalTest : public testing::TestWithParam<Shape> {};

TEST_P(PackJournalTest, BatchesOfAnySizeGiveTheBytesOfANewFile) {
  const Shape& s = GetParam();
  const Bytes file = TableOf(s);
  const Bytes expected = OpenPackClose(file);
  tables::InPlacePackPlan plan;
  ASSERT_TRUE(PlanFor(file, &plan));
  for (std::uint64_t batch : kBatches) {
    tables::MemoryEnv env;
    env.SetFile(kName, file);
    std::unique_ptr<tables::File> f;
    ASSERT_EQ(env.OpenFile(kName, &f), kOk);
    std::uint32_t kept = 0;
    ASSERT_EQ(tables::PackInPlaceWithJournal(f.get(), plan,
                                             batch * plan.record_length,
                                             nullptr, &kept),
              kOk);
    EXPECT_EQ(*env.GetFile(kName), expected) << "batch " << batch;
    EXPECT_EQ(kept, testing_support::HeaderOf(expected).record_count);
    bool found = true;
    ASSERT_EQ(tables::FindPackJournal(f.get(), &found), kOk);
    EXPECT_FALSE(found);
  }
}

TEST_P(PackJournalTest, AStopAnywhereIsFinishedByTheNextOpening) {
  const Shape& s = GetParam();
  const Bytes file = TableOf(s);
  const Bytes expected = OpenPackClose(file);
  tables::InPlacePackPlan plan;
  ASSERT_TRUE(PlanFor(file, &plan));
  // A file that ends before its count takes what a stop leaves of a
  // journal not yet begun (bytes after its last whole record) as part of
  // its records: only stops after the journal's start are asked of it.
  const long first_stop = plan.short_file ? 6 : 0;
  for (std::uint64_t batch : kBatches) {
    int journals_finished = 0;
    for (long limit = first_stop;; ++limit) {
      StoppingFile f(file, limit);
      std::uint32_t kept = 0;
      const tables::ResultCode rc = tables::PackInPlaceWithJournal(
          &f, plan, batch * plan.record_length, nullptr, &kept);
      if (!f.stopped()) {
        EXPECT_EQ(rc, kOk);
        EXPECT_EQ(f.current(), expected);
        break;
      }
      EXPECT_NE(rc, kOk);
      std::vector<Bytes> states = f.PowerCutStates();
      states.push_back(f.current());
      for (const Bytes& state : states) {
        tables::MemoryEnv env;
        env.SetFile(kName, state);
        std::unique_ptr<tables::File> opened;
        ASSERT_EQ(env.OpenFile(kName, &opened), kOk);
        bool found = false;
        ASSERT_EQ(tables::FindPackJournal(opened.get(), &found), kOk);
        journals_finished += found ? 1 : 0;
        opened->Close();
        // The opening finishes a journal; without one, the file is the
        // table as it was or as packed, and a pack does the rest. A file
        // that ends before its count is not packed again (a second pack
        // moves its records again): its stops all come after the journal
        // began, so the opening alone finishes it.
        const bool pack = !plan.short_file;
        ASSERT_EQ(OpenPackClose(state, pack), expected)
            << "batch " << batch << ", stopped after " << limit
            << " operations" << (found ? ", journal found" : "");
      }
    }
    EXPECT_GT(journals_finished, 0) << "batch " << batch;
  }
}

// The directory of a side journal: its files are StoppingFiles sharing the
// table's budget, and a name made or removed is there after a power cut
// only once the directory was flushed (or maybe, before that).
class JournalDirectory final : public tables::Env {
 public:
  explicit JournalDirectory(StoppingFile::Budget* budget) : budget_(budget) {}

  tables::ResultCode CreateNewFile(std::string_view name, std::uint32_t,
                                   std::unique_ptr<tables::File>* file) override {
    if (budget_->Stops()) return tables::ResultFromErrno(EIO);
    if (journal_ != nullptr) return tables::ResultFromErrno(EEXIST);
    name_ = std::string(name);
    journal_ = std::make_unique<StoppingFile>(Bytes{}, budget_);
    *file = std::make_unique<Forward>(journal_.get());
    return kOk;
  }
  tables::ResultCode RemoveFile(std::string_view) override {
    if (budget_->Stops()) return tables::ResultFromErrno(EIO);
    removed_ = std::move(journal_);
    return kOk;
  }
  tables::ResultCode SyncDirectoryOf(std::string_view) override {
    if (budget_->Stops()) return tables::ResultFromErrno(EIO);
    durable_ = journal_ != nullptr;
    return kOk;
  }
  tables::ResultCode StatFile(std::string_view name,
                              tables::FileStatus* status) override {
    *status = tables::FileStatus{};
    status->exists = status->is_regular = journal_ != nullptr && name == name_;
    return kOk;
  }
  tables::ResultCode CreateFile(std::string_view,
                                std::unique_ptr<tables::File>*) override {
    return tables::ResultFromErrno(ENOSYS);
  }
  tables::ResultCode OpenFile(std::string_view,
                              std::unique_ptr<tables::File>*) override {
    return tables::ResultFromErrno(ENOSYS);
  }
  tables::ResultCode RenameFile(std::string_view, std::string_view) override {
    return tables::ResultFromErrno(ENOSYS);
  }
  tables::ResultCode CreateScratchFile(
      std::unique_ptr<tables::File>*) override {
    return tables::ResultFromErrno(ENOSYS);
  }
  tables::CalendarDate Today() override { return {}; }
  std::uint64_t FileSizeLimit() override { return size_limit_; }

  // The table's file may not grow past `size`.
  void LimitSize(std::uint64_t size) { size_limit_ = size; }

  // What the side journal's name may hold after a kill (the first) and
  // after a power cut: nothing, or one of the states of its file.
  std::vector<std::optional<Bytes>> States() const {
    const StoppingFile* file = journal_ != nullptr ? journal_.get()
                                                   : removed_.get();
    std::vector<std::optional<Bytes>> states;
    if (journal_ != nullptr) {
      states.push_back(journal_->current());
    } else {
      states.push_back(std::nullopt);
    }
    // The entry as last flushed, and as it is now.
    if (!durable_ || journal_ == nullptr) states.push_back(std::nullopt);
    if ((durable_ || journal_ != nullptr) && file != nullptr) {
      for (Bytes& b : file->PowerCutStates()) states.push_back(std::move(b));
    }
    return states;
  }

 private:
  // A File on a StoppingFile the directory keeps.
  class Forward final : public tables::File {
   public:
    explicit Forward(StoppingFile* file) : file_(file) {}
    tables::ResultCode ReadAt(std::uint64_t offset,
                              std::span<std::uint8_t> dst,
                              std::size_t* bytes_read) override {
      return file_->ReadAt(offset, dst, bytes_read);
    }
    tables::ResultCode WriteAt(std::uint64_t offset,
                               std::span<const std::uint8_t> src) override {
      return file_->WriteAt(offset, src);
    }
    tables::ResultCode Truncate(std::uint64_t size) override {
      return file_->Truncate(size);
    }
    tables::ResultCode Sync() override { return file_->Sync(); }
    tables::ResultCode Size(std::uint64_t* size) override {
      return file_->Size(size);
    }
    tables::ResultCode Close() override { return kOk; }
    tables::ResultCode SetAccess(std::uint32_t, std::uint32_t,
                                 std::uint32_t) override {
      return kOk;
    }

   private:
    StoppingFile* file_;
  };

  StoppingFile::Budget* budget_;
  std::string name_;
  std::unique_ptr<StoppingFile> journal_;
  std::unique_ptr<StoppingFile> removed_;
  bool durable_ = false;
  std::uint64_t size_limit_ = UINT64_MAX;
};

// A table whose file cannot grow keeps the same journal beside it: a stop
// after any write, flush, cut, creation, removal or directory flush, with
// what a kill or a power cut leaves of both files and of the journal's
// name, is finished by the next opening, which removes the journal it
// applied, and a pack then leaves the bytes of a new file.
TEST_P(PackJournalTest, ASideJournalStoppedAnywhereIsFinishedByTheNextOpening) {
  const Shape& s = GetParam();
  const Bytes file = TableOf(s);
  const Bytes expected = OpenPackClose(file);
  tables::InPlacePackPlan plan;
  ASSERT_TRUE(PlanFor(file, &plan));
  const std::string side_name = tables::SideJournalNameFor(kName);
  ASSERT_EQ(side_name, "T.$JD");
  for (std::uint64_t batch : kBatches) {
    int journals_finished = 0;
    for (long limit = 0;; ++limit) {
      StoppingFile::Budget budget{limit, 0, false};
      StoppingFile table(file, &budget);
      table.LimitSize(file.size());
      JournalDirectory directory(&budget);
      directory.LimitSize(file.size());
      const tables::SideJournal side{&directory, side_name};
      std::uint32_t kept = 0;
      const tables::ResultCode rc = tables::PackInPlaceWithJournal(
          &table, plan, batch * plan.record_length, nullptr, &kept, &side);
      if (!budget.stopped) {
        ASSERT_EQ(rc, kOk);
        EXPECT_EQ(table.current(), expected);
        EXPECT_EQ(directory.States().front(), std::nullopt);
        EXPECT_GT(journals_finished, 0) << "batch " << batch;
        break;
      }
      EXPECT_NE(rc, kOk);
      std::vector<Bytes> tables_left = {table.current()};
      for (Bytes& b : table.PowerCutStates()) tables_left.push_back(b);
      const std::vector<std::optional<Bytes>> journals = directory.States();
      for (std::size_t t = 0; t < tables_left.size(); ++t) {
        // A kill leaves both files as they are; a power cut any of their
        // flushed states.
        for (std::size_t j = t == 0 ? 0 : 1; j < (t == 0 ? 1 : journals.size());
             ++j) {
          tables::MemoryEnv env;
          env.SetFile(kName, tables_left[t]);
          if (journals[j].has_value()) env.SetFile(side_name, *journals[j]);
          // The opening applies the table's journal and removes it; it
          // removes a side file whose start was stopped too.
          tables::TableHandle handle;
          ASSERT_EQ(tables::OpenTable(kName, 0, &handle, &env), kOk);
          const Bytes opened = *env.GetFile(kName);
          const bool found = journals[j].has_value() &&
                             !env.GetFile(side_name).has_value() &&
                             opened != tables_left[t];
          journals_finished += found ? 1 : 0;
          EXPECT_FALSE(env.GetFile(side_name).has_value())
              << "batch " << batch << ", stopped after " << limit;
          // A table the work has not touched is packed anew; a file that
          // ends before its count is not packed twice.
          const bool pack = !plan.short_file || opened == file;
          if (pack) {
            ASSERT_EQ(tables::PackTable(handle), kOk);
          }
          ASSERT_EQ(tables::CloseTable(&handle), kOk);
          ASSERT_EQ(*env.GetFile(kName), expected)
              << "batch " << batch << ", stopped after " << limit
              << " operations, state " << t << "/" << j
              << (found ? ", journal found" : "");
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PackJournalTest, testing::ValuesIn(kShapes),
    [](const testing::TestParamInfo<Shape>& param_info) {
      return testing_support::CaseName(param_info.index, param_info.param.name);
    });

// A side journal is applied only to its own table: once the table changed
// since the journal began (another program appended a record, the header
// differs) or when the name holds something else, the opening leaves both
// files as they are and the journal is reported as a stray. A file there
// that holds no journal (a start stopped before its slots) is removed.
TEST(SideJournalStrayTest, AJournalOfAnotherTableIsLeftAlone) {
  const Bytes file = MakeTable(12, " ** * ***  *  ", 0, Bytes(1, 0x1A), 5);
  tables::InPlacePackPlan plan;
  ASSERT_TRUE(PlanFor(file, &plan));
  // A pack stopped at its first write to the table: a journal under way.
  Bytes stopped_table, journal;
  for (long limit = 0; stopped_table.empty(); ++limit) {
    StoppingFile::Budget budget{limit, 0, false};
    StoppingFile table(file, &budget);
    table.LimitSize(file.size());
    JournalDirectory directory(&budget);
    directory.LimitSize(file.size());
    const tables::SideJournal side{&directory, "T.$JD"};
    std::uint32_t kept = 0;
    tables::PackInPlaceWithJournal(&table, plan, 2 * plan.record_length,
                                   nullptr, &kept, &side);
    ASSERT_TRUE(budget.stopped);
    if (table.current() != file) {
      stopped_table = table.current();
      journal = *directory.States().front();
    }
  }
  Bytes appended = stopped_table;
  appended.insert(appended.end() - 1, 12, ' ');
  tables::EncodeFixed32(&appended[4], tables::DecodeFixed32(&appended[4]) + 1);
  Bytes renamed_field = stopped_table;
  renamed_field[32] = 'G';
  // The side file of a start stopped after its header, before its slots.
  Bytes unbegun(journal.begin(), journal.begin() + 64);
  unbegun.resize(journal.size(), 0);
  struct Case {
    const char* what;
    Bytes table;
    Bytes journal;
    bool applies;
    bool stray;  // else the opening removes the file
  };
  const Case cases[] = {
      {"its own table", stopped_table, journal, true, false},
      {"a record appended since", appended, journal, false, true},
      {"another header", renamed_field, journal, false, true},
      {"an empty file", file, {}, false, false},
      {"a start stopped before its slots", file, unbegun, false, false},
      {"no journal at all", file, Bytes(300, 'x'), false, false},
  };
  const Bytes expected = OpenPackClose(file);
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    const std::string table_path = (dir.path() / "T.DBF").string();
    const std::string side_path = (dir.path() / "T.$JD").string();
    ASSERT_TRUE(testing_support::WriteFileBytes(table_path, c.table));
    ASSERT_TRUE(testing_support::WriteFileBytes(side_path, c.journal));
    bool interrupted = false, stray = false;
    ASSERT_EQ(tables::FindInterruptedPack(table_path, &interrupted,
                                          tables::DefaultEnv(), &stray),
              kOk);
    EXPECT_EQ(interrupted, c.applies) << c.what;
    EXPECT_EQ(stray, c.stray) << c.what;
    tables::TableHandle handle;
    ASSERT_EQ(tables::OpenTable(table_path, 0, &handle), kOk) << c.what;
    ASSERT_EQ(tables::CloseTable(&handle), kOk);
    EXPECT_EQ(testing_support::ReadFileBytes(table_path),
              c.applies ? expected : c.table)
        << c.what;
    if (c.stray) {
      EXPECT_EQ(testing_support::ReadFileBytes(side_path), c.journal)
          << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(side_path)) << c.what;
    }
  }
}

// The journal needs room after the table: without it the pack does not
// begin and the file is as it was; with room for a batch of one record it
// packs in such batches.
TEST(PackJournalRoomTest, NoRoomLeavesTheFileAndLittleRoomTakesSmallBatches) {
  const Bytes file = MakeTable(40, " * * * ** ", 0, Bytes(5, 0x1A), 3);
  const Bytes expected = OpenPackClose(file);
  tables::InPlacePackPlan plan;
  ASSERT_TRUE(PlanFor(file, &plan));
  struct Room {
    std::uint64_t bytes;
    bool packs;
  };
  // The journal of a one-record area takes two records and two 128-byte
  // slots.
  for (const Room room : {Room{0, false}, Room{2 * 40 + 255, false},
                          Room{2 * 40 + 256, true}}) {
    tables::MemoryEnv env;
    env.SetFile(kName, file);
    env.SetCapacity(file.size() + room.bytes);
    std::unique_ptr<tables::File> f;
    ASSERT_EQ(env.OpenFile(kName, &f), kOk);
    std::uint32_t kept = 0;
    const tables::ResultCode rc = tables::PackInPlaceWithJournal(
        f.get(), plan, tables::kJournalBatchBytes, nullptr, &kept);
    if (room.packs) {
      EXPECT_EQ(rc, kOk);
      EXPECT_EQ(*env.GetFile(kName), expected);
    } else {
      EXPECT_EQ(rc, tables::kShortWrite) << room.bytes;
      EXPECT_EQ(*env.GetFile(kName), file) << room.bytes;
    }
  }
}

}  // namespace
