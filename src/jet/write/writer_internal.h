#pragma once

// What the parts of the Jet writer share; only they include it.
//   writer.cpp          opening (and the checks of a file before writing),
//                       statements as transactions, commit, rollback, close
//   writer_pages.cpp    the global usage map, pages handed out and freed,
//                       the usage maps of tables, indexes and long values
//   writer_catalog.cpp  tables as the writer keeps them (found, loaded,
//                       their definitions written back) and the bookkeeping
//                       of MSysObjects, MSysACEs and MSysRelationships
//   writer_rows.cpp     added rows and their long values, deleted rows
//   writer_indexes.cpp  index keys, unique checks, the rebuild of an index
//   writer_ddl.cpp      CREATE TABLE, CREATE INDEX, DROP TABLE, ALTER TABLE
//                       ... DROP CONSTRAINT and the renaming of a table
// This header holds the writer's access to its store, the state it keeps
// per table during a transaction, the global usage map, the reading and
// writing of usage-map rows and the small helpers those files use.

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/coding.h"
#include "jet/format/model.h"
#include "jet/format/status.h"
#include "jet/write/index_builder.h"
#include "jet/write/row_builder.h"
#include "jet/write/writer.h"

namespace quillory::jet {

inline constexpr size_t kBitmapPageBits = (kJet4PageSize - 4) * 8;  // pages covered by one type-0x05 page

inline const char kDuplicateMessage[] =
    "The changes you requested to the table were not successful because they would create duplicate values in the "
    "index, primary key, or relationship. Change the data in the field or fields that contain duplicate data, "
    "remove the index, or redefine the index to permit duplicate entries and try again.";

inline std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Position of a column of a system table; a catalog without it is damaged.
inline Status SystemColumn(const TableDef& def, const char* name, size_t* pos) {
  int i = FindColumn(def, name);
  if (i < 0) return Status::Error(kErrFail, std::string("Damaged system catalog: no column ") + name + ".");
  *pos = size_t(i);
  return {};
}

struct RowRefLess {
  bool operator()(const RowRef& a, const RowRef& b) const {
    return a.page != b.page ? a.page < b.page : a.row < b.row;
  }
};

// Row bytes [start, end) of a slot on a data page.
inline bool SlotSpan(const uint8_t* page, uint16_t slot, uint16_t* start, uint16_t* end, uint16_t* flags) {
  uint16_t count = Get16(page + 12);
  if (slot >= count) return false;
  uint16_t raw = Get16(page + 14 + 2 * slot);
  *flags = raw & 0xE000;
  *start = raw & 0x1FFF;
  *end = slot == 0 ? uint16_t(kJet4PageSize) : uint16_t(Get16(page + 14 + 2 * (slot - 1)) & 0x1FFF);
  return *start <= *end && *end <= kJet4PageSize;
}

// "MSys..." in any letter case.
inline bool IsSystemTableName(const std::string& name) { return Fold(name).rfind("msys", 0) == 0; }

// The value of a default expression for a new row (writer_rows.cpp says
// which expressions are evaluated).
Variant DefaultValueOf(std::string expr, std::mt19937_64& rng);

// What a page is, for the message that refuses to free it.
std::string DescribePage(const uint8_t* p, const std::vector<CatalogEntry>& catalog);

// The writer's access to the pages of its store; also the page source of
// the database views it hands out, which keep it alive.
class WriterPages : public PageSource {
 public:
  explicit WriterPages(std::unique_ptr<WriteStore> store) : store_(std::move(store)) {}
  WriteStore& store() { return *store_; }
  uint32_t page_size() const override { return store_->page_size(); }
  uint32_t page_count() const override { return store_->page_count(); }
  Status ReadPage(uint32_t page, PageRef* out) override { return store_->ReadPage(page, out); }
  Status Read(uint32_t page, uint8_t* out) { return store_->ReadPage(page, out); }
  Status Write(uint32_t page, const uint8_t* bytes) {
    changed_ = true;
    return store_->WritePage(page, bytes);
  }
  // A new zero page at the end.
  Status Append(uint32_t* page) {
    static const uint8_t kZero[kJet4PageSize] = {};
    changed_ = true;
    return store_->AppendPage(kZero, page);
  }
  // Whether anything was written since the last call of MarkClean.
  bool changed() const { return changed_; }
  void MarkClean() { changed_ = false; }

 private:
  std::unique_ptr<WriteStore> store_;
  bool changed_ = false;
};

// ---------------------------------------------------------------------------
// State kept per table during a transaction

// A set of page numbers, kept as a sorted array: 4 bytes a page, where a
// tree node would take ten times that for every page of a large table.
class PageSet {
 public:
  using const_iterator = std::vector<uint32_t>::const_iterator;
  using const_reverse_iterator = std::vector<uint32_t>::const_reverse_iterator;
  void insert(uint32_t p) {
    if (pages_.empty() || p > pages_.back()) {
      pages_.push_back(p);
      return;
    }
    auto it = std::lower_bound(pages_.begin(), pages_.end(), p);
    if (*it != p) pages_.insert(it, p);
  }
  void erase(uint32_t p) {
    auto it = std::lower_bound(pages_.begin(), pages_.end(), p);
    if (it != pages_.end() && *it == p) pages_.erase(it);
  }
  bool count(uint32_t p) const { return std::binary_search(pages_.begin(), pages_.end(), p); }
  bool empty() const { return pages_.empty(); }
  size_t size() const { return pages_.size(); }
  void clear() { pages_.clear(); }
  const_iterator begin() const { return pages_.begin(); }
  const_iterator end() const { return pages_.end(); }
  const_reverse_iterator rbegin() const { return pages_.rbegin(); }
  const_reverse_iterator rend() const { return pages_.rend(); }

 private:
  std::vector<uint32_t> pages_;
};

struct WriterMapRow {
  RowRef ref;
  size_t length = 0;
  PageSet pages;
  std::vector<uint32_t> bitmap_pages;  // reference form: pointer per slot (0 = none)
  bool loaded = false;
  bool dirty = false;
};

struct DatabaseWriter::LvColumnState {
  WriterMapRow owned, free_map;
  std::unique_ptr<DataPageBuilder> page;
  uint32_t page_no = 0;
};

struct DatabaseWriter::IndexState {
  std::unique_ptr<IndexEntrySorter> pending;
  // Unique indexes: while the keys of this transaction arrive in increasing
  // order, the greatest one tells a new key; after the first key out of
  // order, a set of key hashes does.
  KeyHashSet pending_unique;
  bool pending_ordered = true;
  std::string pending_max;
  int tree_empty = -1;                             // -1 unknown
  bool dirty = false;
};

struct DatabaseWriter::TableState {
  std::string name;
  TableDef def;
  std::vector<uint32_t> tdef_pages;
  bool def_dirty = false;
  WriterMapRow owned, free_map;
  std::unique_ptr<DataPageBuilder> page;
  uint32_t page_no = 0;
  std::map<size_t, LvColumnState> lv;  // by descriptor index
  std::vector<IndexState> indexes;     // by real index
  std::set<RowRef, RowRefLess> deleted;
  bool all_deleted = false;
  // Column properties that rows must follow, by descriptor index.
  struct Rules {
    std::string default_value;  // empty: none
    bool required = false;
    bool allow_zero_length = true;
  };
  std::vector<Rules> rules;
};

// The global usage map (page 1, row 0): bit set = page free. Small files
// keep it inline (read from any start page, written from page 0); once the
// file outgrows what an inline row on page 1 can describe (about 32 000
// pages), it becomes a reference map whose bitmap pages (type 0x05) cover
// 32 736 pages each.
class DatabaseWriter::GlobalMap {
 public:
  void set_inline_limit(size_t bytes) { inline_limit_ = bytes; }
  Status Load(WriterPages& store);
  bool IsFree(uint32_t p) const { return p / 8 < bitmap_.size() && ((bitmap_[p / 8] >> (p % 8)) & 1); }
  // The pages that may be handed out again: those the map calls free,
  // inside the file, past the three fixed pages, and not claimed. A claimed
  // page is one some structure of the file still names: a map that calls
  // it free is wrong, and is corrected here (the map as saved next marks it
  // in use). Taken from the map as it stands, which must be the map as last
  // committed: a page freed by the transaction under way is not free until
  // it commits.
  void FindReusable(uint32_t page_count, const std::vector<uint32_t>& claims);
  // The lowest reusable page, now marked in use; false when none is left.
  bool TakeReusable(uint32_t* page);
  void Set(uint32_t p, bool free);
  Status Save(WriterPages& store);
  // The bitmap pages of the reference form (0: none), as loaded.
  const std::vector<uint32_t>& map_pages() const { return map_pages_; }

 private:
  size_t inline_limit_ = 0;  // tests only
  std::vector<uint8_t> bitmap_;
  std::vector<uint32_t> reusable_;  // ascending
  size_t next_reusable_ = 0;
  std::vector<uint32_t> map_pages_;
  bool reference_ = false;
  std::string row1_;
};

// A map's pages; a page the file does not have is damage (the file was cut
// short, or the map is broken), as is a reference to a page that is no
// bitmap page.
Status LoadMap(WriterPages& store, RowRef ref, PageSet* pages, size_t* length,
               std::vector<uint32_t>* bitmap_pages);

// A usage-map row as a key: page and row.
inline uint64_t MapKey(RowRef ref) { return uint64_t(ref.page) << 8 | ref.row; }

// Loads a map on first use.
#define QUILLORY_LOAD_MAP(m)                                                                              \
  if (!(m).loaded && !(m).ref.null()) {                                                                   \
    if (Status s_ = LoadMap(*store_, (m).ref, &(m).pages, &(m).length, &(m).bitmap_pages); !s_)           \
      return Status::Error(kErrFail, "The file is damaged: " + s_.description());                         \
    (m).loaded = true;                                                                                    \
  }

// Writes a map back into its row (same length): inline when the pages fit
// one window, else as references to bitmap pages.
Status SaveMap(WriterPages& store, WriterMapRow& m, const std::function<Status(uint32_t*)>& allocate,
               const std::function<Status(uint32_t)>& free_page);

// Every page of a tree but its root (node pages are read, leaves only named).
Status TreePages(WriterPages& store, uint32_t root, std::vector<uint32_t>* out);

// Where an index builder's pages go: pages handed out by the writer.
class StoreSink : public PageSink {
 public:
  StoreSink(WriterPages& store, std::function<Status(uint32_t*)> allocate)
      : store_(store), allocate_(std::move(allocate)) {}
  Status AllocatePage(uint32_t* page) override { return allocate_(page); }
  Status WritePage(uint32_t page, const uint8_t* bytes) override { return store_.Write(page, bytes); }

 private:
  WriterPages& store_;
  std::function<Status(uint32_t*)> allocate_;
};

}  // namespace quillory::jet
