/*
 * Builds an index tree bottom-up from entries in key order, keeping one open leaf and one open
 * node per level in memory. TreeWriter::Put fills the leaf; once it is full, the next entry sends
 * it to BlockWriter, and its separator climbs through SendUp and AddToLevel until a node takes it
 * without closing. Leaves and inner nodes draw block numbers from one counter, so the order in
 * which they start fixes the file's layout. Finish comes once, after the last entry, to link and
 * write the nodes still open and flush the window.
 */
#include "tables/index_tree.h"

#include <algorithm>
#include <cstring>

#include "tables/coding.h"

namespace tables {

namespace {

// Keys of at most this many bytes are copied as one 64-bit number.
constexpr std::size_t kShortKeyBytes = 8;
static_assert(kSortKeyReadBytes >= kShortKeyBytes);
static_assert(kNodePayloadBytes + kShortKeyBytes <= kIndexBlockSize);

}  // namespace

BlockWriter::BlockWriter(File* file)
    : file_(file),
      window_(kIndexWriteWindowBlocks * kIndexBlockSize),
      filled_(kIndexWriteWindowBlocks, false) {}

ResultCode BlockWriter::Put(std::uint32_t block, const IndexBlock& data) {
  if (block < base_) {
    // Its place in the window has been written past: on its own.
    return file_->WriteAt(std::uint64_t{block} * kIndexBlockSize, data);
  }
  // The window moves in whole steps of 256, so base_ is 1, 257, 513 and so on; block 257 lands in
  // slot 0. Flush must come before base_ moves, since it works out the file offsets from base_.
  while (block >= base_ + kIndexWriteWindowBlocks) {
    ResultCode r = Flush();
    if (r != kOk) return r;
    base_ += static_cast<std::uint32_t>(kIndexWriteWindowBlocks);
  }
  const std::size_t slot = block - base_;
  std::memcpy(window_.data() + slot * kIndexBlockSize, data.data(),
              kIndexBlockSize);
  filled_[slot] = true;
  return kOk;
}

ResultCode BlockWriter::Flush() {
  std::size_t i = 0;
  while (i < kIndexWriteWindowBlocks) {
    if (!filled_[i]) {
      ++i;
      continue;
    }
    // One write per run: with slots 0, 1 and 3 filled, two blocks go out together and then one.
    // Clearing the flags keeps a later Flush from writing the run again.
    std::size_t end = i;
    while (end < kIndexWriteWindowBlocks && filled_[end]) filled_[end++] = false;
    ResultCode r = file_->WriteAt(
        (std::uint64_t{base_} + i) * kIndexBlockSize,
        std::span<const std::uint8_t>(window_.data() + i * kIndexBlockSize,
                                      (end - i) * kIndexBlockSize));
    if (r != kOk) return r;
    i = end;
  }
  return kOk;
}

std::size_t TreeWriter::InnerLevels(std::uint64_t n, std::size_t k) {
  // Both divisions round up. With n = 1000 and k = 10 there are 100 leaves, then (100 + 10) / 11 =
  // 10 nodes, then 1, so 2 levels.
  std::uint64_t c = (n + k - 1) / k;
  std::size_t levels = 0;
  while (c > 1) {
    c = (c + k) / (k + 1);
    ++levels;
  }
  return std::max<std::size_t>(levels, 1);
}

// nodes_ is sized from levels_, so levels_ must stay declared before it in the class.
TreeWriter::TreeWriter(File* file, std::size_t key_length,
                       std::size_t entry_size, std::size_t keys_per_block,
                       std::uint64_t entry_count, Progress* progress)
    : writer_(file),
      key_length_(key_length),
      entry_size_(entry_size),
      k_(keys_per_block),
      levels_(InnerLevels(entry_count, keys_per_block)),
      nodes_(levels_ + 1),
      progress_(progress),
      entry_count_(entry_count) {}

void TreeWriter::WriteEntry(IndexBlock& node, std::size_t index,
                            std::uint32_t child, std::uint32_t record_number,
                            const std::uint8_t* key) {
  std::uint8_t* e = EntryAt(node, index);
  EncodeFixed32(e + kEntryChildAt, child);
  EncodeFixed32(e + kEntryRecordAt, record_number);
  if (key_length_ <= kShortKeyBytes) {
    // One 8-byte copy, the bytes past the key zero: they fall on bytes
    // that are 0 (the 2 after a character key, the rest of the node) or on
    // the next entry, written after this one. The node has room for them:
    // its entries end by kNodePayloadBytes.
    std::uint64_t bytes = DecodeFixed64(key);
    // A 3-byte key keeps the low 24 bits. Length 8 skips the mask, because shifting a 64-bit
    // number by 64 is undefined.
    if (key_length_ < kShortKeyBytes) bytes &= (std::uint64_t{1} << (8 * key_length_)) - 1;
    EncodeFixed64(e + kEntryKeyAt, bytes);
  } else {
    std::memcpy(e + kEntryKeyAt, key, key_length_);
  }
  // The bytes after the key (2 for character keys) stay 0: nodes start
  // zero-filled and nothing else is written there.
}

ResultCode TreeWriter::CloseLeaf() {
  EncodeFixed32(leaf_.data() + kNodeCountAt,
                static_cast<std::uint32_t>(leaf_count_));
  ResultCode r = writer_.Put(leaf_block_, leaf_);
  if (r != kOk) return r;
  return SendUp(1, leaf_block_, EntryAt(leaf_, leaf_count_ - 1) + kEntryKeyAt);
}

ResultCode TreeWriter::Put(const std::uint8_t* key,
                           std::uint32_t record_number) {
  // A full leaf is closed only when another entry arrives, so Finish still finds the last leaf
  // open and not empty. Closing comes before the new number is taken: when the first leaf closes,
  // its parent gets block 2 and the next leaf block 3.
  if (leaf_count_ == k_) {
    ResultCode r = CloseLeaf();
    if (r != kOk) return r;
    leaf_block_ = next_free_++;
    leaf_count_ = 0;
    // The separator's key points into leaf_, so the leaf may be cleared only after CloseLeaf has
    // returned.
    leaf_.fill(0);
    if (progress_ != nullptr) {
      progress_->Report(std::min(entries_put_, entry_count_), entry_count_);
    }
  }
  WriteEntry(leaf_, leaf_count_++, 0, record_number, key);
  ++entries_put_;
  return kOk;
}

ResultCode TreeWriter::AddToLevel(std::size_t level, std::uint32_t child,
                                  const std::uint8_t* key, std::uint32_t* took,
                                  bool* closed) {
  OpenNode& n = nodes_[level];
  *closed = false;
  if (!n.open) {
    n.open = true;
    n.block = next_free_++;
    n.data.fill(0);
    if (level == levels_) root_ = n.block;
    WriteEntry(n.data, 0, child, 0, key);
    n.entries = 1;
  } else if (n.entries < k_) {
    WriteEntry(n.data, n.entries, child, 0, key);
    ++n.entries;
  } else {
    // Entry K + 1: its child field alone.
    EncodeFixed32(EntryAt(n.data, k_) + kEntryChildAt, child);
    EncodeFixed32(n.data.data() + kNodeCountAt, static_cast<std::uint32_t>(k_));
    n.open = false;
    *closed = true;
    *took = n.block;
    return writer_.Put(n.block, n.data);
  }
  // The newest entry counts only as a child: three children give count 2. Setting the count at
  // each add lets Finish write an open node as it stands.
  EncodeFixed32(n.data.data() + kNodeCountAt,
                static_cast<std::uint32_t>(n.entries - 1));
  *took = n.block;
  return kOk;
}

ResultCode TreeWriter::SendUp(std::size_t level, std::uint32_t child,
                              const std::uint8_t* key) {
  while (level <= levels_) {  // the levels always suffice
    std::uint32_t took;
    bool closed;
    ResultCode r = AddToLevel(level, child, key, &took, &closed);
    if (r != kOk || !closed) return r;
    child = took;
    ++level;
  }
  return kOk;
}

ResultCode TreeWriter::Finish(std::uint32_t* root_block,
                              std::uint32_t* next_free_block) {
  EncodeFixed32(leaf_.data() + kNodeCountAt,
                static_cast<std::uint32_t>(leaf_count_));
  ResultCode r = writer_.Put(leaf_block_, leaf_);
  if (r != kOk) return r;
  const std::uint8_t* last_key = EntryAt(leaf_, leaf_count_ - 1) + kEntryKeyAt;
  std::uint32_t child = leaf_block_;
  // Unlike SendUp, this does not stop at a node that stays open. With K = 10 and 12 leaves, the
  // first level 1 node closed with 11 children, so the last leaf starts a second one with count 0.
  for (std::size_t level = 1; level <= levels_; ++level) {
    std::uint32_t took;
    bool closed;
    r = AddToLevel(level, child, last_key, &took, &closed);
    if (r != kOk) return r;
    // A node that stays open after taking the last separator is complete.
    if (!closed) {
      r = writer_.Put(took, nodes_[level].data);
      if (r != kOk) return r;
    }
    child = took;
  }
  r = writer_.Flush();
  if (r != kOk) return r;
  *root_block = root_;
  *next_free_block = next_free_;
  return kOk;
}

}  // namespace tables
