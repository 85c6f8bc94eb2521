// Indexes as the Jet writer keeps them: the key of a row in an index, the
// lookups behind unique checks (the tree on disk and the keys of rows added
// in this transaction), and the rebuild that merges a tree with the sorted
// entries of new rows and leaves out deleted ones.

#include "jet/write/writer_internal.h"

#include "jet/format/index_page.h"
#include "jet/write/index_key.h"

namespace quillory::jet {

namespace {

// Entries of an index page (keys without their row pointers).
Status PageEntries(const uint8_t* p, std::vector<IndexEntry>* out) {
  // Parsing assumes the Jet 4 page size and format. The entries are moved out, and a page that
  // fails to parse leaves *out untouched.
  IndexPage page;
  if (Status s = ParseIndexPage(p, kJet4PageSize, JetVersion::kJet4, &page); !s) return s;
  *out = std::move(page.entries);
  return {};
}

// Plain UTF-16LE of a stored text value: the compressed form undone, its
// single bytes and UTF-16LE runs alike (a 00 byte switches between them).
std::string PlainText(const std::string& stored) {
  // Text without the FF FE mark is stored uncompressed already and goes back as it is. The casts
  // matter because a plain char may be signed and would then never equal 0xFF.
  if (stored.size() < 2 || uint8_t(stored[0]) != 0xFF || uint8_t(stored[1]) != 0xFE) return stored;
  std::string out;
  out.reserve(2 * stored.size());
  bool compressed = true;
  // After the mark, reading starts in compressed mode. FF FE 41 00 42 04 00 43 gives 41 00, then
  // the pair 42 04 as it stands, then 43 00.
  for (size_t i = 2; i < stored.size();) {
    if (stored[i] == '\0') {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      out.push_back(stored[i++]);
      out.push_back('\0');
    } else {
      // Half a UTF-16 unit at the end of an uncompressed run is dropped.
      if (i + 1 >= stored.size()) break;
      out.append(stored, i, 2);
      i += 2;
    }
  }
  return out;
}

// Walks the leaf entries of an existing tree in order.
class LeafCursor {
 public:
  LeafCursor(WriterPages& store, uint32_t root) : store_(store), next_page_(root) {}
  Status Init() {
    uint8_t page[kJet4PageSize];
    // Goes down to the leftmost leaf and leaves its number in next_page_, so that Next reads it as
    // its first page. The limit of 16 levels ends the walk if damaged child pointers form a
    // circle.
    for (int depth = 0; depth < 16; ++depth) {
      if (Status s = store_.Read(next_page_, page); !s) return s;
      if (page[0] == kPageIndexLeaf) return {};
      if (page[0] != kPageIndexNode) return Status::Error(kErrFail, "Damaged index.");
      std::vector<IndexEntry> entries;
      if (Status s = PageEntries(page, &entries); !s) return s;
      // A node without entries can still have a child, in the pointer at offset 20.
      uint32_t child = entries.empty() ? Get32(page + 20) : entries[0].child;
      if (child == 0) return Status::Error(kErrFail, "Damaged index.");
      next_page_ = child;
    }
    return Status::Error(kErrFail, "Index tree too deep.");
  }
  // false at the end.
  Status Next(bool* has, std::string* key, RowRef* row) {
    // A loop rather than a single test, because a leaf may be empty: such leaves are passed over
    // until one has entries or the chain ends with next page 0.
    while (pos_ >= entries_.size()) {
      if (next_page_ == 0) {
        *has = false;
        return {};
      }
      uint8_t page[kJet4PageSize];
      if (Status s = store_.Read(next_page_, page); !s) return s;
      if (page[0] != kPageIndexLeaf) return Status::Error(kErrFail, "Damaged index leaf chain.");
      if (Status s = PageEntries(page, &entries_); !s) return s;
      pos_ = 0;
      next_page_ = Get32(page + 16);
    }
    const IndexEntry& e = entries_[pos_++];
    *key = e.key;
    *row = e.row;
    *has = true;
    return {};
  }

 private:
  WriterPages& store_;
  uint32_t next_page_;
  std::vector<IndexEntry> entries_;
  size_t pos_ = 0;
};

}  // namespace

// Builds the key by appending one part per index column, in index order. The values must be
// parallel to t.def.columns, since a column is found by its number but its value is taken by
// position.
Status DatabaseWriter::BuildKey(const TableState& t, size_t real, const std::vector<StoredValue>& values,
                                std::string* key, bool* all_null, bool* any_null) const {
  key->clear();
  *all_null = true;
  *any_null = false;
  for (const IndexColumn& ic : t.def.real_indexes[real].columns) {
    size_t d = 0;
    while (d < t.def.columns.size() && t.def.columns[d].number != ic.column_number) ++d;
    if (d == t.def.columns.size()) return Status::Error(kErrFail, "An index names a column that does not exist.");
    const ColumnDef& c = t.def.columns[d];
    const StoredValue& v = values[d];
    // A Boolean has no null: its presence flag is the value itself, so an absent one is indexed as
    // 0 and counts as present for all_null and any_null.
    bool present = v.present || c.type == ColumnType::kBoolean;
    if (present) {
      *all_null = false;
    } else {
      *any_null = true;
    }
    // The sort order is checked before the value matters, so even a null in such a column is
    // refused.
    if ((c.type == ColumnType::kText || c.type == ColumnType::kMemo) &&
        (c.sort_lcid != kGeneralSortLcid || c.sort_version != 0)) {
      return Status::Error(kErrFail, "The index on field '" + c.name +
                                         "' uses a sort order other than General; it cannot be changed here.");
    }
    std::string stored = v.bytes;
    if (c.type == ColumnType::kBoolean) stored = std::string(1, char(v.present ? 1 : 0));
    if (c.type == ColumnType::kText || c.type == ColumnType::kMemo) {
      stored = PlainText(stored);
      // 510 bytes are 255 UTF-16 units. Longer texts that agree in their first 255 units therefore
      // get the same key, and the cut never splits a unit.
      if (stored.size() > 510) stored.resize(510);
    }
    if (Status s = AppendStoredValueKey(*key, c.type, present, stored, ic.ascending); !s) {
      return Status::Error(kErrFail, "The value of field '" + c.name + "' cannot be indexed: " + s.description());
    }
  }
  return {};
}

// Looks for the key alone and ignores row pointers, so the entry of a row deleted in this
// transaction is still found until RebuildIndex has left it out.
Status DatabaseWriter::TreeHasKey(uint32_t root, const std::string& key, bool* found) {
  *found = false;
  uint8_t page[kJet4PageSize];
  uint32_t p = root;
  for (int depth = 0; depth < 16; ++depth) {
    if (Status s = store_->Read(p, page); !s) return s;
    if (page[0] != kPageIndexLeaf && page[0] != kPageIndexNode)
      return Status::Error(kErrFail, "Damaged index at page " + std::to_string(p) + ".");
    std::vector<IndexEntry> entries;
    if (Status s = PageEntries(page, &entries); !s) return s;
    if (page[0] == kPageIndexLeaf) {
      // If all keys of the leaf are smaller, the search goes on in the next leaf, but no further
      // than that one.
      for (int hop = 0; hop < 2; ++hop) {
        for (const IndexEntry& e : entries) {
          // Entries are in key order, so the first key not below the wanted one settles it: with
          // 3, 7, 9 in the leaf, a search for 5 stops at 7 and reports nothing found.
          if (e.key >= key) {
            *found = e.key == key;
            return {};
          }
        }
        uint32_t next = Get32(page + 16);
        if (next == 0) return {};
        if (Status s = store_->Read(next, page); !s) return s;
        if (Status s = PageEntries(page, &entries); !s) return s;
      }
      return {};
    }
    uint32_t child = 0;
    for (const IndexEntry& e : entries) {
      // Taking the first entry not below the key leads to the leftmost child that can hold it,
      // also when several entries share the key.
      if (e.key >= key) {
        child = e.child;
        break;
      }
    }
    // The key is above all entries of the node: go on in the child at offset 20 or, where that is
    // 0, in the last entry's child.
    if (child == 0) child = Get32(page + 20);
    if (child == 0 && !entries.empty()) child = entries.back().child;
    if (child == 0) return {};
    p = child;
  }
  return Status::Error(kErrFail, "Index tree too deep.");
}

// Whether the rows added in this transaction hold the key in a unique
// index. While its keys came in increasing order, only a key not greater
// than the last can be among them; from the first one out of order on, a
// set of key hashes tells, and the sorter confirms a match.
Status DatabaseWriter::PendingHasKey(IndexState& is, const std::string& key, bool* found) {
  *found = false;
  if (!is.pending) return {};
  // With 10, 20 and 30 pending, 40 is answered from pending_max alone, while 25 or 30 has the hash
  // set filled from the sorter. That happens once, so keys added later must be put into the set as
  // well.
  if (is.pending_ordered) {
    if (key > is.pending_max) return {};
    Status inserted;
    Status s = is.pending->ForEachKey([&](std::string_view k) {
      inserted = is.pending_unique.Insert(k);
      return inserted.ok();
    });
    // Two results to check: s is that of the walk over the sorter, inserted that of the hash set,
    // whose failure stops the walk early.
    if (!s) return s;
    if (!inserted) return inserted;
    is.pending_ordered = false;
  }
  bool maybe = false;
  // A miss in the hash set is final. A hit may be two keys sharing a hash, so the sorter has the
  // last word.
  if (Status s = is.pending_unique.MayContain(key, &maybe); !s || !maybe) return s;
  return is.pending->ContainsKey(key, found);
}

// Goes through the tree level by level. Leaves are read too, because the type byte is what tells
// them from nodes.
Status TreePages(WriterPages& store, uint32_t root, std::vector<uint32_t>* out) {
  std::vector<uint32_t> level{root};
  uint8_t page[kJet4PageSize];
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    std::vector<uint32_t> next;
    for (uint32_t p : level) {
      // The root is left out because a rebuilt index keeps its root page, so that page must not be
      // freed.
      if (p != root) out->push_back(p);
      if (Status s = store.Read(p, page); !s) return s;
      if (page[0] != kPageIndexNode) continue;
      std::vector<IndexEntry> entries;
      if (Status s = PageEntries(page, &entries); !s) return s;
      for (const IndexEntry& e : entries) next.push_back(e.child);
      if (Get32(page + 20)) next.push_back(Get32(page + 20));
    }
    level = std::move(next);
  }
  return {};
}

// Merges two sorted streams, the old leaves and the pending entries, into a new tree under the
// same root page number, then frees the old pages, rewrites the index's usage map and resets the
// transaction state.
Status DatabaseWriter::RebuildIndex(TableState& t, size_t real) {
  RealIndex& r = t.def.real_indexes[real];
  IndexState& is = t.indexes[real];
  const std::string root = "page " + std::to_string(r.root_page) + ", where an index of table '" + t.name + "' starts";
  if (Status s = CheckClaim(r.root_page, t.def.tdef_page, root); !s) return s;
  std::vector<uint32_t> old_pages;
  // Listed before the builder gets the root page, from which the old tree is reached.
  if (Status s = TreePages(*store_, r.root_page, &old_pages); !s) return s;
  LeafCursor old(*store_, r.root_page);
  if (Status s = old.Init(); !s) return s;
  bool has_old = false;
  std::string old_key;
  RowRef old_row;
  auto advance = [&]() -> Status {
    // Steps to the next old entry whose row survives. With all_deleted set it runs to the end of
    // the chain and leaves has_old false.
    do {
      if (Status s = old.Next(&has_old, &old_key, &old_row); !s) return s;
    } while (has_old && (t.all_deleted || t.deleted.count(old_row)));
    return {};
  };
  if (Status s = advance(); !s) return s;

  StoreSink sink(*store_, [this](uint32_t* p) { return AllocatePage(p); });
  IndexBuilder builder(&sink, t.def.tdef_page, r.root_page);
  auto emit_new = [&](std::string_view key, RowRef row) -> Status {
    // Old entries that sort before the new one go first. With old 1, 4, 9 and new 5, this adds 1
    // and 4, then 5; the 9 waits for the loop after the sorter is done.
    while (has_old && CompareIndexEntries(old_key, old_row, key, row) < 0) {
      if (Status s = builder.Add(old_key, old_row); !s) return s;
      if (Status s = advance(); !s) return s;
    }
    return builder.Add(key, row);
  };
  if (is.pending) {
    if (Status s = is.pending->Finish(emit_new); !s) return s;
    is.pending.reset();
  }
  while (has_old) {
    if (Status s = builder.Add(old_key, old_row); !s) return s;
    if (Status s = advance(); !s) return s;
  }
  if (Status s = builder.Finish(); !s) return s;
  // Freed only now because the cursor reads these pages during the merge. Each must still be an
  // index page of this table, or ReleasePage fails.
  for (uint32_t p : old_pages)
    if (Status s = ReleasePage(p, PageUse::kIndex, t.def.tdef_page, t.name); !s) return s;

  WriterMapRow map;
  map.ref = r.usage_map;
  // Loaded although its pages are replaced at once: SaveMap needs the row's length and its present
  // bitmap pages, to reuse or free them.
  QUILLORY_LOAD_MAP(map);
  map.pages.clear();
  for (uint32_t p : builder.pages()) map.pages.insert(p);
  map.dirty = true;
  // Must follow the load, since the claims on the bitmap pages are checked as well.
  if (Status s = CheckMapClaim(t, map); !s) return s;
  if (Status s = SaveMap(*store_, map, [this](uint32_t* p) { return AllocatePage(p); }, MapPageFreer(t)); !s)
    return s;
  r.unique_count = builder.distinct_keys();
  t.def_dirty = true;
  is.dirty = false;
  // The pending entries are in the tree now, so the unique check starts over with an empty set,
  // and whether the tree is empty has to be found out again.
  is.pending_unique = KeyHashSet();
  is.pending_ordered = true;
  is.pending_max.clear();
  is.tree_empty = -1;
  return {};
}

}  // namespace quillory::jet
