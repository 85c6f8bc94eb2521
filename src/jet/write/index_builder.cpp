#include "jet/write/index_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <queue>

#include "jet/format/coding.h"

namespace quillory::jet {
namespace {

void AppendIndexRowRef(std::string& s, RowRef row) {
  s.push_back(char(row.page >> 16));
  s.push_back(char(row.page >> 8));
  s.push_back(char(row.page));
  s.push_back(char(row.row));
}

void AppendBigEndian32(std::string& s, uint32_t v) {
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

RowRef IndexRowRefAt(const char* p) {
  const auto* q = reinterpret_cast<const uint8_t*>(p);
  return RowRef{(uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2], q[3]};
}

// Orders "key + row ref" strings as index entries.
bool EntryLess(const std::string& a, const std::string& b) {
  return CompareIndexEntries(std::string_view(a).substr(0, a.size() - 4), IndexRowRefAt(a.data() + a.size() - 4),
                             std::string_view(b).substr(0, b.size() - 4),
                             IndexRowRefAt(b.data() + b.size() - 4)) < 0;
}

}  // namespace

int CompareIndexEntries(std::string_view key_a, RowRef a, std::string_view key_b, RowRef b) {
  int c = key_a.compare(key_b);  // char_traits<char> compares as unsigned bytes
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.page != b.page) return a.page < b.page ? -1 : 1;
  if (a.row != b.row) return a.row < b.row ? -1 : 1;
  return 0;
}

// One level of the tree under construction. Level 0 holds leaves.
struct IndexBuilder::Level {
  bool leaf = true;
  // The open page: full entries as they will be stored (leaf: key + row ref;
  // node: key + row ref + child page), and their byte total.
  std::vector<std::string> entries;
  size_t bytes = 0;
  // The last closed page of this level, kept until its next sibling is known.
  bool has_pending = false;
  uint32_t pending_page = 0;
  uint32_t pending_prev = 0;
  std::vector<std::string> pending_entries;
};

IndexBuilder::IndexBuilder(PageSink* sink, uint32_t tdef_page, uint32_t root_page)
    : sink_(sink), tdef_page_(tdef_page), root_page_(root_page) {
  levels_.push_back(std::make_unique<Level>());
}

IndexBuilder::~IndexBuilder() = default;

Status IndexBuilder::Add(std::string_view key, RowRef row) {
  if (!error_) return error_;
  if (finished_) return error_ = Status::Error(kErrFail, "Index builder used after Finish.");
  if (entries_ > 0) {
    int c = CompareIndexEntries(last_key_, last_row_, key, row);
    if (c >= 0) return error_ = Status::Error(kErrFail, "Index entries out of order.");
  }
  if (entries_ == 0 || key != std::string_view(last_key_)) ++distinct_;
  last_key_.assign(key);
  last_row_ = row;
  ++entries_;

  std::string entry(key);
  AppendIndexRowRef(entry, row);
  // The largest entry must still fit a node page with its child pointer.
  if (entry.size() + 4 > kIndexEntrySpace) return error_ = Status::Error(kErrFail, "Index key too long.");
  Level& leaf = *levels_[0];
  if (!leaf.entries.empty() && leaf.bytes + entry.size() > kIndexEntrySpace) {
    if (!(error_ = CloseLevelPage(0, false))) return error_;
  }
  leaf.bytes += entry.size();
  leaf.entries.push_back(std::move(entry));
  return {};
}

// Adds a child (its last entry `core` and its page) to the open node page of
// `level`, closing that page first when the child would not fit.
Status IndexBuilder::Push(size_t level, std::string_view core, uint32_t child_page) {
  if (levels_.size() <= level) {
    levels_.push_back(std::make_unique<Level>());
    levels_.back()->leaf = false;
  }
  Level& node = *levels_[level];
  // Every child already on the page becomes a stored entry once another
  // child follows; the newest child sits in the tail.
  if (!node.entries.empty() && node.bytes > kIndexEntrySpace) {
    if (Status s = CloseLevelPage(level, false); !s) return s;
  }
  std::string entry(core);
  AppendBigEndian32(entry, child_page);
  node.bytes += entry.size();
  node.entries.push_back(std::move(entry));
  return {};
}

Status IndexBuilder::CloseLevelPage(size_t level, bool is_root) {
  Level& lv = *levels_[level];
  if (is_root) {
    lv.has_pending = true;
    lv.pending_page = root_page_;
    lv.pending_prev = 0;
    lv.pending_entries = std::move(lv.entries);
    lv.entries.clear();
    lv.bytes = 0;
    pages_.push_back(root_page_);
    return WritePending(level, 0);
  }
  uint32_t page = 0;
  if (Status s = sink_->AllocatePage(&page); !s) return s;
  pages_.push_back(page);
  std::vector<std::string> entries = std::move(lv.entries);
  lv.entries.clear();
  lv.bytes = 0;
  const std::string& last = entries.back();
  std::string_view core = lv.leaf ? std::string_view(last) : std::string_view(last).substr(0, last.size() - 4);

  // Whether the parent starts a new page for this child decides, for node
  // pages, whether the previous page of this level is its sibling.
  bool parent_had_entries = levels_.size() > level + 1 && !levels_[level + 1]->entries.empty();
  size_t parent_before = parent_had_entries ? levels_[level + 1]->entries.size() : 0;
  if (Status s = Push(level + 1, core, page); !s) return s;
  Level& self = *levels_[level];  // Push may have grown levels_
  bool same_parent = parent_had_entries && levels_[level + 1]->entries.size() == parent_before + 1;
  bool linked = self.leaf || same_parent;

  uint32_t prev = 0;
  if (self.has_pending) {
    if (Status s = WritePending(level, linked ? page : 0); !s) return s;
    if (linked) prev = self.pending_page;
  }
  self.has_pending = true;
  self.pending_page = page;
  self.pending_prev = prev;
  self.pending_entries = std::move(entries);
  return {};
}

Status IndexBuilder::WritePending(size_t level, uint32_t next_page) {
  Level& lv = *levels_[level];
  if (!lv.has_pending) return {};
  uint8_t page[kJet4PageSize] = {};
  page[0] = lv.leaf ? kPageIndexLeaf : kPageIndexNode;
  page[1] = 0x01;
  Put32(page + 4, tdef_page_);
  Put32(page + 12, lv.pending_prev);
  Put32(page + 16, next_page);
  page[26] = lv.leaf ? 0x00 : 0x01;
  const std::vector<std::string>& entries = lv.pending_entries;
  size_t stored = entries.size();
  if (!lv.leaf && entries.size() > 1) {
    // The last child goes into the tail.
    const std::string& tail = entries.back();
    Put32(page + 20, (uint32_t(uint8_t(tail[tail.size() - 4])) << 24) |
                         (uint32_t(uint8_t(tail[tail.size() - 3])) << 16) |
                         (uint32_t(uint8_t(tail[tail.size() - 2])) << 8) | uint8_t(tail[tail.size() - 1]));
    --stored;
  }
  size_t pos = 0;
  for (size_t i = 0; i < stored; ++i) {
    const std::string& e = entries[i];
    if (pos + e.size() > kIndexEntrySpace) return Status::Error(kErrFail, "Index page overflow.");
    std::memcpy(page + kIndexEntryStart + pos, e.data(), e.size());
    pos += e.size();
    page[27 + pos / 8] |= uint8_t(1u << (pos % 8));
  }
  Put16(page + 2, uint16_t(kIndexEntrySpace - pos));
  lv.has_pending = false;
  lv.pending_entries.clear();
  return sink_->WritePage(lv.pending_page, page);
}

Status IndexBuilder::Finish() {
  if (!error_) return error_;
  if (finished_) return {};
  finished_ = true;
  for (size_t level = 0; level < levels_.size(); ++level) {
    bool top = levels_.size() == level + 1;
    if (top) {
      // Never pushed upward: this level's only page is the root.
      return error_ = CloseLevelPage(level, true);
    }
    if (!levels_[level]->entries.empty()) {
      if (!(error_ = CloseLevelPage(level, false))) return error_;
    }
    if (!(error_ = WritePending(level, 0))) return error_;
  }
  return error_;
}

// ---------------------------------------------------------------------------

IndexEntrySorter::IndexEntrySorter(size_t memory_budget) : budget_(memory_budget) {}

IndexEntrySorter::~IndexEntrySorter() {
  if (spill_) std::fclose(spill_);
}

Status IndexEntrySorter::Add(std::string_view key, RowRef row) {
  std::string e(key);
  AppendIndexRowRef(e, row);
  used_ += e.size() + sizeof(std::string);
  pending_.push_back(std::move(e));
  if (used_ >= budget_) return SpillRun();
  return {};
}

// Run format in the spill file: per entry u16 length + bytes.
Status IndexEntrySorter::SpillRun() {
  if (pending_.empty()) return {};
  if (!spill_) {
    spill_ = std::tmpfile();
    if (!spill_) return Status::Error(kErrFail, "Cannot create a temporary file for sorting index entries.");
  }
  std::sort(pending_.begin(), pending_.end(), EntryLess);
  if (std::fseek(spill_, 0, SEEK_END) != 0) return Status::Error(kErrFail, "Cannot write the sort file.");
  Run run;
  run.offset = std::ftell(spill_);
  run.count = pending_.size();
  for (const std::string& e : pending_) {
    uint8_t len[2];
    Put16(len, uint16_t(e.size()));
    if (std::fwrite(len, 1, 2, spill_) != 2 || std::fwrite(e.data(), 1, e.size(), spill_) != e.size())
      return Status::Error(kErrFail, "Cannot write the sort file (disk full?).");
  }
  if (std::fflush(spill_) != 0) return Status::Error(kErrFail, "Cannot write the sort file (disk full?).");
  runs_.push_back(run);
  pending_.clear();
  pending_.shrink_to_fit();
  used_ = 0;
  return {};
}

Status IndexEntrySorter::Finish(const std::function<Status(std::string_view key, RowRef row)>& emit) {
  auto emit_entry = [&](const std::string& e) {
    return emit(std::string_view(e).substr(0, e.size() - 4), IndexRowRefAt(e.data() + e.size() - 4));
  };
  if (runs_.empty()) {
    std::sort(pending_.begin(), pending_.end(), EntryLess);
    for (const std::string& e : pending_)
      if (Status s = emit_entry(e); !s) return s;
    pending_.clear();
    return {};
  }
  if (Status s = SpillRun(); !s) return s;

  // k-way merge; each run is read through a small buffer of its own.
  struct Reader {
    long offset;
    uint64_t left;
    std::string buf;
    size_t pos = 0;
    std::string current;
  };
  const int fd = fileno(spill_);
  const size_t chunk = std::max<size_t>(4096, std::min<size_t>(1u << 20, budget_ / (runs_.size() + 1)));
  std::vector<Reader> readers;
  for (const Run& r : runs_) readers.push_back(Reader{r.offset, r.count, {}, 0, {}});
  auto fill = [&](Reader& r, size_t need) -> bool {
    if (r.buf.size() - r.pos >= need) return true;
    r.buf.erase(0, r.pos);
    r.pos = 0;
    size_t want = std::max(chunk, need);
    size_t old = r.buf.size();
    r.buf.resize(old + want);
    ssize_t got = pread(fd, r.buf.data() + old, want, r.offset);
    if (got < 0) got = 0;
    r.buf.resize(old + size_t(got));
    r.offset += got;
    return r.buf.size() >= need;
  };
  auto next = [&](Reader& r) -> int {  // 1 = have entry, 0 = done, -1 = error
    if (r.left == 0) return 0;
    if (!fill(r, 2)) return -1;
    uint16_t len = Get16(reinterpret_cast<const uint8_t*>(r.buf.data() + r.pos));
    if (!fill(r, 2 + size_t(len))) return -1;
    r.current.assign(r.buf, r.pos + 2, len);
    r.pos += 2 + len;
    --r.left;
    return 1;
  };
  auto greater = [&](size_t a, size_t b) { return EntryLess(readers[b].current, readers[a].current); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  for (size_t i = 0; i < readers.size(); ++i) {
    int n = next(readers[i]);
    if (n < 0) return Status::Error(kErrFail, "Cannot read the sort file.");
    if (n > 0) heap.push(i);
  }
  while (!heap.empty()) {
    size_t i = heap.top();
    heap.pop();
    if (Status s = emit_entry(readers[i].current); !s) return s;
    int n = next(readers[i]);
    if (n < 0) return Status::Error(kErrFail, "Cannot read the sort file.");
    if (n > 0) heap.push(i);
  }
  runs_.clear();
  return {};
}

Status IndexEntrySorter::ForEachKey(const std::function<bool(std::string_view key)>& visit) {
  for (const std::string& e : pending_)
    if (!visit(std::string_view(e).substr(0, e.size() - 4))) return {};
  if (runs_.empty()) return {};
  const int fd = fileno(spill_);
  std::string buf, e;
  for (const Run& r : runs_) {
    long offset = r.offset;
    size_t pos = 0;
    buf.clear();
    auto fill = [&](size_t need) {
      if (buf.size() - pos >= need) return true;
      buf.erase(0, pos);
      pos = 0;
      size_t old = buf.size(), want = std::max<size_t>(need, 1 << 16);
      buf.resize(old + want);
      ssize_t got = pread(fd, buf.data() + old, want, offset);
      buf.resize(old + size_t(std::max<ssize_t>(got, 0)));
      offset += std::max<ssize_t>(got, 0);
      return buf.size() >= need;
    };
    for (uint64_t i = 0; i < r.count; ++i) {
      if (!fill(2)) return Status::Error(kErrFail, "Cannot read the sort file.");
      size_t len = Get16(reinterpret_cast<const uint8_t*>(buf.data() + pos));
      if (!fill(2 + len)) return Status::Error(kErrFail, "Cannot read the sort file.");
      e.assign(buf, pos + 2, len);
      pos += 2 + len;
      if (!visit(std::string_view(e).substr(0, e.size() - 4))) return {};
    }
  }
  return {};
}

Status IndexEntrySorter::ContainsKey(std::string_view key, bool* found) {
  *found = false;
  return ForEachKey([&](std::string_view k) {
    *found = k == key;
    return !*found;
  });
}

uint64_t KeyHashSet::Hash(std::string_view key) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a, then mixed
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h | 1;  // never 0, the empty mark
}

bool KeyHashSet::MayContain(std::string_view key) const {
  if (slots_.empty()) return false;
  const uint64_t h = Hash(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) return false;
    if (slots_[i] == h) return true;
  }
}

bool KeyHashSet::Insert(std::string_view key) {
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(1024, old.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (uint64_t h : old) {
      if (!h) continue;
      size_t i = size_t(h) & mask;
      while (slots_[i]) i = (i + 1) & mask;
      slots_[i] = h;
    }
  }
  const uint64_t h = Hash(key);
  const size_t mask = slots_.size() - 1;
  size_t i = size_t(h) & mask;
  for (; slots_[i]; i = (i + 1) & mask)
    if (slots_[i] == h) return true;
  slots_[i] = h;
  ++size_;
  return false;
}

}  // namespace quillory::jet
