// An index-file checker for tests, written from the file's rules and not
// from the builder: it decodes the bytes of a whole .NDX file, walks the
// tree from its root and reports the first rule it finds broken.
//
// Rules checked:
//   - the file is next-free-block * 512 bytes; the root lies inside it;
//   - header: entry size is key length + 10 (character) or 16 with key
//     length 8 (numeric); keys per block is 504 div entry size; reserved
//     bytes, the high bytes of the 16-bit fields and the expression field
//     after its text are 0; the unique byte is 0 or 1;
//   - no records: root 1, next free 2, block 1 all zeros;
//   - otherwise the root is an inner node (a lone leaf still gets one);
//     every block 1..next free - 1 is reached exactly once;
//   - a leaf holds 1..K entries with child 0, record numbers, and zero
//     padding; an inner node with count n holds n + 1 children, n <= K,
//     entries with record number 0 whose key equals the largest key of the
//     child's subtree; with n = K the last entry is a child field alone at
//     4 + K * entry size, else a full entry; all bytes after the last entry
//     are 0;
//   - all leaves at one depth; every leaf but the last holds K keys, every
//     inner node but the rightmost of its level holds K keys;
//   - leaf entries, left to right, strictly ascend by key (signed bytes, or
//     numeric value) and then record number; they cover the record numbers
//     1..N exactly once.

#ifndef ACCTSETUP_TESTING_TREE_CHECKER_H_
#define ACCTSETUP_TESTING_TREE_CHECKER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct IndexEntryView {
  std::vector<std::uint8_t> key;
  std::uint32_t record = 0;
};

struct IndexView {
  std::uint32_t root = 0;
  std::uint32_t next_free = 0;
  std::uint16_t key_length = 0;
  std::uint16_t keys_per_block = 0;
  std::uint16_t key_type = 0;
  std::uint16_t entry_size = 0;
  bool unique = false;
  std::string expression;
  int inner_levels = 0;
  std::vector<IndexEntryView> entries;  // leaf entries, left to right
};

// Checks `file` as the index of a table of `record_count` records. Returns
// an empty string when every rule holds (and fills *view), else a
// description of the first broken rule.
std::string CheckIndexFile(const std::vector<std::uint8_t>& file,
                           std::uint32_t record_count, IndexView* view);

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_TREE_CHECKER_H_
