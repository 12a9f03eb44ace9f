/*
 * Checks the raw bytes of a whole index file against the format's rules and fills a view with what
 * it decodes. CheckIndexFile validates the header first, because the tree walk computes its
 * offsets from those fields without testing them again. Walker then descends depth first from the
 * root, marking blocks as seen, appending leaf entries to the shared IndexView from left to right
 * and noting node counts by level. The shape, reachability, order and coverage checks use what a
 * completed walk gathered, so they must follow it. The first failure ends the check and is
 * returned as text.
 */
#include "testing/tree_checker.h"

#include <cstring>
#include <map>
#include <sstream>

namespace testing_support {

namespace {

constexpr std::size_t kBlock = 512;

std::uint32_t U32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a promoted int, a top byte of 128 or more would not
  // fit after a shift by 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Init must size seen_ before Walk indexes it. The file is held by reference and the view by
// pointer, so both must outlive the walker.
class Walker {
 public:
  Walker(const std::vector<std::uint8_t>& file, IndexView* view)
      : file_(file), view_(view) {}

  std::string error;

  // Key comparison: <0, 0, >0.
  int CompareKeys(const std::vector<std::uint8_t>& a,
                  const std::vector<std::uint8_t>& b) const {
    if (view_->key_type == 1) {
      double x, y;
      std::uint64_t bx = 0, by = 0;
      // Combining from the last byte down reads the key as little-endian whatever the host's byte
      // order.
      for (int i = 7; i >= 0; --i) {
        bx = (bx << 8) | a[static_cast<std::size_t>(i)];
        by = (by << 8) | b[static_cast<std::size_t>(i)];
      }
      std::memcpy(&x, &bx, 8);
      std::memcpy(&y, &by, 8);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Bytes compare as signed: 0xE9 becomes -23 and sorts before 'A' (65), where an unsigned
      // comparison would put it after.
      int x = static_cast<std::int8_t>(a[i]);
      int y = static_cast<std::int8_t>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }

  bool Fail(const std::string& what, std::uint32_t block) {
    // Only the first message is kept; the constant false lets callers fail and return in one
    // statement.
    if (error.empty()) {
      std::ostringstream s;
      s << "block " << block << ": " << what;
      error = s.str();
    }
    return false;
  }

  // Walks the subtree at `block`, `depth` levels below the root; *max_key is
  // the largest key in it.
  bool Walk(std::uint32_t block, int depth, std::vector<std::uint8_t>* max_key) {
    if (block == 0 || block >= view_->next_free)
      return Fail("child outside the file", block);
    // Marking the block before descending ends a cycle at its second visit and also catches a
    // block shared by two parents.
    if (seen_[block]) return Fail("reached twice", block);
    seen_[block] = true;
    const std::uint8_t* node = file_.data() + block * kBlock;
    const std::size_t es = view_->entry_size;
    const std::size_t kl = view_->key_length;
    const std::size_t k = view_->keys_per_block;
    // The header checks make this 2 for character keys and 0 for numeric ones, so the subtraction
    // cannot wrap.
    const std::size_t pad = es - 8 - kl;
    const std::uint32_t n = U32(node);
    // Block 0 is the header and never a valid child, so a zero child in the first entry marks a
    // leaf.
    const bool leaf = U32(node + 4) == 0;
    auto key_at = [&](std::size_t i) {
      const std::uint8_t* e = node + 4 + i * es;
      return std::vector<std::uint8_t>(e + 8, e + 8 + kl);
    };
    if (leaf) {
      if (n < 1 || n > k) return Fail("leaf count out of 1..K", block);
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (depth != leaf_depth_) return Fail("leaves at different depths", block);
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* e = node + 4 + i * es;
        if (U32(e) != 0) return Fail("leaf entry with a child", block);
        if (!AllZero(e + 8 + kl, pad)) return Fail("entry padding not zero", block);
        view_->entries.push_back({key_at(i), U32(e + 4)});
      }
      if (!AllZero(node + 4 + n * es, kBlock - 4 - n * es))
        return Fail("bytes after the last leaf entry not zero", block);
      leaves_.push_back({block, n});
      *max_key = key_at(n - 1);
      return true;
    }
    if (n > k) return Fail("inner count above K", block);
    levels_[depth].push_back({block, n});
    for (std::size_t i = 0; i <= n; ++i) {
      const std::uint8_t* e = node + 4 + i * es;
      // With n = K the last entry has room only for its child. For 10-byte keys, entries take 20
      // bytes and K is 25, so that child sits at offset 504 and the 4 bytes from 508 must be zero.
      const bool child_only = (i == k);
      std::vector<std::uint8_t> sub_max;
      if (!Walk(U32(e), depth + 1, &sub_max)) return false;
      if (child_only) {
        if (!AllZero(e + 4, kBlock - 4 - k * es - 4))
          return Fail("bytes after the child-only entry not zero", block);
        *max_key = sub_max;
        // This node has no separator for its last subtree, so the maximum goes up to be compared
        // in an ancestor, if one has a key for it.
        continue;
      }
      if (U32(e + 4) != 0) return Fail("inner entry with a record number", block);
      if (!AllZero(e + 8 + kl, pad)) return Fail("entry padding not zero", block);
      if (key_at(i) != sub_max)
        return Fail("separator differs from the subtree's largest key", block);
      // Reached only when n < K, where the last child has a full entry. A root above a lone leaf
      // has n = 0 and stops here on its first pass.
      if (i == n) {
        if (!AllZero(e + es, kBlock - 4 - (n + 1) * es))
          return Fail("bytes after the last inner entry not zero", block);
        *max_key = sub_max;
      }
    }
    return true;
  }

  bool CheckShape() {
    // Depth-first order puts the rightmost leaf last, and only that one may be partly filled.
    for (std::size_t i = 0; i + 1 < leaves_.size(); ++i) {
      if (leaves_[i].second != view_->keys_per_block)
        return Fail("leaf other than the last is not full", leaves_[i].first);
    }
    for (auto& [depth, nodes] : levels_) {
      for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        if (nodes[i].second != view_->keys_per_block)
          return Fail("inner node other than the rightmost is not full",
                      nodes[i].first);
      }
    }
    // The root is at depth 0, so a root directly above the leaves gives 1.
    view_->inner_levels = leaf_depth_;
    return true;
  }

  void Init(std::uint32_t blocks) { seen_.assign(blocks, false); }
  const std::vector<bool>& seen() const { return seen_; }

 private:
  const std::vector<std::uint8_t>& file_;
  IndexView* view_;
  std::vector<bool> seen_;
  int leaf_depth_ = -1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves_;
  std::map<int, std::vector<std::pair<std::uint32_t, std::uint32_t>>> levels_;
};

}  // namespace

std::string CheckIndexFile(const std::vector<std::uint8_t>& file,
                           std::uint32_t record_count, IndexView* view) {
  *view = IndexView{};
  if (file.size() < 2 * kBlock || file.size() % kBlock != 0)
    return "file length is not a whole number of blocks, at least 2";
  const std::uint8_t* h = file.data();
  view->root = U32(h);
  view->next_free = U32(h + 4);
  view->key_length = U16(h + 12);
  view->keys_per_block = U16(h + 14);
  view->key_type = U16(h + 16);
  view->entry_size = U16(h + 18);
  view->unique = h[23] == 1;
  if (static_cast<std::uint64_t>(view->next_free) * kBlock != file.size())
    return "next free block does not match the file length";
  if (!AllZero(h + 8, 4) || !AllZero(h + 20, 3) || !AllZero(h + 124, 388))
    return "reserved header bytes not zero";
  // Zero high bytes cap the entry size at 255, which keeps keys per block at 1 or more.
  if (h[13] != 0 || h[15] != 0 || h[17] != 0 || h[19] != 0)
    return "high byte of a 16-bit header field not zero";
  if (h[23] > 1) return "unique byte not 0 or 1";
  std::size_t text_length = 0;
  while (text_length < 100 && h[24 + text_length] != 0) ++text_length;
  // Text that fills all 100 bytes has no terminator and leaves an empty range, which passes.
  if (!AllZero(h + 24 + text_length, 100 - text_length))
    return "expression field not zero after its text";
  view->expression.assign(reinterpret_cast<const char*>(h + 24), text_length);
  if (view->key_type == 0) {
    if (view->entry_size != view->key_length + 10)
      return "character entry size is not key length + 10";
  } else if (view->key_type == 1) {
    if (view->key_length != 8 || view->entry_size != 16)
      return "numeric key not 8 bytes in 16-byte entries";
  } else {
    return "key type not 0 or 1";
  }
  if (view->key_length == 0) return "key length 0";
  if (view->keys_per_block != 504 / view->entry_size)
    return "keys per block is not 504 div entry size";

  if (record_count == 0) {
    if (view->root != 1 || view->next_free != 2)
      return "empty index: root or next free block wrong";
    if (!AllZero(h + kBlock, kBlock)) return "empty index: block 1 not zero";
    return "";
  }
  if (view->root == 0 || view->root >= view->next_free)
    return "root outside the file";
  if (U32(h + view->root * kBlock + 4) == 0) return "root is a leaf";

  Walker walker(file, view);
  walker.Init(view->next_free);
  std::vector<std::uint8_t> max_key;
  if (!walker.Walk(view->root, 0, &max_key)) return walker.error;
  if (!walker.CheckShape()) return walker.error;
  // Starts at 1 because block 0 is the header. Together with the walk's refusal of second visits,
  // this proves each block is reached exactly once.
  for (std::uint32_t b = 1; b < view->next_free; ++b) {
    if (!walker.seen()[b]) {
      return "block " + std::to_string(b) + " not reached from the root";
    }
  }
  for (std::size_t i = 1; i < view->entries.size(); ++i) {
    int c = walker.CompareKeys(view->entries[i - 1].key, view->entries[i].key);
    // Equal keys need strictly rising record numbers: 4 then 7 passes, 4 then 4 fails.
    if (c > 0 || (c == 0 && view->entries[i - 1].record >= view->entries[i].record))
      return "leaf entries out of order at position " + std::to_string(i);
  }
  if (view->entries.size() != record_count)
    return "leaf entries do not number the records";
  std::vector<bool> covered(record_count + 1, false);
  for (const IndexEntryView& e : view->entries) {
    // The range tests must precede the lookup in covered. With exactly N entries, all in 1..N and
    // none repeated, no record can be missing.
    if (e.record < 1 || e.record > record_count || covered[e.record])
      return "record " + std::to_string(e.record) + " out of range or twice";
    covered[e.record] = true;
  }
  return "";
}

}  // namespace testing_support
