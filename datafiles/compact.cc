#include "datafiles/compact.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "datafiles/memory_share_env.h"
#include "datafiles/screen_lines.h"
#include "datafiles/sort_cores.h"
#include "datafiles/step_progress.h"
#include "datafiles/table_transcript.h"
#include "datafiles/work_plan.h"
#include "datafiles/write_noting_env.h"
#include "platform/ending_signals.h"
#include "tables/index.h"
#include "tables/index_format.h"
#include "tables/index_keys.h"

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

// Whether a Reindex that gave `rc` found the index's own header unusable
// (too short to hold one, an expression that does not compile or names a
// field the table lacks), so that the index is built anew from the
// catalogue's key, as a missing one is when created. A short read may also
// come from the table; only an index file too short for its header counts
// here.
bool HeaderUnusable(tables::Env* env, std::string_view index_file,
                    tables::ResultCode rc) {
  if (rc == tables::kBadExpression || rc == tables::kNoSuchField) return true;
  if (rc != tables::kShortRead) return false;
  tables::FileStatus status;
  return env->StatFile(index_file, &status) == tables::kOk && status.exists &&
         status.size < tables::kIndexHeaderBytes;
}

void SayInUse(console::Screen& screen, std::string_view file_name) {
  std::string line = "acctsetup: ";
  line += file_name;
  line += " is in use by another program; close it and run acctsetup again";
  screen.Notify(line);
}

// The bytes of a file, 0 for none.
std::uint64_t FileBytes(tables::Env* env, std::string_view name) {
  tables::FileStatus status;
  if (env->StatFile(name, &status) != tables::kOk || !status.exists) return 0;
  return status.size;
}

// One table's maintenance on a worker: its own state, Env and transcript.
struct TableWork {
  const MaintenanceRow* row = nullptr;
  std::unique_ptr<SetupContext> context;
  tables::Env* env = nullptr;
  std::unique_ptr<TableTranscript> transcript;
  std::thread thread;
  bool started = false;
  bool given_back = false;  // its need returned to the plan
};

// What a table's steps left in their own state goes into the run's, as if
// they had run there: the journal entries in order, a failure, the count
// of changes, the latest result and the table's handle.
void MergeInto(SetupContext& run, SetupContext& own, TableSlot slot) {
  for (JournalEntry& entry : own.Journal) run.Journal.push_back(std::move(entry));
  run.StepFailed = run.StepFailed || own.StepFailed;
  run.FileChanges += own.FileChanges;
  run.FileChangesAtStepBegin = run.FileChanges;
  run.LastResult = own.LastResult;
  run.HandleOf(slot) = std::move(own.HandleOf(slot));
}

}  // namespace

std::size_t MaintenanceWorkers() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, MaintenanceList.size());
}

std::size_t WorkersForMemory(std::size_t workers, std::uint64_t free_memory) {
  if (free_memory == tables::Env::kFreeMemoryUnknown) return workers;
  const std::uint64_t shares = free_memory / kMemoryPerWorker;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(shares, 1, workers));
}

// The sort threads of the table being maintained: the build's own and the
// cores it holds (SetupContext::SortCoresHeld); threads started on a
// worker keep its blocked ending signals.
void SetSortThreads(const SetupContext& context,
                    tables::IndexBuildOptions* options) {
  if (context.LentCores == nullptr) return;
  options->sort_threads = 1 + context.SortCoresHeld;
  options->core_lender = context.LentCores;
  options->start_thread = [](std::function<void()> work) {
    return std::thread(std::move(work));
  };
}

// Holds, for one table's maintenance, as many of the run's free cores as
// its index build can sort on, and gives them back when it goes. A table
// of fewer records than a batch sorted on several threads holds none: its
// keys are sorted on its own worker, and the cores stay free for a larger
// table that starts while it is at work.
class HeldSortCores {
 public:
  HeldSortCores(SetupContext& context, const tables::TableHandle& handle)
      : context_(context) {
    TakeFree(handle);
  }
  // Takes cores freed since (another table done), up to as many as a build
  // sorts on, for what is left of the sort.
  void TakeFree(const tables::TableHandle& handle) {
    if (context_.LentCores != nullptr && handle != nullptr && handle->IsOpen() &&
        handle->RecordCount() >= tables::kParallelSortMinEntries &&
        context_.SortCoresHeld < tables::kMaxChunkSortThreads)
      context_.SortCoresHeld += context_.LentCores->Take(
          tables::kMaxChunkSortThreads - context_.SortCoresHeld);
  }
  HeldSortCores(const HeldSortCores&) = delete;
  HeldSortCores& operator=(const HeldSortCores&) = delete;
  ~HeldSortCores() {
    if (context_.SortCoresHeld > 0) context_.LentCores->Give(context_.SortCoresHeld);
    context_.SortCoresHeld = 0;
  }

 private:
  SetupContext& context_;
};

void PrepareIndexKeys(SetupContext& context, tables::Env* env,
                      const tables::TableHandle& handle,
                      const MaintenanceRow& row, tables::PackedKeys* keys) {
  if (handle == nullptr || !handle->IsOpen() || handle->RecordCount() == 0 ||
      tables::TableInUse(handle)) {
    return;
  }
  std::string expression;
  bool unique = false;
  tables::ResultCode rc =
      tables::ReadIndexKey(env, row.index_file, &expression, &unique);
  tables::IndexBuildOptions options;
  SetSortThreads(context, &options);
  if (rc == tables::kOk) {
    rc = keys->Prepare(handle, expression, context.WorkArea(),
                       kExpressionSlots, options);
  }
  if (rc != tables::kOk && HeaderUnusable(env, row.index_file, rc)) {
    keys->Prepare(handle, CatalogueKeyOf(row.index_file), context.WorkArea(),
                  kExpressionSlots, options);
  }
}

tables::ResultCode RebuildIndex(SetupContext& context, console::Screen& screen,
                                tables::Env* env,
                                const tables::TableHandle& handle,
                                const MaintenanceRow& row,
                                tables::PackedKeys* keys) {
  // An index is rebuilt from the table as it is now: not while another
  // program may change it.
  if (tables::TableInUse(handle) ||
      tables::LeaseTable(handle) == tables::kFileInUse) {
    return tables::kFileInUse;
  }
  StepProgress progress(screen);
  tables::IndexBuildOptions options;
  options.progress = &progress;
  options.lease = true;
  options.keys = keys;
  SetSortThreads(context, &options);
  tables::ResultCode rc = tables::Reindex(handle, row.index_file,
                                          context.WorkArea(),
                                          kExpressionSlots, options);
  if (HeaderUnusable(env, row.index_file, rc)) {
    rc = tables::CreateIndex(handle, row.index_file,
                             CatalogueKeyOf(row.index_file),
                             context.WorkArea(), kExpressionSlots,
                             false, options);
  }
  progress.Finish();
  return rc;
}

void CompactAndReindex(SetupContext& context, console::Screen& screen,
                       tables::Env* env) {
  ClearScreen(screen);
  WriteLineEnd(screen);

  const std::size_t count = MaintenanceList.size();
  const std::size_t workers = WorkersForMemory(MaintenanceWorkers(),
                                               env->FreeMemory());
  std::vector<std::uint64_t> needs;
  for (const MaintenanceRow& row : MaintenanceList) {
    needs.push_back(FileBytes(env, row.table_file) +
                    FileBytes(env, row.index_file));
  }
  const std::vector<MemoryShare> shares = MemorySharesFor(needs, workers);
  WorkPlan plan(std::move(needs), env->FreeDiskSpace(), workers);
  // Every core but those the workers at work hold.
  SortCores cores(std::max<std::size_t>(1, std::thread::hardware_concurrency()));

  // The Envs outlive the handles opened through them (setup_context.h).
  TranscriptBoard board;
  std::vector<TableWork> work(count);
  for (std::size_t i = 0; i < count; ++i) {
    TableWork& w = work[i];
    w.row = &MaintenanceList[i];
    w.context = std::make_unique<SetupContext>();
    // Each table's first step sets the result before anything reads it;
    // the one found is carried all the same.
    w.context->LastResult = context.LastResult;
    w.context->HandleOf(w.row->table) = std::move(context.HandleOf(w.row->table));
    context.WorkerEnvs.push_back(std::make_unique<MemoryShareEnv>(env, shares[i]));
    tables::Env* const shared = context.WorkerEnvs.back().get();
    context.WorkerEnvs.push_back(
        std::make_unique<WriteNotingEnv>(shared, &w.context->FileChanges));
    w.env = context.WorkerEnvs.back().get();
    w.transcript = std::make_unique<TableTranscript>(&board, screen);
  }

  std::unique_lock<std::mutex> lock(board.mutex);
  // Gives back the needs of the tables done and starts what may start.
  const auto schedule = [&] {
    for (std::size_t j = 0; j < count; ++j) {
      TableWork& w = work[j];
      if (w.started && !w.given_back && w.transcript->FinishedLocked()) {
        plan.Finished(j);
        w.given_back = true;
      }
    }
    std::size_t next = 0;
    while (plan.NextMayStart(&next)) {
      plan.Started(next);
      TableWork& w = work[next];
      w.started = true;
      const auto maintain = [&w, &cores] {
        MaintainTable(*w.context, *w.transcript, w.env, *w.row);
        if (w.context->LentCores != nullptr) cores.Give(1);
        w.transcript->Finish();
      };
      w.context->LentCores = &cores;
      cores.Take(1);
      try {
        w.thread = platform::StartWorkerThread(maintain);
      } catch (const std::system_error&) {
        // No thread to be had (a limit of the host): the table is
        // maintained here, before anything else goes on.
        cores.Give(1);
        w.context->LentCores = nullptr;
        lock.unlock();
        maintain();
        lock.lock();
      }
    }
  };

  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      lock.unlock();
      WriteLineEnd(screen);
      lock.lock();
    }
    // The table's lines as they come, its progress live while it is the
    // one shown.
    std::size_t replayed = 0;
    bool progress_shown = false;
    for (;;) {
      schedule();
      std::vector<TableTranscript::Event> piece;
      const bool finished = work[i].transcript->TakeLocked(replayed, &piece);
      replayed += piece.size();
      if (!piece.empty()) {
        lock.unlock();
        ReplayEvents(piece, !finished, screen, &progress_shown);
        lock.lock();
        continue;
      }
      if (finished) break;
      board.changed.wait(lock);
    }
    lock.unlock();
    if (work[i].thread.joinable()) work[i].thread.join();
    MergeInto(context, *work[i].context, work[i].row->table);
    work[i].context.reset();
    lock.lock();
  }
}

void MaintainTable(SetupContext& context, console::Screen& screen,
                   tables::Env* env, const MaintenanceRow& row) {
  tables::TableHandle& handle = context.HandleOf(row.table);

  WriteBanner(screen, row.title_line);

  BeginStep(context, screen, env, Phase::kMaintenance, StepKind::kOpen,
            row.table_file, row.opening_message);
  context.LastResult = tables::OpenTable(row.table_file, 0, &handle, env);
  WriteOkOrError(context, screen, context.LastResult);

  // The cores no other table holds now sort this one's keys beside its
  // worker, while the pack takes them and through the rebuild.
  HeldSortCores sort_cores(context, handle);

  // The line says OK only when the table was packed and its header
  // written back.
  BeginStep(context, screen, env, Phase::kMaintenance, StepKind::kPack,
            row.table_file, StepMessage(kPackingPrefix, row.table_file));
  // The index's keys are taken as the pack passes the records, so that the
  // rebuild need not read the table again.
  tables::PackedKeys keys;
  PrepareIndexKeys(context, env, handle, row, &keys);
  const tables::ResultCode packed = PackTable(context, screen, handle, &keys);
  context.LastResult = tables::FlushTable(handle);
  WriteOkOrError(context, screen,
                 packed != tables::kOk ? packed : context.LastResult);

  const bool table_in_use = tables::TableInUse(handle);
  if (table_in_use) SayInUse(screen, row.table_file);

  BeginStep(context, screen, env, Phase::kMaintenance, StepKind::kIndex,
            row.index_file, StepMessage(kIndexingPrefix, row.index_file));
  // Tables done meanwhile leave their cores to the rest of this one's sort.
  sort_cores.TakeFree(handle);
  context.LastResult = RebuildIndex(context, screen, env, handle, row, &keys);
  keys.Release();
  WriteOkOrError(context, screen, context.LastResult);
  if (context.LastResult == tables::kFileInUse && !table_in_use) {
    SayInUse(screen, tables::TableInUse(handle) ? row.table_file
                                                : row.index_file);
  }

  BeginStep(context, screen, env, Phase::kMaintenance, StepKind::kClose,
            row.table_file, StepMessage(kClosingPrefix, row.table_file));
  context.LastResult = tables::CloseTable(&handle);
  WriteOkOrError(context, screen, context.LastResult);
}

tables::ResultCode PackTable(SetupContext& context, console::Screen& screen,
                             const tables::TableHandle& handle,
                             tables::RecordSink* sink) {
  // A table that did not open has no count to take and nothing to read.
  if (handle == nullptr) return tables::kNotOpen;
  if (tables::LeaseTable(handle) == tables::kFileInUse) {
    context.LastResult = tables::kFileInUse;
    return tables::kFileInUse;
  }
  tables::ResultCode last_read = context.LastResult;
  StepProgress progress(screen);
  const tables::ResultCode rc =
      tables::PackTable(handle, &last_read, &progress, sink);
  progress.Finish();
  context.LastResult = rc == tables::kOk ? last_read : rc;
  return rc;
}

}  // namespace datafiles
