#pragma once

// Bulk construction of an index B-tree from entries that arrive in index
// order, and an external sorter that puts entries into that order.
//
// Index page (leaf 0x04, node 0x03):
//
//    0 u8 type | 1 u8 0x01 | 2 u16 free space = 4096 - 480 - entry bytes
//    4 u32 TDEF page of the table        8 u32 0
//   12 u32 previous page on this level  16 u32 next page on this level
//   20 u32 node: tail child (0 on leaves)
//   24 u16 shared prefix length (always 0 here)
//   26 u8  0x01 on nodes, 0x00 on leaves
//   27     entry-end bitmap: bit i set = an entry ends i bytes after 480
//  480     entries back to back (at most 3616 bytes)
//
// Leaf entry: key + 3-byte big-endian page + row number of the table row.
// Node entry: the last entry of the child's subtree + big-endian u32 child
// page. A node stores an entry for every child but the last, which it keeps
// in the tail field; a node with a single child stores it as an entry.
// Leaves are linked (prev/next) across the whole index, node pages with the
// node pages of the same parent. The root page is fixed by the caller; the
// top page of the finished tree is written there.
//
// Memory stays flat: the builder holds one open page per tree level and one
// finished page per level whose sibling link is not yet known.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/status.h"

namespace quillory::jet {

inline constexpr size_t kIndexEntryStart = 480;
inline constexpr size_t kIndexEntrySpace = kJet4PageSize - kIndexEntryStart;  // 3616

// Where the builder gets page numbers and puts finished pages.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual Status AllocatePage(uint32_t* page) = 0;
  virtual Status WritePage(uint32_t page, const uint8_t* bytes) = 0;  // kJet4PageSize bytes
};

// Entry order: key bytes as unsigned bytes (a prefix first), then page, then row.
int CompareIndexEntries(std::string_view key_a, RowRef a, std::string_view key_b, RowRef b);

class IndexBuilder {
 public:
  IndexBuilder(PageSink* sink, uint32_t tdef_page, uint32_t root_page);
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // Entries must come in strictly increasing order.
  Status Add(std::string_view key, RowRef row);
  // Writes the remaining pages; the tree's top page goes into the root page.
  Status Finish();

  uint64_t entry_count() const { return entries_; }
  uint32_t distinct_keys() const { return distinct_; }
  // Every page of the tree, root included (for the index usage map).
  const std::vector<uint32_t>& pages() const { return pages_; }

 private:
  struct Level;
  Status Push(size_t level, std::string_view entry_core, uint32_t child_page);
  Status CloseLevelPage(size_t level, bool is_root);
  Status WritePending(size_t level, uint32_t next_page);

  PageSink* sink_;
  uint32_t tdef_page_;
  uint32_t root_page_;
  std::vector<std::unique_ptr<Level>> levels_;
  std::string last_key_;
  RowRef last_row_;
  uint64_t entries_ = 0;
  uint32_t distinct_ = 0;
  std::vector<uint32_t> pages_;
  Status error_;
  bool finished_ = false;
};

// Collects (key, row) pairs in any order and hands them back sorted. Keeps
// at most `memory_budget` bytes in memory; beyond that it writes sorted runs
// to an anonymous temporary file and merges them.
class IndexEntrySorter {
 public:
  explicit IndexEntrySorter(size_t memory_budget = 8u << 20);
  ~IndexEntrySorter();
  IndexEntrySorter(const IndexEntrySorter&) = delete;
  IndexEntrySorter& operator=(const IndexEntrySorter&) = delete;

  Status Add(std::string_view key, RowRef row);
  // Calls `emit` for every entry in index order. Duplicated (key, row)
  // pairs are passed on as they are.
  Status Finish(const std::function<Status(std::string_view key, RowRef row)>& emit);

  size_t run_count() const { return runs_.size(); }

  // Whether an entry with exactly this key was added (reads the spilled runs;
  // meant for the rare confirmation of a suspected duplicate).
  Status ContainsKey(std::string_view key, bool* found);
  // Every key added so far, in no particular order; `visit` returns false to
  // stop.
  Status ForEachKey(const std::function<bool(std::string_view key)>& visit);

 private:
  struct Run {
    long offset = 0;
    uint64_t count = 0;
  };
  Status SpillRun();

  size_t budget_;
  size_t used_ = 0;  // heap blocks of the pending entries
  std::vector<std::string> pending_;  // key + 4-byte big-endian row ref
  std::FILE* spill_ = nullptr;
  std::vector<Run> runs_;
};

// A set of 64-bit key hashes, for telling at once that a key is new. Up to
// `memory_budget` bytes it is a table in memory (open addressing, 16 bytes
// per key at most). Beyond, memory stays flat however many keys come: the
// hashes go to an anonymous temporary file as sorted runs (merged as they
// pile up, so there are few), and memory keeps a Bloom filter of a fixed
// size, the latest hashes, and the first hash of every 4 KiB of each run.
// A key the filter does not know is new without reading the file; for the
// others one block of each run is read. An error of the file is kept:
// every later call returns it.
class KeyHashSet {
 public:
  explicit KeyHashSet(size_t memory_budget = 8u << 20);
  ~KeyHashSet();
  KeyHashSet(KeyHashSet&& other) noexcept;
  KeyHashSet& operator=(KeyHashSet&& other) noexcept;

  Status Insert(std::string_view key);
  // Whether the key's hash is there (another key of the same hash counts).
  Status MayContain(std::string_view key, bool* found);
  bool spilled() const { return !filter_.empty(); }
  size_t run_count() const { return runs_.size(); }

 private:
  struct Run {
    uint64_t offset = 0;  // bytes into the file
    uint64_t count = 0;
    std::vector<uint64_t> fences;  // first hash of each block
  };
  static uint64_t Hash(std::string_view key);
  static bool TableHas(const std::vector<uint64_t>& table, uint64_t h);
  // Adds h to an open-addressing table; false when it was there.
  static bool TableAdd(std::vector<uint64_t>& table, uint64_t h);
  bool FilterHas(uint64_t h) const;
  void FilterAdd(uint64_t h);
  Status Spill();
  Status WriteRun(const uint64_t* sorted, size_t n);
  Status MergeLastRuns();
  Status RunHas(const Run& run, uint64_t h, bool* found);
  Status Fail(const char* what);

  size_t budget_;
  std::vector<uint64_t> slots_;  // the table in memory, later the latest hashes; 0 = empty
  size_t size_ = 0;              // hashes in slots_
  std::vector<uint64_t> filter_;  // Bloom filter bits, once spilled
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
  uint64_t file_end_ = 0;
  std::vector<Run> runs_;  // oldest (largest) first
  Status error_;
};

}  // namespace quillory::jet
