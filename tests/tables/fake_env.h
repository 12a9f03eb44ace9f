// An Env for table-library tests, with a settable date and injectable
// faults.
//
// FakeEnv passes every call on to another Env (the POSIX one unless told
// otherwise) and counts the calls. Faults are armed for the Nth call from
// now, counted across all files of the env:
//   env.FailWrite(3, 28);     // the third write from now writes nothing, 28
//   env.ShortWrite(1, 10);    // the next write keeps 10 bytes, gives 101
//   env.FailRead(2, 5);       // the second read from now gives 5
//   env.FailOpen(2);          // the next OpenFile gives 2
// Every write is also logged (file name, offset, bytes), and every read
// (file name, offset, bytes asked for), so that tests can check which
// writes and reads an operation made.

#ifndef ACCTSETUP_TESTS_TABLES_FAKE_ENV_H_
#define ACCTSETUP_TESTS_TABLES_FAKE_ENV_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/env.h"
#include "tables/result_code.h"

namespace testing_support {

using tables::CalendarDate;
using tables::Env;
using tables::File;
using tables::ResultCode;

struct WriteEvent {
  std::string file;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

struct ReadEvent {
  std::string file;
  std::uint64_t offset = 0;
  std::size_t size = 0;
};

class FakeEnv : public tables::EnvWrapper {
 public:
  explicit FakeEnv(Env* base = tables::DefaultEnv()) : EnvWrapper(base) {}

  // The date Today() reports; 1987-06-05 unless set.
  void SetToday(CalendarDate date) { today_ = date; }
  CalendarDate Today() override { return today_; }

  // The free memory FreeMemory() reports; the base env's figure unless set.
  void SetFreeMemory(std::uint64_t bytes) {
    free_memory_ = bytes;
    free_memory_set_ = true;
  }
  std::uint64_t FreeMemory() override {
    return free_memory_set_ ? free_memory_ : EnvWrapper::FreeMemory();
  }

  // The nth write from now (1 = the next one) writes nothing and gives code.
  void FailWrite(int nth, ResultCode code) {
    write_fault_at_ = writes_ + nth;
    write_fault_code_ = code;
    short_keep_ = kNoShortWrite;
  }
  // The nth write from now writes only its first `keep` bytes and gives 101.
  void ShortWrite(int nth, std::size_t keep) {
    write_fault_at_ = writes_ + nth;
    write_fault_code_ = tables::kShortWrite;
    short_keep_ = keep;
  }
  // The nth read from now reads nothing and gives code.
  void FailRead(int nth, ResultCode code) {
    read_fault_at_ = reads_ + nth;
    read_fault_code_ = code;
  }
  // The next CreateFile / OpenFile gives code and opens nothing.
  void FailCreate(ResultCode code) { create_fault_ = code; }
  void FailOpen(ResultCode code) { open_fault_ = code; }
  void ClearFaults() {
    write_fault_at_ = read_fault_at_ = 0;
    create_fault_ = open_fault_ = tables::kOk;
  }

  // Calls made so far (faulty ones included).
  long writes() const { return writes_; }
  long reads() const { return reads_; }
  long creates() const { return creates_; }
  long opens() const { return opens_; }
  long closes() const { return closes_; }
  const std::vector<WriteEvent>& write_log() const { return write_log_; }
  const std::vector<ReadEvent>& read_log() const { return read_log_; }
  void ClearLog() {
    write_log_.clear();
    read_log_.clear();
  }

  ResultCode CreateFile(std::string_view name,
                        std::unique_ptr<File>* file) override {
    ++creates_;
    if (create_fault_ != tables::kOk) {
      file->reset();
      return std::exchange(create_fault_, tables::kOk);
    }
    return Wrap(name, EnvWrapper::CreateFile(name, file), file);
  }

  ResultCode OpenFile(std::string_view name,
                      std::unique_ptr<File>* file) override {
    ++opens_;
    if (open_fault_ != tables::kOk) {
      file->reset();
      return std::exchange(open_fault_, tables::kOk);
    }
    return Wrap(name, EnvWrapper::OpenFile(name, file), file);
  }
  ResultCode CreateNewFile(std::string_view name, std::uint32_t mode,
                           std::unique_ptr<File>* file) override {
    ++creates_;
    if (create_fault_ != tables::kOk) {
      file->reset();
      return std::exchange(create_fault_, tables::kOk);
    }
    return Wrap(name, EnvWrapper::CreateNewFile(name, mode, file), file);
  }

  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override {
    ++creates_;
    if (create_fault_ != tables::kOk) {
      file->reset();
      return std::exchange(create_fault_, tables::kOk);
    }
    const std::string label = ScratchLabel(++scratch_files_);
    return Wrap(label, EnvWrapper::CreateScratchFile(file), file);
  }

  // The name the logs give the nth scratch file of this env (they have no
  // name of their own).
  static std::string ScratchLabel(long n) {
    return "(scratch " + std::to_string(n) + ")";
  }

 private:
  static constexpr std::size_t kNoShortWrite = static_cast<std::size_t>(-1);

  class FakeFile : public File {
   public:
    FakeFile(FakeEnv* env, std::string name, std::unique_ptr<File> base)
        : env_(env), name_(std::move(name)), base_(std::move(base)) {}

    ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                      std::size_t* bytes_read) override {
      env_->read_log_.push_back(ReadEvent{name_, offset, dst.size()});
      if (++env_->reads_ == env_->read_fault_at_) {
        *bytes_read = 0;
        return env_->read_fault_code_;
      }
      return base_->ReadAt(offset, dst, bytes_read);
    }

    ResultCode WriteAt(std::uint64_t offset,
                       std::span<const std::uint8_t> src) override {
      env_->write_log_.push_back(
          WriteEvent{name_, offset, {src.begin(), src.end()}});
      if (++env_->writes_ == env_->write_fault_at_) {
        if (env_->short_keep_ == kNoShortWrite) return env_->write_fault_code_;
        const std::size_t keep = std::min(env_->short_keep_, src.size());
        if (keep > 0) base_->WriteAt(offset, src.first(keep));
        return tables::kShortWrite;
      }
      return base_->WriteAt(offset, src);
    }

    ResultCode Close() override {
      ++env_->closes_;
      return base_->Close();
    }
    ResultCode Size(std::uint64_t* size) override { return base_->Size(size); }
    ResultCode Sync() override { return base_->Sync(); }
    ResultCode Truncate(std::uint64_t size) override {
      return base_->Truncate(size);
    }
    ResultCode SetAccess(std::uint32_t mode, std::uint32_t owner,
                         std::uint32_t group) override {
      return base_->SetAccess(mode, owner, group);
    }

   private:
    FakeEnv* env_;
    std::string name_;
    std::unique_ptr<File> base_;
  };

  ResultCode Wrap(std::string_view name, ResultCode rc,
                  std::unique_ptr<File>* file) {
    if (rc == tables::kOk) {
      *file = std::make_unique<FakeFile>(this, std::string(name),
                                         std::move(*file));
    }
    return rc;
  }

  CalendarDate today_{1987, 6, 5};
  std::uint64_t free_memory_ = 0;
  bool free_memory_set_ = false;
  long writes_ = 0, reads_ = 0, creates_ = 0, opens_ = 0, closes_ = 0;
  long scratch_files_ = 0;
  long write_fault_at_ = 0, read_fault_at_ = 0;
  ResultCode write_fault_code_ = tables::kOk, read_fault_code_ = tables::kOk;
  std::size_t short_keep_ = kNoShortWrite;
  ResultCode create_fault_ = tables::kOk, open_fault_ = tables::kOk;
  std::vector<WriteEvent> write_log_;
  std::vector<ReadEvent> read_log_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTS_TABLES_FAKE_ENV_H_
