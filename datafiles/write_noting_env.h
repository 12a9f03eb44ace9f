// An Env that counts the writes reaching the catalogue's files.
//
// The engine's steps go through it, so a step can tell afterwards whether
// it changed a file of the directory: a catalogue file (catalogue.h, its
// name matched without regard to case) created, removed, renamed onto or
// from, or written or shortened through a handle opened for writing.
// Temporary and scratch files do not count: the tables library fills a
// replacement under a temporary name and puts it in place only when its
// bytes differ, so a step that leaves the file's bytes as they were counts
// no change. Attributes (mode, owner) copied onto a file do not count.

#ifndef ACCTSETUP_DATAFILES_WRITE_NOTING_ENV_H_
#define ACCTSETUP_DATAFILES_WRITE_NOTING_ENV_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "tables/env.h"

namespace datafiles {

// True when name is one of the catalogue's fourteen files, any case.
bool IsCatalogueFileName(std::string_view name);

class WriteNotingEnv final : public tables::EnvWrapper {
 public:
  // Adds one to *changes for each write that reaches a catalogue file.
  // REQUIRES: target and changes outlive this object and the files it
  // opens.
  WriteNotingEnv(tables::Env* target, std::uint64_t* changes)
      : EnvWrapper(target), changes_(changes) {}

  tables::ResultCode CreateFile(std::string_view name,
                                std::unique_ptr<tables::File>* file) override;
  tables::ResultCode OpenFile(std::string_view name,
                              std::unique_ptr<tables::File>* file) override;
  tables::ResultCode RemoveFile(std::string_view name) override;
  tables::ResultCode CreateNewFile(
      std::string_view name, std::uint32_t mode,
      std::unique_ptr<tables::File>* file) override;
  tables::ResultCode RenameFile(std::string_view from,
                                std::string_view to) override;
  tables::ResultCode ExchangeFiles(std::string_view a,
                                   std::string_view b) override;

 private:
  // Notes a change of name when rc is kOk and name is a catalogue file.
  tables::ResultCode Note(tables::ResultCode rc, std::string_view name);
  // Wraps *file so its writes are noted, for a catalogue file.
  void Watch(std::string_view name, std::unique_ptr<tables::File>* file);

  std::uint64_t* changes_;
};

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_WRITE_NOTING_ENV_H_
