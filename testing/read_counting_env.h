// An Env that counts the reads of the files opened under one name (by
// OpenFile or OpenFileForReading) and passes every call on: how often an
// operation reads a table, whatever else it reads.

#ifndef ACCTSETUP_TESTING_READ_COUNTING_ENV_H_
#define ACCTSETUP_TESTING_READ_COUNTING_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tables/env.h"

namespace testing_support {

class ReadCountingEnv final : public tables::EnvWrapper {
 public:
  ReadCountingEnv(tables::Env* target, std::string name)
      : EnvWrapper(target), name_(std::move(name)) {}

  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override {
    return Counted(name, EnvWrapper::OpenFile(name, file), file);
  }
  tables::ResultCode OpenFileForReading(
      std::string_view name, std::unique_ptr<tables::File>* file) override {
    return Counted(name, EnvWrapper::OpenFileForReading(name, file), file);
  }

  // Reads of the named file so far, failed ones too.
  long reads() const { return reads_; }

 private:
  class CountedFile final : public tables::FileWrapper {
   public:
    CountedFile(std::unique_ptr<tables::File> target, long* reads)
        : tables::FileWrapper(std::move(target)), reads_(reads) {}
    tables::ResultCode ReadAt(std::uint64_t offset,
                              std::span<std::uint8_t> dst,
                              std::size_t* bytes_read) override {
      ++*reads_;
      return FileWrapper::ReadAt(offset, dst, bytes_read);
    }

   private:
    long* reads_;
  };

  tables::ResultCode Counted(std::string_view name, tables::ResultCode rc,
                             std::unique_ptr<tables::File>* file) {
    if (rc == tables::kOk && name == name_) {
      *file = std::make_unique<CountedFile>(std::move(*file), &reads_);
    }
    return rc;
  }

  std::string name_;
  long reads_ = 0;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_READ_COUNTING_ENV_H_
