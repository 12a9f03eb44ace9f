#include "tables/index_tree.h"

#include <algorithm>
#include <cstring>

#include "tables/coding.h"

namespace tables {

ResultCode BlockCache::WriteOut(Slot& slot) {
  return file_->WriteAt(static_cast<std::uint64_t>(slot.block) * kIndexBlockSize,
                        slot.data);
}

ResultCode BlockCache::Get(std::uint32_t block, bool fresh,
                           std::uint8_t** data) {
  ++clock_;
  if (slots_[last_hit_].used && slots_[last_hit_].block == block) {
    slots_[last_hit_].last_use = clock_;
    *data = slots_[last_hit_].data.data();
    return kOk;
  }
  std::size_t victim = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.used && s.block == block) {
      s.last_use = clock_;
      last_hit_ = i;
      *data = s.data.data();
      return kOk;
    }
    if (!s.used) {
      if (slots_[victim].used) victim = i;
    } else if (slots_[victim].used && s.last_use < slots_[victim].last_use) {
      victim = i;
    }
  }
  Slot& v = slots_[victim];
  if (v.used) {
    ResultCode r = WriteOut(v);
    if (r != kOk) return r;
    v.used = false;
  }
  v.data.fill(0);
  if (!fresh) {
    std::size_t got = 0;
    ResultCode r = file_->ReadAt(
        static_cast<std::uint64_t>(block) * kIndexBlockSize, v.data, &got);
    if (r != kOk) return r;
    if (got != kIndexBlockSize) return kShortRead;
  }
  v.used = true;
  v.block = block;
  v.last_use = clock_;
  last_hit_ = victim;
  *data = v.data.data();
  return kOk;
}

ResultCode BlockCache::Flush() {
  // In block order, so the file grows front to back.
  std::array<Slot*, kIndexCacheBlocks> order{};
  std::size_t n = 0;
  for (Slot& s : slots_) {
    if (s.used) order[n++] = &s;
  }
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n),
            [](const Slot* a, const Slot* b) { return a->block < b->block; });
  for (std::size_t i = 0; i < n; ++i) {
    ResultCode r = WriteOut(*order[i]);
    if (r != kOk) return r;
    order[i]->used = false;
  }
  return kOk;
}

std::size_t TreeWriter::InnerLevels(std::uint64_t n, std::size_t k) {
  std::uint64_t c = (n + k - 1) / k;
  std::size_t levels = 0;
  while (c > 1) {
    c = (c + k) / (k + 1);
    ++levels;
  }
  return std::max<std::size_t>(levels, 1);
}

TreeWriter::TreeWriter(File* file, std::size_t key_length,
                       std::size_t entry_size, std::size_t keys_per_block,
                       std::uint64_t entry_count)
    : cache_(file),
      key_length_(key_length),
      entry_size_(entry_size),
      k_(keys_per_block),
      levels_(InnerLevels(entry_count, keys_per_block)),
      leaf_last_key_(key_length),
      nodes_(levels_ + 1) {}

void TreeWriter::WriteEntry(std::uint8_t* node, std::size_t index,
                            std::uint32_t child, std::uint32_t record_number,
                            const std::uint8_t* key) {
  std::uint8_t* e = node + kNodeEntriesAt + index * entry_size_;
  EncodeFixed32(e + kEntryChildAt, child);
  EncodeFixed32(e + kEntryRecordAt, record_number);
  std::memcpy(e + kEntryKeyAt, key, key_length_);
  // The bytes after the key (2 for character keys) stay 0: blocks start
  // zero-filled and nothing else is written there.
}

ResultCode TreeWriter::Add(const std::uint8_t* key,
                           std::uint32_t record_number) {
  ResultCode r;
  if (leaf_started_ && leaf_count_ == k_) {
    r = SendUp(1, leaf_block_, leaf_last_key_.data());
    if (r != kOk) return r;
    leaf_block_ = next_free_++;
    leaf_count_ = 0;
    leaf_started_ = false;
  }
  std::uint8_t* node;
  r = cache_.Get(leaf_block_, !leaf_started_, &node);
  if (r != kOk) return r;
  leaf_started_ = true;
  WriteEntry(node, leaf_count_, 0, record_number, key);
  ++leaf_count_;
  EncodeFixed32(node + kNodeCountAt, static_cast<std::uint32_t>(leaf_count_));
  std::memcpy(leaf_last_key_.data(), key, key_length_);
  return kOk;
}

ResultCode TreeWriter::AddToLevel(std::size_t level, std::uint32_t child,
                                  const std::uint8_t* key, std::uint32_t* took,
                                  bool* closed) {
  OpenNode& n = nodes_[level];
  std::uint8_t* node;
  ResultCode r;
  *closed = false;
  if (!n.open) {
    n.open = true;
    n.block = next_free_++;
    n.entries = 0;
    if (level == levels_) root_ = n.block;
    r = cache_.Get(n.block, true, &node);
    if (r != kOk) return r;
    WriteEntry(node, 0, child, 0, key);
    n.entries = 1;
    EncodeFixed32(node + kNodeCountAt, 0);
  } else {
    r = cache_.Get(n.block, false, &node);
    if (r != kOk) return r;
    if (n.entries < k_) {
      WriteEntry(node, n.entries, child, 0, key);
      ++n.entries;
      EncodeFixed32(node + kNodeCountAt, static_cast<std::uint32_t>(n.entries - 1));
    } else {
      // Entry K + 1: its child field alone.
      EncodeFixed32(node + kNodeEntriesAt + k_ * entry_size_ + kEntryChildAt,
                    child);
      EncodeFixed32(node + kNodeCountAt, static_cast<std::uint32_t>(k_));
      n.open = false;
      *closed = true;
    }
  }
  *took = n.block;
  return kOk;
}

ResultCode TreeWriter::SendUp(std::size_t level, std::uint32_t child,
                              const std::uint8_t* key) {
  while (true) {
    if (level > levels_) return kOk;  // cannot happen: the levels suffice
    std::uint32_t took;
    bool closed;
    ResultCode r = AddToLevel(level, child, key, &took, &closed);
    if (r != kOk) return r;
    if (!closed) return kOk;
    child = took;
    ++level;
  }
}

ResultCode TreeWriter::Finish(std::uint32_t* root_block,
                              std::uint32_t* next_free_block) {
  std::uint32_t child = leaf_block_;
  for (std::size_t level = 1; level <= levels_; ++level) {
    std::uint32_t took;
    bool closed;
    ResultCode r = AddToLevel(level, child, leaf_last_key_.data(), &took,
                              &closed);
    if (r != kOk) return r;
    child = took;
  }
  ResultCode r = cache_.Flush();
  if (r != kOk) return r;
  *root_block = root_;
  *next_free_block = next_free_;
  return kOk;
}

}  // namespace tables
