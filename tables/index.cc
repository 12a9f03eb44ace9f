#include "tables/index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tables/coding.h"
#include "tables/index_build.h"
#include "tables/index_tree.h"
#include "tables/key_expression.h"

namespace tables {

namespace {

// Index header (block 0) offsets.
constexpr std::size_t kRootAt = 0;
constexpr std::size_t kNextFreeAt = 4;
constexpr std::size_t kKeyLengthAt = 12;
constexpr std::size_t kKeysPerBlockAt = 14;
constexpr std::size_t kKeyTypeAt = 16;
constexpr std::size_t kEntrySizeAt = 18;
constexpr std::size_t kUniqueAt = 23;
constexpr std::size_t kExpressionAt = 24;
// Bytes of block 0 that Reindex needs: the header fields and the expression.
constexpr std::size_t kHeaderReadBytes = 256;
// A node holds a count, K entries and one child field within these bytes.
constexpr std::size_t kNodePayloadBytes = 504;
// Free memory a batch leaves untouched for the rest of the program.
constexpr std::uint64_t kMemoryReserve = 30720;

// Entries a batch may hold: within the caller's bound, no more than the
// table has records, and no more than the free memory less the reserve
// (after the read buffer) can take. 0 when not even one entry fits.
std::size_t BatchEntries(Env* env, const EntryLayout& layout,
                         std::size_t bound, std::uint32_t record_count,
                         std::size_t read_buffer_bytes) {
  std::size_t entries =
      std::min<std::size_t>(bound, std::max<std::uint32_t>(record_count, 1));
  const std::uint64_t free_memory = env->FreeMemory();
  if (free_memory == Env::kFreeMemoryUnknown) return entries;
  const std::uint64_t taken = kMemoryReserve + read_buffer_bytes;
  if (free_memory <= taken) return 0;
  const std::uint64_t fit =
      (free_memory - taken) / EntrySorter::BatchBytesPerEntry(layout);
  return static_cast<std::size_t>(std::min<std::uint64_t>(entries, fit));
}

class TreeSink : public EntrySink {
 public:
  explicit TreeSink(TreeWriter* tree) : tree_(tree) {}
  ResultCode Put(const std::uint8_t* key,
                 std::uint32_t record_number) override {
    return tree_->Add(key, record_number);
  }

 private:
  TreeWriter* tree_;
};

IndexBuildOptions Clamped(const IndexBuildOptions& o) {
  IndexBuildOptions c = o;
  c.batch_entries = std::clamp<std::size_t>(c.batch_entries, 1, kMaxBatchEntries);
  c.merge_fan_in = std::clamp<std::size_t>(c.merge_fan_in, 2, kMaxMergeFanIn);
  c.read_bytes = std::min(c.read_bytes, kMaxTableReadBytes);
  return c;
}

ResultCode Build(const TableHandle& handle, std::string_view index_name,
                 std::string_view expression, ExpressionWorkArea work_area,
                 int slot_count, bool unique,
                 const IndexBuildOptions& raw_options) {
  // A table whose file could not be reopened after a flush is not open.
  if (handle == nullptr || handle->file() == nullptr) return kNotOpen;
  const Table& table = *handle;
  Env* env = table.env();
  IndexBuildOptions options = Clamped(raw_options);

  const std::size_t record_length = table.RecordLength();
  const std::uint32_t record_count = table.RecordCount();
  const std::size_t records_per_read =
      std::max<std::size_t>(1, options.read_bytes / std::max<std::size_t>(
                                                        record_length, 1));
  std::vector<std::uint8_t> read_buffer;
  try {
    read_buffer.resize(records_per_read * record_length);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }

  KeyExpression key;
  FieldLookup lookup = [&table](std::string_view name) {
    return table.FindField(name);
  };
  ResultCode r = CompileKeyExpression(expression, lookup, record_length,
                                      work_area, slot_count, &key);
  if (r != kOk) return r;

  EntryLayout layout;
  layout.type = key.type();
  layout.key_length = key.key_length();
  const std::size_t entry_size = layout.entry_size();
  const std::size_t keys_per_block = kNodePayloadBytes / entry_size;

  const std::size_t batch_entries =
      BatchEntries(env, layout, options.batch_entries, record_count,
                   read_buffer.size());
  if (batch_entries == 0) return kOutOfMemory;
  EntrySorter sorter(env, layout,
                     SortOptions{batch_entries, options.merge_fan_in});
  r = sorter.Init();
  if (r != kOk) return r;

  // Block 0, the header, and block 1, an empty leaf.
  std::array<std::uint8_t, 2 * kIndexBlockSize> start{};
  EncodeFixed32(start.data() + kRootAt, 1);
  EncodeFixed32(start.data() + kNextFreeAt, 2);
  EncodeFixed16(start.data() + kKeyLengthAt,
                static_cast<std::uint16_t>(layout.key_length));
  EncodeFixed16(start.data() + kKeysPerBlockAt,
                static_cast<std::uint16_t>(keys_per_block));
  EncodeFixed16(start.data() + kKeyTypeAt,
                layout.type == KeyType::kCharacter ? 0 : 1);
  EncodeFixed16(start.data() + kEntrySizeAt,
                static_cast<std::uint16_t>(entry_size));
  start[kUniqueAt] = unique ? 1 : 0;
  std::memcpy(start.data() + kExpressionAt, expression.data(),
              expression.size());

  std::unique_ptr<File> file;
  r = env->CreateFile(index_name, &file);
  if (r != kOk) return r;
  r = file->WriteAt(0, start);
  if (r != kOk) return r;
  if (record_count == 0) return file->Close();

  // Every record, front to back, gives one entry.
  File* table_file = table.file();
  std::uint64_t offset = table.HeaderLength();
  std::uint8_t key_bytes[kMaxKeyLength + 8];
  std::uint32_t next_record = 1;
  while (next_record <= record_count) {
    std::size_t n = std::min<std::size_t>(
        records_per_read, static_cast<std::size_t>(record_count) -
                              (next_record - 1));
    std::span<std::uint8_t> dst(read_buffer.data(), n * record_length);
    std::size_t got = 0;
    r = table_file->ReadAt(offset, dst, &got);
    if (r != kOk) return r;
    if (got != dst.size()) return kShortRead;
    offset += dst.size();
    const std::uint8_t* rec = read_buffer.data();
    for (std::size_t i = 0; i < n; ++i, rec += record_length) {
      key.EvaluateKey(rec, key_bytes);
      r = sorter.Add(key_bytes, next_record++);
      if (r != kOk) return r;
    }
  }
  std::vector<std::uint8_t>().swap(read_buffer);

  TreeWriter tree(file.get(), layout.key_length, entry_size, keys_per_block,
                  record_count);
  TreeSink sink(&tree);
  r = sorter.Finish(&sink);
  if (r != kOk) return r;
  std::uint32_t root = 0;
  std::uint32_t next_free = 0;
  r = tree.Finish(&root, &next_free);
  if (r != kOk) return r;

  std::array<std::uint8_t, 8> top{};
  EncodeFixed32(top.data() + kRootAt, root);
  EncodeFixed32(top.data() + kNextFreeAt, next_free);
  r = file->WriteAt(0, top);
  if (r != kOk) return r;
  return file->Close();
}

}  // namespace

ResultCode CreateIndex(const TableHandle& handle, std::string_view index_name,
                       std::string_view key_expression,
                       ExpressionWorkArea work_area, int slot_count,
                       bool unique, const IndexBuildOptions& options) {
  return Build(handle, index_name, key_expression, work_area, slot_count,
               unique, options);
}

ResultCode CreateIndex(const TableHandle& handle, std::string_view index_name,
                       std::string_view key_expression,
                       ExpressionWorkArea work_area, int slot_count,
                       bool unique) {
  return Build(handle, index_name, key_expression, work_area, slot_count,
               unique, IndexBuildOptions{});
}

ResultCode Reindex(const TableHandle& handle, std::string_view index_name,
                   ExpressionWorkArea work_area, int slot_count,
                   const IndexBuildOptions& options) {
  if (handle == nullptr || handle->file() == nullptr) return kNotOpen;
  Env* env = handle->env();
  std::array<std::uint8_t, kHeaderReadBytes> header{};
  {
    std::unique_ptr<File> old;
    ResultCode r = env->OpenFile(index_name, &old);
    if (r != kOk) return r;
    std::size_t got = 0;
    r = old->ReadAt(0, header, &got);
    ResultCode c = old->Close();
    if (r != kOk) return r;
    if (got < header.size()) return kShortRead;
    if (c != kOk) return c;
  }
  // The expression runs to the first zero byte or the end of its field.
  const char* text = reinterpret_cast<const char*>(header.data() + kExpressionAt);
  std::size_t length = 0;
  while (length < kMaxExpressionLength && text[length] != 0) ++length;
  bool unique = (header[kUniqueAt] & 1) != 0;
  return Build(handle, index_name, std::string_view(text, length), work_area,
               slot_count, unique, options);
}

ResultCode Reindex(const TableHandle& handle, std::string_view index_name,
                   ExpressionWorkArea work_area, int slot_count) {
  return Reindex(handle, index_name, work_area, slot_count,
                 IndexBuildOptions{});
}

}  // namespace tables
