// The tree writer of index files: lays the nodes of an index down bottom-up
// in one pass over entries that arrive in key order. The node layout is in
// index_format.h.
//
// Shape: leaves are filled with K (keys per block) entries each, the last
// one with what remains; the first leaf is block 1. A full leaf sends a
// separator (its block, its last key) to level 1. A separator that reaches a
// level with no open node starts a node there (count 0), on a new block; a
// node with fewer than K entries takes it as a full entry (count + 1); a node
// with K entries takes only its child field as entry K + 1, its count becomes
// K, and the node is closed and sends a separator for itself (same key) to
// the level above. After the last entry the last leaf's separator is carried
// through every level, each node that takes it sending a separator for
// itself upwards, so the open node of every level is linked to its parent.
// Levels: with c = ceil(N / K) leaves, one level per c = ceil(c / (K + 1))
// until c is 1, and at least one level (a lone leaf still gets a root with
// count 0 at block 2). The only node of the top level is the root. New
// blocks are numbered from 2 in the order they are started.
//
// Writing: the open leaf and the open node of each level are held in memory
// until they are complete; a complete node never changes again. Complete
// nodes are gathered in a window of kIndexWriteWindowBlocks consecutive
// block numbers and written out in runs of consecutive blocks, so the file
// is written in a few large writes, front to back; a node that completes
// after the window has moved past its block is written on its own.

#ifndef ACCTSETUP_TABLES_INDEX_TREE_H_
#define ACCTSETUP_TABLES_INDEX_TREE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/env.h"
#include "tables/index_format.h"
#include "tables/index_sort.h"
#include "tables/progress.h"
#include "tables/result_code.h"

namespace tables {

inline constexpr std::size_t kIndexWriteWindowBlocks = 256;

using IndexBlock = std::array<std::uint8_t, kIndexBlockSize>;

// Complete blocks of one file on their way to it.
class BlockWriter {
 public:
  // REQUIRES: file outlives the writer.
  explicit BlockWriter(File* file);

  // Takes the final bytes of `block`. Each block is given once.
  ResultCode Put(std::uint32_t block, const IndexBlock& data);

  // Writes every block taken and not yet written.
  ResultCode Flush();

 private:
  File* file_;
  std::uint32_t base_ = 1;  // first block number of the window
  std::vector<std::uint8_t> window_;
  std::vector<bool> filled_;
};

// Takes the ordered entries of the sorter.
class TreeWriter : public EntrySink {
 public:
  // key_length: key bytes per entry; entry_size: bytes per entry;
  // keys_per_block: K; entry_count: N, the number of Add calls to come.
  // REQUIRES: entry_count >= 1 and keys_per_block is
  // KeysPerBlock(entry_size), at least 1.
  // progress, when not null, hears of the entries put, leaf by leaf (the
  // window's writes among them), as done of entry_count.
  TreeWriter(File* file, std::size_t key_length, std::size_t entry_size,
             std::size_t keys_per_block, std::uint64_t entry_count,
             Progress* progress = nullptr);

  // Adds the next entry in key order. REQUIRES: at least
  // max(key length, kSortKeyReadBytes) bytes can be read at key.
  ResultCode Put(const std::uint8_t* key,
                 std::uint32_t record_number) override;

  // After the last Add: links the open nodes, writes every block, and gives
  // the root block and the next free block.
  ResultCode Finish(std::uint32_t* root_block, std::uint32_t* next_free_block);

  // Inner levels for n entries with k keys per block (at least 1 for n >= 1).
  static std::size_t InnerLevels(std::uint64_t n, std::size_t k);

 private:
  struct OpenNode {
    bool open = false;
    std::uint32_t block = 0;
    std::size_t entries = 0;  // entries written, the child-only one included
    IndexBlock data{};
  };

  std::uint8_t* EntryAt(IndexBlock& node, std::size_t index) {
    return node.data() + kNodeEntriesAt + index * entry_size_;
  }
  void WriteEntry(IndexBlock& node, std::size_t index, std::uint32_t child,
                  std::uint32_t record_number, const std::uint8_t* key);
  // The complete leaf goes to the file and sends its separator up.
  ResultCode CloseLeaf();
  // Puts a separator into the open node of `level` (1-based); *took is the
  // block that took it, *closed whether that node is now full and written.
  ResultCode AddToLevel(std::size_t level, std::uint32_t child,
                        const std::uint8_t* key, std::uint32_t* took,
                        bool* closed);
  // A separator sent up by a node that closed at level - 1.
  ResultCode SendUp(std::size_t level, std::uint32_t child,
                    const std::uint8_t* key);

  BlockWriter writer_;
  std::size_t key_length_;
  std::size_t entry_size_;
  std::size_t k_;
  std::size_t levels_;
  std::uint32_t next_free_ = 2;
  std::uint32_t root_ = 0;
  std::uint32_t leaf_block_ = 1;
  std::size_t leaf_count_ = 0;
  IndexBlock leaf_{};
  std::vector<OpenNode> nodes_;  // index 1..levels_
  Progress* progress_;
  std::uint64_t entry_count_;
  std::uint64_t entries_put_ = 0;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_INDEX_TREE_H_
