#include "jet/write/index_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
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
  // What the entries really take: their slots in the vector, as many as it
  // has room for (twice as many once it must grow), and the heap blocks of
  // those too long to live in place.
  if (pending_.size() == pending_.capacity() &&
      used_ + std::max<size_t>(16, 2 * pending_.capacity()) * sizeof(std::string) > budget_)
    if (Status s = SpillRun(); !s) return s;
  if (e.size() >= sizeof(std::string) / 2) used_ += (e.size() + 1 + 2 * sizeof(size_t) + 15) & ~size_t(15);
  pending_.push_back(std::move(e));
  if (used_ + pending_.capacity() * sizeof(std::string) >= budget_) return SpillRun();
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

namespace {

constexpr size_t kBlockHashes = 512;  // hashes per block of a run: 4 KiB
constexpr int kFilterProbes = 4;

uint64_t Rotate(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

}  // namespace

KeyHashSet::KeyHashSet(size_t memory_budget) : budget_(std::max<size_t>(memory_budget, 64 * 1024)) {}
KeyHashSet::~KeyHashSet() = default;
KeyHashSet::KeyHashSet(KeyHashSet&&) noexcept = default;
KeyHashSet& KeyHashSet::operator=(KeyHashSet&&) noexcept = default;

uint64_t KeyHashSet::Hash(std::string_view key) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a, then mixed
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h | 1;  // never 0, the empty mark
}

bool KeyHashSet::TableHas(const std::vector<uint64_t>& table, uint64_t h) {
  if (table.empty()) return false;
  const size_t mask = table.size() - 1;
  for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
    if (table[i] == 0) return false;
    if (table[i] == h) return true;
  }
}

bool KeyHashSet::TableAdd(std::vector<uint64_t>& table, uint64_t h) {
  const size_t mask = table.size() - 1;
  size_t i = size_t(h) & mask;
  for (; table[i]; i = (i + 1) & mask)
    if (table[i] == h) return false;
  table[i] = h;
  return true;
}

// Probes from two halves of the hash (the table uses its low bits).
bool KeyHashSet::FilterHas(uint64_t h) const {
  const uint64_t bits = filter_.size() * 64, step = Rotate(h, 32) | 1;
  for (int k = 0; k < kFilterProbes; ++k) {
    const uint64_t bit = (Rotate(h, 17) + uint64_t(k) * step) % bits;
    if (!((filter_[bit / 64] >> (bit % 64)) & 1)) return false;
  }
  return true;
}

void KeyHashSet::FilterAdd(uint64_t h) {
  const uint64_t bits = filter_.size() * 64, step = Rotate(h, 32) | 1;
  for (int k = 0; k < kFilterProbes; ++k) {
    const uint64_t bit = (Rotate(h, 17) + uint64_t(k) * step) % bits;
    filter_[bit / 64] |= uint64_t(1) << (bit % 64);
  }
}

Status KeyHashSet::Fail(const char* what) {
  if (error_) error_ = Status::Error(kErrFail, std::string("Cannot ") + what + " the temporary file of index keys.");
  return error_;
}

Status KeyHashSet::MayContain(std::string_view key, bool* found) {
  *found = false;
  if (!error_) return error_;
  const uint64_t h = Hash(key);
  if (TableHas(slots_, h)) {
    *found = true;
    return {};
  }
  if (!spilled() || !FilterHas(h)) return {};
  for (const Run& run : runs_)
    if (Status s = RunHas(run, h, found); !s || *found) return s;
  return {};
}

Status KeyHashSet::Insert(std::string_view key) {
  if (!error_) return error_;
  const uint64_t h = Hash(key);
  if (spilled()) FilterAdd(h);
  if ((size_ + 1) * 2 > slots_.size()) {
    const size_t grown = std::max<size_t>(1024, slots_.size() * 2);
    if (!spilled() && grown * sizeof(uint64_t) > budget_) {
      // The budget is reached: from now on a filter of half of it, the
      // latest hashes in a quarter, the rest in the file.
      filter_.assign(budget_ / 2 / sizeof(uint64_t), 0);
      for (uint64_t v : slots_)
        if (v) FilterAdd(v);
      FilterAdd(h);
    }
    if (spilled()) {
      if (Status s = Spill(); !s) return s;
      slots_.assign(std::max<size_t>(1024, std::bit_floor(budget_ / 4 / sizeof(uint64_t))), 0);
    } else {
      std::vector<uint64_t> old = std::move(slots_);
      slots_.assign(grown, 0);
      for (uint64_t v : old)
        if (v) TableAdd(slots_, v);
    }
  }
  if (TableAdd(slots_, h)) ++size_;
  return {};
}

// Writes the hashes in memory to the file as a sorted run, and merges the
// last runs while the one before the last is not at least twice as long:
// so every run is more than twice the next, and there are few.
Status KeyHashSet::Spill() {
  auto end = std::remove(slots_.begin(), slots_.end(), uint64_t(0));
  std::sort(slots_.begin(), end);
  if (Status s = WriteRun(slots_.data(), size_t(end - slots_.begin())); !s) return s;
  size_ = 0;
  while (runs_.size() >= 2 && runs_[runs_.size() - 2].count <= 2 * runs_.back().count)
    if (Status s = MergeLastRuns(); !s) return s;
  return {};
}

Status KeyHashSet::WriteRun(const uint64_t* sorted, size_t n) {
  if (!file_) {
    file_.reset(std::tmpfile());
    if (!file_) return Fail("create");
  }
  Run run;
  run.offset = file_end_;
  run.count = n;
  for (size_t i = 0; i < n; i += kBlockHashes) run.fences.push_back(sorted[i]);
  const size_t bytes = n * sizeof(uint64_t);
  for (size_t done = 0; done < bytes;) {
    ssize_t w = ::pwrite(fileno(file_.get()), reinterpret_cast<const char*>(sorted) + done, bytes - done,
                         off_t(file_end_ + done));
    if (w <= 0) return Fail("write (disk full?)");
    done += size_t(w);
  }
  file_end_ += bytes;
  runs_.push_back(std::move(run));
  return {};
}

// Merges the last two runs into one at the end of the file, read and
// written in pieces; the space of the two is given back to the file system
// where it can take it.
Status KeyHashSet::MergeLastRuns() {
  const Run a = std::move(runs_[runs_.size() - 2]), b = std::move(runs_.back());
  runs_.resize(runs_.size() - 2);
  const int fd = fileno(file_.get());
  constexpr size_t kPiece = 8192;  // hashes read or written at a time
  struct Reader {
    const Run* run;
    uint64_t next = 0;  // hashes read so far
    std::vector<uint64_t> buf;
    size_t pos = 0;
  };
  Reader readers[2] = {{&a, 0, {}, 0}, {&b, 0, {}, 0}};
  auto fill = [&](Reader& r) -> bool {  // false on a read error
    if (r.pos < r.buf.size() || r.next == r.run->count) return true;
    r.buf.resize(std::min<uint64_t>(kPiece, r.run->count - r.next));
    const size_t bytes = r.buf.size() * sizeof(uint64_t);
    if (::pread(fd, r.buf.data(), bytes, off_t(r.run->offset + r.next * sizeof(uint64_t))) != ssize_t(bytes))
      return false;
    r.next += r.buf.size();
    r.pos = 0;
    return true;
  };
  std::vector<uint64_t> out;
  out.reserve(kPiece);
  Run merged;
  merged.offset = file_end_;
  auto flush = [&]() -> bool {
    const size_t bytes = out.size() * sizeof(uint64_t);
    if (::pwrite(fd, out.data(), bytes, off_t(merged.offset + merged.count * sizeof(uint64_t))) != ssize_t(bytes))
      return false;
    merged.count += out.size();
    out.clear();
    return true;
  };
  uint64_t last = 0;
  for (;;) {
    if (!fill(readers[0]) || !fill(readers[1])) return Fail("read");
    Reader* pick = nullptr;
    for (Reader& r : readers)
      if (r.pos < r.buf.size() && (!pick || r.buf[r.pos] < pick->buf[pick->pos])) pick = &r;
    if (!pick) break;
    const uint64_t h = pick->buf[pick->pos++];
    if (h == last) continue;  // in both runs
    last = h;
    if ((merged.count + out.size()) % kBlockHashes == 0) merged.fences.push_back(h);
    out.push_back(h);
    if (out.size() == kPiece && !flush()) return Fail("write (disk full?)");
  }
  if (!out.empty() && !flush()) return Fail("write (disk full?)");
  file_end_ += merged.count * sizeof(uint64_t);
  for (const Run* r : {&a, &b})
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(r->offset), off_t(r->count * sizeof(uint64_t)));
  runs_.push_back(std::move(merged));
  return {};
}

// Reads the one block of a run that would hold h.
Status KeyHashSet::RunHas(const Run& run, uint64_t h, bool* found) {
  *found = false;
  auto after = std::upper_bound(run.fences.begin(), run.fences.end(), h);
  if (after == run.fences.begin()) return {};
  const uint64_t first = uint64_t(after - run.fences.begin() - 1) * kBlockHashes;
  uint64_t block[kBlockHashes];
  const size_t n = size_t(std::min<uint64_t>(kBlockHashes, run.count - first));
  if (::pread(fileno(file_.get()), block, n * sizeof(uint64_t), off_t(run.offset + first * sizeof(uint64_t))) !=
      ssize_t(n * sizeof(uint64_t)))
    return Fail("read");
  *found = std::binary_search(block, block + n, h);
  return {};
}

}  // namespace quillory::jet
