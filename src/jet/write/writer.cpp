#include "jet/write/writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "jet/format/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/format/tdef.h"
#include "jet/format/text.h"
#include "jet/write/index_builder.h"
#include "jet/write/index_key.h"
#include "jet/write/new_database.h"
#include "jet/write/tdef_builder.h"

namespace quillory::jet {
namespace {

constexpr size_t kBitmapPageBits = (kJet4PageSize - 4) * 8;  // pages covered by one type-0x05 page

const char kDuplicateMessage[] =
    "The changes you requested to the table were not successful because they would create duplicate values in the "
    "index, primary key, or relationship. Change the data in the field or fields that contain duplicate data, "
    "remove the index, or redefine the index to permit duplicate entries and try again.";

std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Position of a column of a system table; a catalog without it is damaged.
Status SystemColumn(const TableDef& def, const char* name, size_t* pos) {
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

// Entries of an index page (keys without their row pointers).
Status PageEntries(const uint8_t* p, std::vector<IndexEntry>* out) {
  IndexPage page;
  if (Status s = ParseIndexPage(p, kJet4PageSize, JetVersion::kJet4, &page); !s) return s;
  *out = std::move(page.entries);
  return {};
}

// Row bytes [start, end) of a slot on a data page.
bool SlotSpan(const uint8_t* page, uint16_t slot, uint16_t* start, uint16_t* end, uint16_t* flags) {
  uint16_t count = Get16(page + 12);
  if (slot >= count) return false;
  uint16_t raw = Get16(page + 14 + 2 * slot);
  *flags = raw & 0xE000;
  *start = raw & 0x1FFF;
  *end = slot == 0 ? uint16_t(kJet4PageSize) : uint16_t(Get16(page + 14 + 2 * (slot - 1)) & 0x1FFF);
  return *start <= *end && *end <= kJet4PageSize;
}

// Plain UTF-16LE of a stored text value: the compressed form undone, its
// single bytes and UTF-16LE runs alike (a 00 byte switches between them).
std::string PlainText(const std::string& stored) {
  if (stored.size() < 2 || uint8_t(stored[0]) != 0xFF || uint8_t(stored[1]) != 0xFE) return stored;
  std::string out;
  out.reserve(2 * stored.size());
  bool compressed = true;
  for (size_t i = 2; i < stored.size();) {
    if (stored[i] == '\0') {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      out.push_back(stored[i++]);
      out.push_back('\0');
    } else {
      if (i + 1 >= stored.size()) break;
      out.append(stored, i, 2);
      i += 2;
    }
  }
  return out;
}

std::string StoredLong(int32_t v) {
  std::string s;
  Append32(s, uint32_t(v));
  return s;
}

// A file whose size is no whole number of pages was cut short (an
// interrupted copy or download): its end is missing, and with it whatever
// the lost pages held. Such a file is refused before anything is written.
Status CheckWholePages(const std::string& path, const WriteStore& store) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Status::Error(kErrFail, "Could not use '" + path + "'; " + std::strerror(errno) + ".");
  const uint64_t size = uint64_t(st.st_size);
  if (size % store.page_size() == 0 && size / store.page_size() == store.page_count()) return {};
  if (size > uint64_t(store.max_pages()) * store.page_size())
    return Status::Error(kErrFail, "Could not use '" + path + "'; the file is damaged or cut short: its size, " +
                                       std::to_string(size) + " bytes, is more than a database can hold.");
  return Status::Error(kErrFail, "Could not use '" + path + "'; the file is damaged or cut short: its size, " +
                                     std::to_string(size) + " bytes, is not a whole number of " +
                                     std::to_string(store.page_size()) + "-byte pages.");
}

}  // namespace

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

namespace {

// "MSys..." in any letter case.
bool IsSystemTableName(const std::string& name) { return Fold(name).rfind("msys", 0) == 0; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The value of a default expression for a new row, for the expressions Jet
// evaluates most often: literals ("text", 'text', numbers, #date#, True /
// False / Yes / No), Now(), Date(), Time(), GenGUID() and GenUniqueID() (a
// random long). A leading "=" is allowed. Other expressions (Date() + 1,
// user functions) give NULL.
Variant DefaultValueOf(std::string expr, std::mt19937_64& rng) {
  auto trim = [](std::string& t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  };
  trim(expr);
  if (!expr.empty() && expr[0] == '=') {
    expr.erase(0, 1);
    trim(expr);
  }
  const double now = OleDateNow();
  if (EqualsNoCase(expr, "Now()")) return Variant(OleDate{now});
  if (EqualsNoCase(expr, "Date()")) return Variant(OleDate{std::floor(now)});
  if (EqualsNoCase(expr, "Time()")) return Variant(OleDate{now - std::floor(now)});
  if (EqualsNoCase(expr, "GenUniqueID()")) {
    int32_t v = 0;
    while (v == 0) v = int32_t(uint32_t(rng()));
    return Variant(v);
  }
  if (EqualsNoCase(expr, "GenGUID()")) {
    Guid g;
    for (size_t i = 0; i < 16; i += 8) {
      uint64_t r = rng();
      std::memcpy(g.bytes.data() + i, &r, 8);
    }
    g.bytes[6] = uint8_t((g.bytes[6] & 0x0F) | 0x40);  // version 4
    g.bytes[8] = uint8_t((g.bytes[8] & 0x3F) | 0x80);
    return Variant(g);
  }
  if (expr.size() >= 2 && (expr[0] == '"' || expr[0] == '\'') && expr.back() == expr[0]) {
    std::string text;
    for (size_t i = 1; i + 1 < expr.size(); ++i) {
      text.push_back(expr[i]);
      if (expr[i] == expr[0] && i + 2 < expr.size() && expr[i + 1] == expr[0]) ++i;
    }
    return Variant(text);
  }
  if (expr.size() >= 2 && expr.front() == '#' && expr.back() == '#') return Variant(expr.substr(1, expr.size() - 2));
  if (EqualsNoCase(expr, "Yes") || EqualsNoCase(expr, "True") || EqualsNoCase(expr, "On")) return Variant(true);
  if (EqualsNoCase(expr, "No") || EqualsNoCase(expr, "False") || EqualsNoCase(expr, "Off")) return Variant(false);
  bool number = !expr.empty();
  for (size_t i = 0; i < expr.size(); ++i) {
    char c = expr[i];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || ((c == '-' || c == '+') && i == 0))) number = false;
  }
  if (number) return Variant(expr);
  return Variant::MakeNull();
}

}  // namespace

// The global usage map (page 1, row 0): bit set = page free. Small files
// keep it inline (read from any start page, written from page 0); once the
// file outgrows what an inline row on page 1 can describe (about 32 000
// pages), it becomes a reference map whose bitmap pages (type 0x05) cover
// 32 736 pages each.
class DatabaseWriter::GlobalMap {
 public:
  void set_inline_limit(size_t bytes) { inline_limit_ = bytes; }
  Status Load(WriterPages& store) {
    uint8_t page[kJet4PageSize];
    if (Status s = store.Read(1, page); !s) return s;
    uint16_t start, end, flags;
    if (page[0] != kPageData || !SlotSpan(page, 0, &start, &end, &flags) || end - start < 5)
      return Status::Error(kErrFail, "Unrecognized database format: bad global usage map.");
    const uint8_t* row = page + start;
    const uint32_t page_count = store.page_count();
    if (row[0] == 0) {
      // The bitmap may begin past page 0 (other writers move the start
      // forward as the file grows): the pages before it are in use. It is
      // kept from page 0 here, and written back that way.
      const uint32_t first = Get32(row + 1);
      const size_t bits = size_t(end - start - 5) * 8;
      if (first > page_count)
        return Status::Error(kErrFail, "This database's global usage map is damaged: it starts at page " +
                                           std::to_string(first) + ", beyond the end of the file.");
      bitmap_.assign((size_t(first) + bits + 7) / 8, 0);
      for (size_t i = 0; i < bits; ++i)
        if (row[5 + i / 8] & (1u << (i % 8))) Set(uint32_t(first + i), true);
    } else if (row[0] == 1) {
      uint8_t map[kJet4PageSize];
      for (size_t j = 0; 1 + 4 * j + 4 <= size_t(end - start); ++j) {
        uint32_t mp = Get32(row + 1 + 4 * j);
        map_pages_.push_back(mp);
        if (mp == 0) continue;
        if (mp >= page_count)
          return Status::Error(kErrFail, "This database's global usage map is damaged: it refers to page " +
                                             std::to_string(mp) + ", beyond the end of the file.");
        if (Status s = store.Read(mp, map); !s) return s;
        bitmap_.resize((j + 1) * kBitmapPageBits / 8, 0xFF);
        std::memcpy(bitmap_.data() + j * kBitmapPageBits / 8, map + 4, kBitmapPageBits / 8);
      }
      reference_ = true;
    } else {
      return Status::Error(kErrFail, "Unrecognized database format: bad global usage map.");
    }
    // Pages of the file that the map does not reach count as in use.
    for (size_t p = bitmap_.size() * 8; p < page_count; ++p) Set(uint32_t(p), false);
    uint16_t s1, e1, f1;
    row1_ = SlotSpan(page, 1, &s1, &e1, &f1) ? std::string(reinterpret_cast<char*>(page) + s1, e1 - s1)
                                              : std::string(5 + kInlineMapBitmapBytes, '\0');
    return {};
  }
  bool IsFree(uint32_t p) const { return p / 8 < bitmap_.size() && ((bitmap_[p / 8] >> (p % 8)) & 1); }
  // The pages that may be handed out again: those the map calls free,
  // inside the file, past the three fixed pages, and not in `referenced`
  // (pages some structure of the file still names; a map that calls them
  // free is wrong). Taken from the map as it stands, which must be the map
  // as last committed: a page freed by the transaction under way is not
  // free until it commits.
  void FindReusable(uint32_t page_count, const std::vector<bool>& referenced) {
    reusable_.clear();
    next_reusable_ = 0;
    const size_t end = std::min<size_t>(page_count, bitmap_.size() * 8);
    for (size_t byte = 0; byte * 8 < end; ++byte) {
      if (bitmap_[byte] == 0) continue;
      for (size_t p = byte * 8; p < byte * 8 + 8 && p < end; ++p)
        if (p > 2 && IsFree(uint32_t(p)) && !(p < referenced.size() && referenced[p])) reusable_.push_back(uint32_t(p));
    }
  }
  // The lowest reusable page, now marked in use; false when none is left.
  bool TakeReusable(uint32_t* page) {
    while (next_reusable_ < reusable_.size()) {
      const uint32_t p = reusable_[next_reusable_++];
      if (!IsFree(p)) continue;
      Set(p, false);
      *page = p;
      return true;
    }
    return false;
  }
  void Set(uint32_t p, bool free) {
    size_t byte = p / 8;
    if (byte >= bitmap_.size()) bitmap_.resize(byte + 1, 0xFF);
    if (free) {
      bitmap_[byte] = uint8_t(bitmap_[byte] | (1u << (p % 8)));
    } else {
      bitmap_[byte] = uint8_t(bitmap_[byte] & ~(1u << (p % 8)));
    }
  }
  Status Save(WriterPages& store) {
    const size_t inline_limit =
        inline_limit_ ? inline_limit_ : kJet4PageSize - kDataPageHeader - 2 * 2 - row1_.size() - 5;
    size_t bytes = std::max<size_t>({kInlineMapBitmapBytes, 4 * ((size_t(store.page_count()) + 31) / 32)});
    if (!reference_ && bytes > inline_limit) reference_ = true;
    DataPageBuilder page(1);
    if (!reference_) {
      // Bits past what the file needs stand for pages beyond its end: they
      // go when the row would not fit otherwise.
      if (bitmap_.size() > inline_limit) bitmap_.resize(bytes);
      bytes = std::max(bytes, bitmap_.size());
      bitmap_.resize(bytes, 0xFF);
      for (size_t p = store.page_count(); p < bytes * 8; ++p) Set(uint32_t(p), true);
      std::string row0(5, '\0');
      row0.append(reinterpret_cast<const char*>(bitmap_.data()), bitmap_.size());
      if (page.AddRow(row0) < 0 || page.AddRow(row1_) < 0)
        return Status::Error(kErrFail, "The global usage map does not fit its page.");
      return store.Write(1, page.data());
    }
    // Reference form: one bitmap page per 32 736 pages of the file; the
    // bitmap pages themselves are pages in use.
    const size_t slots = (kInlineMapBitmapBytes + 4) / 4;  // a 69-byte row: 17 pointers
    map_pages_.resize(slots, 0);
    for (size_t j = 0; j < slots && j * kBitmapPageBits < store.page_count(); ++j) {
      if (map_pages_[j] != 0) continue;
      uint32_t p = 0;
      if (Status s = store.Append(&p); !s) return s;
      map_pages_[j] = p;
      Set(p, false);
    }
    if (size_t(store.page_count()) > slots * kBitmapPageBits)
      return Status::Error(kErrFail, "The database has reached its size limit.");
    bitmap_.resize(slots * kBitmapPageBits / 8, 0xFF);
    for (size_t p = store.page_count(); p < bitmap_.size() * 8; ++p) Set(uint32_t(p), true);
    std::string row0(1 + 4 * slots, '\0');
    row0[0] = 1;
    uint8_t map[kJet4PageSize];
    for (size_t j = 0; j < slots; ++j) {
      if (map_pages_[j] == 0) continue;
      std::memset(map, 0, sizeof map);
      map[0] = kPageUsageBitmap;
      map[1] = 0x01;
      std::memcpy(map + 4, bitmap_.data() + j * kBitmapPageBits / 8, kBitmapPageBits / 8);
      if (Status s = store.Write(map_pages_[j], map); !s) return s;
      Put32(reinterpret_cast<uint8_t*>(row0.data()) + 1 + 4 * j, map_pages_[j]);
    }
    if (page.AddRow(row0) < 0 || page.AddRow(row1_) < 0)
      return Status::Error(kErrFail, "The global usage map does not fit its page.");
    return store.Write(1, page.data());
  }

 private:
  size_t inline_limit_ = 0;  // tests only
  std::vector<uint8_t> bitmap_;
  std::vector<uint32_t> reusable_;  // ascending
  size_t next_reusable_ = 0;
  std::vector<uint32_t> map_pages_;
  bool reference_ = false;
  std::string row1_;
};

// ---------------------------------------------------------------------------

DatabaseWriter::DatabaseWriter() = default;

DatabaseWriter::~DatabaseWriter() {
  if (!store_ || closed_) return;
  Rollback();
  store_->store().Commit();
}

Status DatabaseWriter::Open(const std::string& path, const std::string& password,
                            std::unique_ptr<DatabaseWriter>* out) {
  std::unique_ptr<WriteStore> store;
  if (Status s = WriteStore::Open(path, &store); !s) return s;
  if (Status s = CheckWholePages(path, *store); !s) return s;
  return OpenWith(std::move(store), password, path, out);
}

Status DatabaseWriter::Create(const std::string& path, const NewDatabaseOptions& options,
                              std::unique_ptr<DatabaseWriter>* out) {
  std::unique_ptr<WritableFile> file;
  if (Status s = CreateFileForWrite(path, CreateMode::kFailIfExists, &file); !s) return s;
  return CreateIn(std::move(file), options, path, out);
}

Status DatabaseWriter::Replace(const std::string& path, const std::string& password,
                               std::unique_ptr<DatabaseWriter>* out) {
  std::unique_ptr<WritableFile> file;
  if (Status s = CreateFileForWrite(path, CreateMode::kReplace, &file); !s) return s;
  // A database protected by a password stays protected.
  NewDatabaseOptions options;
  uint8_t head[0x100];
  DatabaseHeader old;
  if (file->ReadReplaced(0, sizeof head, head) && ParseHeader(head, sizeof head, &old) && !old.password.empty())
    options.password = password.empty() ? old.password : password;
  return CreateIn(std::move(file), options, path, out);
}

Status DatabaseWriter::CreateIn(std::unique_ptr<WritableFile> file, const NewDatabaseOptions& options,
                                const std::string& path, std::unique_ptr<DatabaseWriter>* out) {
  std::string image;
  if (Status s = BuildEmptyDatabase(options, &image); !s) return s;
  auto store = std::make_unique<WriteStore>(std::move(file), kJet4PageSize, 0);
  for (size_t at = 0; at < image.size(); at += kJet4PageSize) {
    uint32_t page = 0;
    if (Status s = store->AppendPage(reinterpret_cast<const uint8_t*>(image.data() + at), &page); !s) return s;
  }
  return OpenWith(std::move(store), options.password, path, out);
}

Status DatabaseWriter::OpenStore(std::unique_ptr<WriteStore> store, const std::string& password,
                                 std::unique_ptr<DatabaseWriter>* out) {
  return OpenWith(std::move(store), password, "", out);
}

Status DatabaseWriter::OpenWith(std::unique_ptr<WriteStore> store, const std::string& password,
                                const std::string& path, std::unique_ptr<DatabaseWriter>* out) {
  std::unique_ptr<DatabaseWriter> w(new DatabaseWriter());
  w->password_ = password;
  w->store_ = std::make_shared<WriterPages>(std::move(store));
  if (Status s = w->Refresh(); !s) {
    w->closed_ = true;  // nothing to put in place
    return s;
  }
  const DatabaseHeader& h = w->db_->header();
  Status s;
  const std::string use = path.empty() ? std::string("Could not use the database") : "Could not use '" + path + "'";
  if (h.version != JetVersion::kJet4) {
    s = Status::Error(kErrFail, use + "; only Access 2000-2003 databases can be changed.");
  } else if (h.database_key != 0) {
    s = Status::Error(kErrFail, use + "; encrypted databases cannot be changed.");
  } else {
    w->global_ = std::make_unique<GlobalMap>();
    s = w->global_->Load(*w->store_);
  }
  if (s) {
    s = w->CheckTables();
    if (!s) s = Status::Error(kErrFail, use + "; the file is damaged or cut short: " + s.description());
  }
  if (!s) {
    w->closed_ = true;
    return s;
  }
  w->global_->FindReusable(w->store_->page_count(), w->referenced_);
  w->store_->store().SetSavepoint();
  *out = std::move(w);
  return {};
}

void DatabaseWriter::SetGlobalMapInlineLimitForTesting(size_t bytes) { global_->set_inline_limit(bytes); }

Status DatabaseWriter::Refresh() {
  std::unique_ptr<Database> db;
  if (Status s = Database::OpenPages(std::shared_ptr<PageSource>(store_), password_, &db); !s) return s;
  table_entries_.clear();
  db_ = std::move(db);
  return {};
}

void DatabaseWriter::DropStates() {
  tables_.clear();
  relationships_.reset();
}

Status DatabaseWriter::Relationships(const std::vector<Relationship>** out) {
  if (!relationships_) {
    auto rels = std::make_unique<std::vector<Relationship>>();
    if (Status s = db_->Relationships(rels.get()); !s) return s;
    relationships_ = std::move(rels);
  }
  *out = relationships_.get();
  return {};
}

// An enforced relationship needs, for a row of the table holding the foreign
// key, a row of the referenced table with the same key (NULL keys pass).
Status DatabaseWriter::CheckRelatedRecord(const TableState& t, const std::vector<const ColumnDef*>& order,
                                          const std::vector<Variant>& values) {
  const std::vector<Relationship>* rels = nullptr;
  if (Status s = Relationships(&rels); !s) return s;
  auto value_of = [&](const std::string& column) -> const Variant* {
    for (size_t k = 0; k < order.size() && k < values.size(); ++k)
      if (Fold(order[k]->name) == Fold(column)) return &values[k];
    return nullptr;
  };
  for (const Relationship& rel : *rels) {
    if (!rel.enforced() || Fold(rel.table) != Fold(t.name)) continue;
    bool any_null = false;
    for (const std::string& c : rel.columns) {
      const Variant* v = value_of(c);
      any_null = any_null || !v || v->null() || v->empty();
    }
    if (any_null) continue;
    TableState* one = nullptr;
    if (Status s = FindTable(rel.referenced_table, &one); !s) return s;
    // The referenced table's index behind the relationship.
    int real = -1;
    for (const LogicalIndex& l : one->def.logical_indexes)
      if (l.kind == IndexKind::kForeignKey && l.fk_role == kFkReferenced && l.fk_other_table == t.def.tdef_page)
        real = int(l.real_index);
    if (real < 0) continue;
    std::vector<StoredValue> stored(one->def.columns.size());
    for (size_t k = 0; k < rel.referenced_columns.size() && k < rel.columns.size(); ++k) {
      for (size_t d = 0; d < one->def.columns.size(); ++d) {
        if (Fold(one->def.columns[d].name) != Fold(rel.referenced_columns[k])) continue;
        if (Status s = ConvertToStored(one->def.columns[d], *value_of(rel.columns[k]), &stored[d]); !s) return s;
      }
    }
    std::string key;
    bool all_null = false, any = false;
    if (Status s = BuildKey(*one, size_t(real), stored, &key, &all_null, &any); !s) return s;
    bool found = false;
    if (Status s = PendingHasKey(one->indexes[size_t(real)], key, &found); !s) return s;
    if (!found)
      if (Status s = TreeHasKey(one->def.real_indexes[size_t(real)].root_page, key, &found); !s) return s;
    if (!found)
      return Status::Error(kErrFail, "You cannot add or change a record because a related record is required in table '" +
                                         one->name + "'.");
  }
  return {};
}

// A page freed before and committed so is used again before the file
// grows; it is cleared first, so that nothing it held (rows, index entries)
// outlives its reuse, whatever part of it the new owner writes.
Status DatabaseWriter::AllocatePage(uint32_t* page) {
  if (global_->TakeReusable(page)) {
    static const uint8_t kZero[kJet4PageSize] = {};
    return store_->Write(*page, kZero);
  }
  if (Status s = store_->Append(page); !s) return s;
  global_->Set(*page, false);
  return {};
}

void DatabaseWriter::FreePage(uint32_t page) {
  if (page <= 2) return;
  global_->Set(page, true);
  freed_.push_back(page);
}

namespace {

// What a page is, for the message that refuses to free it.
std::string DescribePage(const uint8_t* p, const std::vector<CatalogEntry>& catalog) {
  auto table_at = [&](uint32_t tdef) {
    for (const CatalogEntry& e : catalog)
      if (e.type == kObjectTable && uint32_t(e.id) == tdef) return "table '" + e.name + "'";
    return "the table defined at page " + std::to_string(tdef);
  };
  switch (p[0]) {
    case kPageData:
      if (Get32(p + 4) == kLvalOwner) return "a long-value page";
      if (Get32(p + 4) == 0) return "a page of usage maps";
      if (Get32(p + 4) == 1) return "the global usage map";
      return "a data page of " + table_at(Get32(p + 4));
    case kPageTdef: return "a table definition";
    case kPageIndexNode:
    case kPageIndexLeaf: return "an index page of " + table_at(Get32(p + 4));
    case kPageUsageBitmap: return "a usage-map page";
    case kPageHeader: return "a free page";
    default: return "a page of unknown type " + std::to_string(p[0]);
  }
}

}  // namespace

// A page is freed only when it is what the table's structures say it is:
// one of its data pages (the page names the table as its owner), a
// long-value page, one of its index pages, and so on. A damaged map or
// tree that names a page of another table would otherwise hand that page,
// and the rows on it, to the next table that needs one; such a page is left
// as it was and the statement fails. Freed pages that held rows lose their
// page type, so that nothing that scans pages by their owner finds the rows
// again.
Status DatabaseWriter::ReleasePage(uint32_t page, PageUse use, uint32_t tdef, const std::string& table) {
  static const char* const kUses[] = {"data pages",       "long-value pages", "index pages",
                                     "definition pages", "usage-map pages",  "pages of usage maps"};
  const std::string listed =
      "page " + std::to_string(page) + ", which table '" + table + "' lists among its " + kUses[int(use)];
  if (page <= 2 || page >= store_->page_count())
    return Status::Error(kErrFail, "The file is damaged: " + listed + ", is no page it can own.");
  uint8_t bytes[kJet4PageSize];
  if (Status s = store_->Read(page, bytes); !s) return s;
  bool ok = false;
  switch (use) {
    case PageUse::kRows: ok = bytes[0] == kPageData && Get32(bytes + 4) == tdef; break;
    case PageUse::kLongValues: ok = bytes[0] == kPageData && Get32(bytes + 4) == kLvalOwner; break;
    case PageUse::kIndex:
      ok = (bytes[0] == kPageIndexNode || bytes[0] == kPageIndexLeaf) && Get32(bytes + 4) == tdef;
      break;
    case PageUse::kDefinition: ok = bytes[0] == kPageTdef; break;
    case PageUse::kMapBitmap: ok = bytes[0] == kPageUsageBitmap; break;
    case PageUse::kMapRows: ok = bytes[0] == kPageData && Get32(bytes + 4) == 0; break;
  }
  if (!ok)
    return Status::Error(kErrFail, "The file is damaged: " + listed + ", is " + DescribePage(bytes, db_->catalog()) +
                                       "; it was left as it was.");
  if (use == PageUse::kRows || use == PageUse::kLongValues) {
    std::memset(bytes, 0, 4);
    if (Status s = store_->Write(page, bytes); !s) return s;
  }
  FreePage(page);
  return {};
}

// --- usage-map rows -----------------------------------------------------------

namespace {

// A map's pages; a page the file does not have is damage (the file was cut
// short, or the map is broken), as is a reference to a page that is no
// bitmap page.
Status LoadMap(WriterPages& store, RowRef ref, PageSet* pages, size_t* length,
               std::vector<uint32_t>* bitmap_pages) {
  const uint32_t count = store.page_count();
  auto beyond = [&](uint64_t p) {
    return Status::Error(kErrFail, "a usage map names page " + std::to_string(p) + ", but the file has " +
                                       std::to_string(count) + " pages.");
  };
  if (ref.page >= count) return beyond(ref.page);
  uint8_t page[kJet4PageSize];
  if (Status s = store.Read(ref.page, page); !s) return s;
  uint16_t start, end, flags;
  if (page[0] != kPageData || !SlotSpan(page, ref.row, &start, &end, &flags) || end - start < 5)
    return Status::Error(kErrFail, "the usage map at page " + std::to_string(ref.page) + ", row " +
                                       std::to_string(ref.row) + ", is damaged.");
  const uint8_t* row = page + start;
  *length = end - start;
  pages->clear();
  bitmap_pages->clear();
  if (row[0] == 0) {
    const uint64_t first = Get32(row + 1);
    for (size_t i = 0; i < (*length - 5) * 8; ++i) {
      if (!((row[5 + i / 8] >> (i % 8)) & 1)) continue;
      if (first + i >= count) return beyond(first + i);
      pages->insert(uint32_t(first + i));
    }
  } else if (row[0] == 1) {
    uint8_t map[kJet4PageSize];
    for (size_t j = 0; 1 + 4 * j + 4 <= *length; ++j) {
      uint32_t mp = Get32(row + 1 + 4 * j);
      bitmap_pages->push_back(mp);
      if (mp == 0) continue;
      if (mp >= count) return beyond(mp);
      if (Status s = store.Read(mp, map); !s) return s;
      if (map[0] != kPageUsageBitmap)
        return Status::Error(kErrFail, "a usage map refers to page " + std::to_string(mp) +
                                           " for its bitmap, which is no usage-map page.");
      for (size_t i = 0; i < kBitmapPageBits; ++i) {
        if (!((map[4 + i / 8] >> (i % 8)) & 1)) continue;
        if (j * kBitmapPageBits + i >= count) return beyond(j * kBitmapPageBits + i);
        pages->insert(uint32_t(j * kBitmapPageBits + i));
      }
    }
  } else {
    return Status::Error(kErrFail, "the usage map at page " + std::to_string(ref.page) + ", row " +
                                       std::to_string(ref.row) + ", is of an unknown type.");
  }
  return {};
}

}  // namespace

// Every table of the file is read as far as its pages go: its definition
// and each of its usage maps (rows, free space, indexes, long values) must
// lie within the file. A file cut short or otherwise damaged so is refused
// before anything is written, since new pages would take the numbers its
// maps still claim. The pages these structures name are noted in
// referenced_: they are never handed out as free pages, whatever the
// global map says of them.
Status DatabaseWriter::CheckTables() {
  const uint32_t count = store_->page_count();
  referenced_.assign(count, false);
  auto mark = [&](uint32_t p) {
    if (p < count) referenced_[p] = true;
  };
  for (uint32_t p = 0; p <= 2; ++p) mark(p);
  for (const CatalogEntry& e : db_->catalog()) {
    if (e.type != kObjectTable) continue;
    const std::string table = "table '" + e.name + "'";
    const uint32_t tdef = uint32_t(e.id);
    TableDef def;
    if (tdef >= count)
      return Status::Error(kErrFail, "the definition of " + table + " is at page " + std::to_string(tdef) +
                                         ", but the file has " + std::to_string(count) + " pages.");
    if (Status s = ReadTableDef(db_->pager(), JetVersion::kJet4, db_->header().code_page, tdef, &def); !s)
      return Status::Error(kErrFail, "the definition of " + table + " cannot be read (" + s.description() + ")");
    uint8_t page[kJet4PageSize];
    for (uint32_t p = tdef, n = 0; p != 0 && n < 1000; ++n) {
      mark(p);
      if (Status s = store_->Read(p, page); !s) return s;
      p = Get32(page + 4);
    }
    std::vector<RowRef> maps = {def.owned_map, def.free_map};
    for (const RealIndex& r : def.real_indexes) {
      if (r.root_page >= count)
        return Status::Error(kErrFail, "an index of " + table + " starts at page " + std::to_string(r.root_page) +
                                           ", but the file has " + std::to_string(count) + " pages.");
      mark(r.root_page);
      maps.push_back(r.usage_map);
    }
    for (const ColumnDef& c : def.columns) {
      if (!c.long_value()) continue;
      maps.push_back(c.lv_owned_map);
      maps.push_back(c.lv_free_map);
    }
    PageSet pages;
    std::vector<uint32_t> bitmap_pages;
    size_t length = 0;
    for (const RowRef& ref : maps) {
      if (ref.null()) continue;
      if (Status s = LoadMap(*store_, ref, &pages, &length, &bitmap_pages); !s)
        return Status::Error(kErrFail, table + ": " + s.description());
      mark(ref.page);
      for (uint32_t p : pages) mark(p);
      for (uint32_t p : bitmap_pages) mark(p);
    }
  }
  return {};
}

// Loads a map on first use.
#define QUILLORY_LOAD_MAP(m)                                                                              \
  if (!(m).loaded && !(m).ref.null()) {                                                                   \
    if (Status s_ = LoadMap(*store_, (m).ref, &(m).pages, &(m).length, &(m).bitmap_pages); !s_)           \
      return Status::Error(kErrFail, "The file is damaged: " + s_.description());                         \
    (m).loaded = true;                                                                                    \
  }

namespace {

// Writes a map back into its row (same length): inline when the pages fit
// one window, else as references to bitmap pages.
Status SaveMap(WriterPages& store, WriterMapRow& m, const std::function<Status(uint32_t*)>& allocate,
               const std::function<Status(uint32_t)>& free_page) {
  if (!m.dirty || m.ref.null()) return {};
  std::string row(m.length, '\0');
  const size_t window = (m.length - 5) * 8;
  uint32_t first = m.pages.empty() ? 0 : (*m.pages.begin() & ~7u);
  if (!m.pages.empty() && *m.pages.rbegin() - first < window && m.pages.size() <= window) {
    if (*m.pages.rbegin() < window) first = 0;
    Put32(reinterpret_cast<uint8_t*>(row.data()) + 1, first);
    for (uint32_t p : m.pages) row[5 + (p - first) / 8] = char(uint8_t(row[5 + (p - first) / 8]) | (1u << ((p - first) % 8)));
    for (uint32_t bp : m.bitmap_pages)
      if (bp)
        if (Status s = free_page(bp); !s) return s;
    m.bitmap_pages.clear();
  } else if (m.pages.empty()) {
    for (uint32_t bp : m.bitmap_pages)
      if (bp)
        if (Status s = free_page(bp); !s) return s;
    m.bitmap_pages.clear();
  } else {
    const size_t slots = (m.length - 1) / 4;
    m.bitmap_pages.resize(slots, 0);
    row[0] = 1;
    std::map<size_t, std::vector<uint8_t>> maps;
    for (uint32_t p : m.pages) {
      size_t j = p / kBitmapPageBits;
      if (j >= slots) return Status::Error(kErrFail, "A usage map cannot hold page " + std::to_string(p) + ".");
      auto& bits = maps[j];
      if (bits.empty()) {
        bits.assign(kJet4PageSize, 0);
        bits[0] = kPageUsageBitmap;
        bits[1] = 0x01;
      }
      size_t i = p % kBitmapPageBits;
      bits[4 + i / 8] = uint8_t(bits[4 + i / 8] | (1u << (i % 8)));
    }
    for (size_t j = 0; j < slots; ++j) {
      auto it = maps.find(j);
      if (it == maps.end()) {
        if (m.bitmap_pages[j])
          if (Status s = free_page(m.bitmap_pages[j]); !s) return s;
        m.bitmap_pages[j] = 0;
        continue;
      }
      if (!m.bitmap_pages[j])
        if (Status s = allocate(&m.bitmap_pages[j]); !s) return s;
      if (Status s = store.Write(m.bitmap_pages[j], it->second.data()); !s) return s;
      Put32(reinterpret_cast<uint8_t*>(row.data()) + 1 + 4 * j, m.bitmap_pages[j]);
    }
  }
  uint8_t page[kJet4PageSize];
  if (Status s = store.Read(m.ref.page, page); !s) return s;
  uint16_t start, end, flags;
  if (!SlotSpan(page, m.ref.row, &start, &end, &flags) || size_t(end - start) != m.length)
    return Status::Error(kErrFail, "Usage map row moved while it was being changed.");
  std::memcpy(page + start, row.data(), row.size());
  m.dirty = false;
  return store.Write(m.ref.page, page);
}

}  // namespace

Status DatabaseWriter::NewMapRow(TableState& t, const std::vector<uint32_t>& pages, RowRef* ref) {
  std::string row = InlineUsageMap(0, {});
  if (!pages.empty()) {
    uint32_t lo = *std::min_element(pages.begin(), pages.end());
    uint32_t first = lo < kInlineMapBitmapBytes * 8 ? 0 : (lo & ~7u);
    row = InlineUsageMap(first, pages);
  }
  // Room on the page of the table's own maps?
  if (!t.def.owned_map.null()) {
    uint8_t page[kJet4PageSize];
    if (Status s = store_->Read(t.def.owned_map.page, page); !s) return s;
    DataPageBuilder b(0);
    if (Status s = DataPageBuilder::FromPage(page, &b); !s) return s;
    int slot = b.AddRow(row);
    if (slot >= 0) {
      *ref = RowRef{t.def.owned_map.page, uint8_t(slot)};
      return store_->Write(ref->page, b.data());
    }
  }
  uint32_t p = 0;
  if (Status s = AllocatePage(&p); !s) return s;
  DataPageBuilder b(0);
  int slot = b.AddRow(row);
  *ref = RowRef{p, uint8_t(slot)};
  return store_->Write(p, b.data());
}

// Removes a usage map of a table that goes, or of its index: the row is
// marked deleted, the bitmap pages it refers to are freed, and so is its
// page once no map is left there.
Status DatabaseWriter::DropMapRow(const TableState& t, RowRef ref) {
  if (ref.null()) return {};
  PageSet pages;
  std::vector<uint32_t> bitmap_pages;
  size_t length = 0;
  if (Status s = LoadMap(*store_, ref, &pages, &length, &bitmap_pages); !s)
    return Status::Error(kErrFail, "The file is damaged: " + s.description());
  for (uint32_t bp : bitmap_pages)
    if (bp)
      if (Status s = ReleasePage(bp, PageUse::kMapBitmap, t.def.tdef_page, t.name); !s) return s;
  uint8_t page[kJet4PageSize];
  if (Status s = store_->Read(ref.page, page); !s) return s;
  if (Get32(page + 4) != 0)
    return Status::Error(kErrFail, "The file is damaged: a usage map of table '" + t.name + "' lies on " +
                                       DescribePage(page, db_->catalog()) + " (page " + std::to_string(ref.page) +
                                       "); it was left as it was.");
  if (Status s = DeleteRowOnPage(page, ref.row); !s) return s;
  if (Status s = store_->Write(ref.page, page); !s) return s;
  for (uint16_t i = 0; i < Get16(page + 12); ++i)
    if (!(Get16(page + 14 + 2 * i) & kRowDeleted)) return {};
  return ReleasePage(ref.page, PageUse::kMapRows, t.def.tdef_page, t.name);
}

std::function<Status(uint32_t)> DatabaseWriter::MapPageFreer(const TableState& t) {
  return [this, &t](uint32_t p) { return ReleasePage(p, PageUse::kMapBitmap, t.def.tdef_page, t.name); };
}

// --- tables -------------------------------------------------------------------------

Status DatabaseWriter::LoadTable(uint32_t tdef_page, TableState** out) {
  auto it = tables_.find(tdef_page);
  if (it != tables_.end()) {
    *out = it->second.get();
    return {};
  }
  auto t = std::make_unique<TableState>();
  if (Status s = ReadTableDef(db_->pager(), JetVersion::kJet4, db_->header().code_page, tdef_page, &t->def); !s)
    return s;
  t->def.tdef_page = tdef_page;
  uint8_t page[kJet4PageSize];
  for (uint32_t p = tdef_page; p != 0;) {
    if (t->tdef_pages.size() > 1000) return Status::Error(kErrFail, "Damaged table definition.");
    t->tdef_pages.push_back(p);
    if (Status s = store_->Read(p, page); !s) return s;
    p = Get32(page + 4);
  }
  for (const CatalogEntry& e : db_->catalog())
    if (e.id == int32_t(tdef_page) && e.type == kObjectTable) t->name = e.name;
  t->owned.ref = t->def.owned_map;
  t->free_map.ref = t->def.free_map;
  for (size_t i = 0; i < t->def.columns.size(); ++i) {
    if (!t->def.columns[i].long_value()) continue;
    t->lv[i].owned.ref = t->def.columns[i].lv_owned_map;
    t->lv[i].free_map.ref = t->def.columns[i].lv_free_map;
  }
  t->indexes.resize(t->def.real_indexes.size());
  t->rules.resize(t->def.columns.size());
  std::shared_ptr<const TableInfo> info;
  // Rows added without the table's rules would skip its defaults and checks.
  if (!t->name.empty())
    if (Status s = db_->GetTable(t->name, &info); !s) return s;
  if (info) {
    for (size_t i = 0; i < t->def.columns.size(); ++i) {
      const std::string& column = t->def.columns[i].name;
      TableState::Rules& r = t->rules[i];
      if (const Property* p = info->properties.Find(column, "DefaultValue"); p && !p->value.null())
        r.default_value = p->value.ToText();
      if (const Property* p = info->properties.Find(column, "Required")) r.required = p->value.AsBool();
      if (const Property* p = info->properties.Find(column, "AllowZeroLength")) r.allow_zero_length = p->value.AsBool();
    }
  }
  *out = t.get();
  tables_[tdef_page] = std::move(t);
  return {};
}

Status DatabaseWriter::FindTable(const std::string& name, TableState** out, const CatalogEntry** entry) {
  const std::vector<CatalogEntry>& catalog = db_->catalog();
  if (table_entries_.empty()) {
    for (size_t i = 0; i < catalog.size(); ++i) {
      const CatalogEntry& e = catalog[i];
      if (e.type == kObjectTable && e.parent_id == kTablesContainerId) table_entries_.emplace(Fold(e.name), i);
    }
  }
  auto it = table_entries_.find(Fold(name));
  if (it != table_entries_.end()) {
    const CatalogEntry& e = catalog[it->second];
    if (entry) *entry = &e;
    return LoadTable(uint32_t(e.id), out);
  }
  return Status::Error(kErrInCommand, "The Microsoft Jet database engine cannot find the input table or query '" +
                                          name + "'. Make sure it exists and that its name is spelled correctly.");
}

// The system's own tables (MSysObjects, MSysACEs, ...) change only through
// the writer's own bookkeeping, never through statements or added rows.
Status DatabaseWriter::RefuseSystemTable(const std::string& name, const char* what) {
  TableState* t = nullptr;
  const CatalogEntry* entry = nullptr;
  if (Status s = FindTable(name, &t, &entry); !s) return s;
  return RefuseSystemTable(*entry, what);
}

Status DatabaseWriter::RefuseSystemTable(const CatalogEntry& entry, const char* what) {
  if (IsSystemTableName(entry.name) || (entry.flags & (kObjectSystemFlag | kObjectAccessFlag)))
    return Status::Error(kErrFail, std::string("Could not ") + what + " table '" + entry.name +
                                       "'; it is a system table.");
  return {};
}

Status DatabaseWriter::WriteTableDef(TableState& t) {
  if (!t.def_dirty) return {};
  for (size_t i = 0; i < t.def.columns.size(); ++i) {
    auto it = t.lv.find(i);
    if (it == t.lv.end()) continue;
    t.def.columns[i].lv_owned_map = it->second.owned.ref;
    t.def.columns[i].lv_free_map = it->second.free_map.ref;
  }
  std::string encoded;
  if (Status s = EncodeTableDef(t.def, &encoded); !s) return s;
  uint32_t need = TableDefPageCount(encoded.size());
  while (t.tdef_pages.size() < need) {
    uint32_t p = 0;
    if (Status s = AllocatePage(&p); !s) return s;
    t.tdef_pages.push_back(p);
  }
  while (t.tdef_pages.size() > need) {
    if (Status s = ReleasePage(t.tdef_pages.back(), PageUse::kDefinition, t.def.tdef_page, t.name); !s) return s;
    t.tdef_pages.pop_back();
  }
  std::vector<std::string> pages;
  if (Status s = TableDefPages(encoded, t.tdef_pages, &pages); !s) return s;
  for (size_t i = 0; i < pages.size(); ++i)
    if (Status s = store_->Write(t.tdef_pages[i], reinterpret_cast<const uint8_t*>(pages[i].data())); !s) return s;
  t.def_dirty = false;
  return {};
}

// --- keys --------------------------------------------------------------------------------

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
    bool present = v.present || c.type == ColumnType::kBoolean;
    if (present) {
      *all_null = false;
    } else {
      *any_null = true;
    }
    if ((c.type == ColumnType::kText || c.type == ColumnType::kMemo) &&
        (c.sort_lcid != kGeneralSortLcid || c.sort_version != 0)) {
      return Status::Error(kErrFail, "The index on field '" + c.name +
                                         "' uses a sort order other than General; it cannot be changed here.");
    }
    std::string stored = v.bytes;
    if (c.type == ColumnType::kBoolean) stored = std::string(1, char(v.present ? 1 : 0));
    if (c.type == ColumnType::kText || c.type == ColumnType::kMemo) {
      stored = PlainText(stored);
      if (stored.size() > 510) stored.resize(510);
    }
    if (Status s = AppendStoredValueKey(*key, c.type, present, stored, ic.ascending); !s) {
      return Status::Error(kErrFail, "The value of field '" + c.name + "' cannot be indexed: " + s.description());
    }
  }
  return {};
}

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
      for (int hop = 0; hop < 2; ++hop) {
        for (const IndexEntry& e : entries) {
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
      if (e.key >= key) {
        child = e.child;
        break;
      }
    }
    if (child == 0) child = Get32(page + 20);
    if (child == 0 && !entries.empty()) child = entries.back().child;
    if (child == 0) return {};
    p = child;
  }
  return Status::Error(kErrFail, "Index tree too deep.");
}

// --- rows ------------------------------------------------------------------------------------

// The page with room that a table or long-value column continues in a new
// transaction: the last page of its free-space map, when it is one of its
// pages and the row fits there.
Status DatabaseWriter::ContinuePage(const WriterMapRow& owned, const WriterMapRow& free_map, uint32_t owner,
                                    size_t row_size, std::unique_ptr<DataPageBuilder>* page, uint32_t* page_no) {
  for (auto it = free_map.pages.rbegin(); it != free_map.pages.rend(); ++it) {
    if (!owned.pages.count(*it) || *it >= store_->page_count()) continue;
    uint8_t bytes[kJet4PageSize];
    if (Status s = store_->Read(*it, bytes); !s) return s;
    if (bytes[0] != kPageData || Get32(bytes + 4) != owner) continue;
    auto b = std::make_unique<DataPageBuilder>(0);
    if (Status s = DataPageBuilder::FromPage(bytes, b.get()); !s) return s;
    if (b->Fits(row_size)) {
      *page = std::move(b);
      *page_no = *it;
    }
    break;
  }
  return {};
}

Status DatabaseWriter::StoreLongValue(TableState& t, size_t column, std::string_view data, std::string* ref) {
  LvColumnState& lv = t.lv[column];
  QUILLORY_LOAD_MAP(lv.owned);
  QUILLORY_LOAD_MAP(lv.free_map);
  if (lv.owned.ref.null()) return Status::Error(kErrFail, "Long-value column without usage maps.");
  auto sink = [&](std::string_view row, RowRef* where) -> Status {
    if (!lv.page)
      if (Status s = ContinuePage(lv.owned, lv.free_map, kLvalOwner, row.size(), &lv.page, &lv.page_no); !s) return s;
    if (!lv.page || !lv.page->Fits(row.size())) {
      if (lv.page) {
        if (Status s = store_->Write(lv.page_no, lv.page->data()); !s) return s;
        lv.free_map.pages.erase(lv.page_no);
        lv.free_map.dirty = true;
      }
      if (Status s = AllocatePage(&lv.page_no); !s) return s;
      lv.page = std::make_unique<DataPageBuilder>(kLvalOwner);
      lv.owned.pages.insert(lv.page_no);
      lv.free_map.pages.insert(lv.page_no);
      lv.owned.dirty = lv.free_map.dirty = true;
    }
    int slot = lv.page->AddRow(row);
    if (slot < 0) return Status::Error(kErrFail, "Long value piece too large.");
    *where = RowRef{lv.page_no, uint8_t(slot)};
    return {};
  };
  return EncodeLongValue(data, sink, ref);
}

Status DatabaseWriter::InsertStored(TableState& t, std::vector<StoredValue>& values, RowRef* where) {
  // Long values are stored first; the row then carries their references.
  for (size_t i = 0; i < t.def.columns.size(); ++i) {
    if (!t.def.columns[i].long_value() || !values[i].present) continue;
    std::string ref;
    if (Status s = StoreLongValue(t, i, values[i].bytes, &ref); !s) return s;
    values[i].bytes = std::move(ref);
  }
  std::string row;
  if (Status s = EncodeRow(t.def, values, &row); !s) return s;

  QUILLORY_LOAD_MAP(t.owned);
  QUILLORY_LOAD_MAP(t.free_map);
  if (!t.page)
    if (Status s = ContinuePage(t.owned, t.free_map, t.def.tdef_page, row.size(), &t.page, &t.page_no); !s) return s;
  if (!t.page || !t.page->Fits(row.size())) {
    if (t.page) {
      if (Status s = store_->Write(t.page_no, t.page->data()); !s) return s;
      t.free_map.pages.erase(t.page_no);
      t.free_map.dirty = true;
    }
    if (Status s = AllocatePage(&t.page_no); !s) return s;
    t.page = std::make_unique<DataPageBuilder>(t.def.tdef_page);
    t.owned.pages.insert(t.page_no);
    t.free_map.pages.insert(t.page_no);
    t.owned.dirty = t.free_map.dirty = true;
  }
  int slot = t.page->AddRow(row);
  if (slot < 0) return Status::Error(kErrFail, "Record is too large.");
  *where = RowRef{t.page_no, uint8_t(slot)};
  ++t.def.row_count;
  t.def_dirty = true;
  return {};
}

// Whether the rows added in this transaction hold the key in a unique
// index. While its keys came in increasing order, only a key not greater
// than the last can be among them; from the first one out of order on, a
// set of key hashes tells, and the sorter confirms a match.
Status DatabaseWriter::PendingHasKey(IndexState& is, const std::string& key, bool* found) {
  *found = false;
  if (!is.pending) return {};
  if (is.pending_ordered) {
    if (key > is.pending_max) return {};
    Status inserted;
    Status s = is.pending->ForEachKey([&](std::string_view k) {
      inserted = is.pending_unique.Insert(k);
      return inserted.ok();
    });
    if (!s) return s;
    if (!inserted) return inserted;
    is.pending_ordered = false;
  }
  bool maybe = false;
  if (Status s = is.pending_unique.MayContain(key, &maybe); !s || !maybe) return s;
  return is.pending->ContainsKey(key, found);
}

Status DatabaseWriter::InsertRow(const std::string& table, const std::vector<Variant>& values) {
  TableState* t = nullptr;
  const CatalogEntry* entry = nullptr;
  if (Status s = FindTable(table, &t, &entry); !s) return s;
  if (Status s = RefuseSystemTable(*entry, "add rows to"); !s) return s;
  return InsertInto(t, values);
}

Status DatabaseWriter::InsertRowAny(const std::string& table, const std::vector<Variant>& values) {
  TableState* t = nullptr;
  if (Status s = FindTable(table, &t); !s) return s;
  return InsertInto(t, values);
}

Status DatabaseWriter::InsertInto(TableState* t, const std::vector<Variant>& values) {
  std::vector<const ColumnDef*> order = t->def.ColumnsInOrder();
  if (values.size() > order.size()) return Status::Error(kErrFail, "Too many values for table '" + t->name + "'.");
  std::vector<StoredValue> stored(t->def.columns.size());
  uint32_t autonumber = t->def.autonumber_last;
  const Variant none{};
  Variant defaulted;
  for (size_t k = 0; k < order.size(); ++k) {
    size_t d = size_t(order[k] - t->def.columns.data());
    const ColumnDef& c = *order[k];
    // The caller's value is read where it is; only a default is made here.
    const Variant* v = k < values.size() ? &values[k] : &none;
    const TableState::Rules& rules = t->rules[d];
    if (c.auto_guid() && (v->empty() || v->null())) {
      // A GUID autonumber given nothing or Null gets a new GUID, as a long
      // autonumber gets the next number.
      defaulted = DefaultValueOf(rules.default_value.empty() ? "GenGUID()" : rules.default_value, rng_);
      v = &defaulted;
    } else if (v->empty() && !c.auto_long() && !rules.default_value.empty()) {
      defaulted = DefaultValueOf(rules.default_value, rng_);
      v = &defaulted;
    }
    if (Status s = ConvertToStored(c, *v, &stored[d]); !s) return s;
    if (rules.required && !stored[d].present && !c.auto_long())
      return Status::Error(kErrFail, "The field '" + t->name + "." + c.name +
                                         "' cannot contain a Null value because the Required property for this "
                                         "field is set to True. Enter a value in this field.");
    if (!rules.allow_zero_length && stored[d].present && stored[d].bytes.empty() &&
        (c.type == ColumnType::kText || c.type == ColumnType::kMemo))
      return Status::Error(kErrFail, "Field '" + t->name + "." + c.name + "' cannot be a zero-length string.");
    if (c.auto_long() && c.type == ColumnType::kLong) {
      if (!stored[d].present) {
        if (autonumber == 0x7FFFFFFF) return Status::Error(kErrFail, "The autonumber field has run out of numbers.");
        stored[d] = {true, StoredLong(int32_t(++autonumber))};
      } else {
        int32_t given = int32_t(Get32(reinterpret_cast<const uint8_t*>(stored[d].bytes.data())));
        if (given > 0 && uint32_t(given) > autonumber) autonumber = uint32_t(given);
      }
    }
  }
  if (Status s = CheckRelatedRecord(*t, order, values); !s) return s;
  // Keys, required and unique checks before anything is stored.
  std::vector<std::string> keys(t->def.real_indexes.size());
  std::vector<bool> skip(t->def.real_indexes.size(), false);
  for (size_t r = 0; r < t->def.real_indexes.size(); ++r) {
    const RealIndex& ri = t->def.real_indexes[r];
    bool all_null = false, any_null = false;
    if (Status s = BuildKey(*t, r, stored, &keys[r], &all_null, &any_null); !s) return s;
    if (keys[r].size() + 8 > kIndexEntrySpace)
      return Status::Error(kErrFail, "The values of the index's fields are too long for an index entry.");
    if (ri.required() && any_null) return Status::Error(kErrFail, "Index or primary key cannot contain a Null value.");
    if (ri.ignore_nulls() && all_null) {
      skip[r] = true;
      continue;
    }
    if (ri.unique() && !any_null) {
      IndexState& is = t->indexes[r];
      bool found = false;
      if (Status s = PendingHasKey(is, keys[r], &found); !s) return s;
      if (found) return Status::Error(kErrFail, kDuplicateMessage);
      if (is.tree_empty != 1) {
        if (Status s = TreeHasKey(ri.root_page, keys[r], &found); !s) return s;
        if (found) return Status::Error(kErrFail, kDuplicateMessage);
        if (is.tree_empty == -1) {
          uint8_t page[kJet4PageSize];
          if (Status s = store_->Read(ri.root_page, page); !s) return s;
          is.tree_empty = page[0] == kPageIndexLeaf && Get16(page + 2) == kIndexEntrySpace ? 1 : 0;
        }
      }
    }
  }
  // The row must fit a page; long values count with their reference only
  // when they leave the row. Their content is set aside meanwhile.
  {
    std::vector<std::pair<size_t, std::string>> set_aside;
    for (size_t i = 0; i < t->def.columns.size(); ++i) {
      if (!t->def.columns[i].long_value() || !stored[i].present) continue;
      size_t n = stored[i].bytes.size();
      std::string reference(12 + (n <= kInlineLongValueMax ? n : 0), '\0');
      set_aside.emplace_back(i, std::exchange(stored[i].bytes, std::move(reference)));
    }
    std::string row;
    Status s = EncodeRow(t->def, stored, &row);
    for (auto& [i, bytes] : set_aside) stored[i].bytes = std::move(bytes);
    if (!s) return s;
  }

  RowRef where;
  if (Status s = InsertStored(*t, stored, &where); !s) {
    Rollback();
    return s;
  }
  t->def.autonumber_last = autonumber;
  for (size_t r = 0; r < keys.size(); ++r) {
    if (skip[r]) continue;
    IndexState& is = t->indexes[r];
    if (!is.pending) is.pending = std::make_unique<IndexEntrySorter>();
    if (Status s = is.pending->Add(keys[r], where); !s) {
      Rollback();
      return s;
    }
    if (t->def.real_indexes[r].unique()) {
      if (is.pending_ordered) {
        is.pending_max = keys[r];
      } else if (Status s = is.pending_unique.Insert(keys[r]); !s) {
        Rollback();
        return s;
      }
    }
    is.dirty = true;
  }
  return {};
}

// --- index rebuild -------------------------------------------------------------------------

namespace {

// Walks the leaf entries of an existing tree in order.
class LeafCursor {
 public:
  LeafCursor(WriterPages& store, uint32_t root) : store_(store), next_page_(root) {}
  Status Init() {
    uint8_t page[kJet4PageSize];
    for (int depth = 0; depth < 16; ++depth) {
      if (Status s = store_.Read(next_page_, page); !s) return s;
      if (page[0] == kPageIndexLeaf) return {};
      if (page[0] != kPageIndexNode) return Status::Error(kErrFail, "Damaged index.");
      std::vector<IndexEntry> entries;
      if (Status s = PageEntries(page, &entries); !s) return s;
      uint32_t child = entries.empty() ? Get32(page + 20) : entries[0].child;
      if (child == 0) return Status::Error(kErrFail, "Damaged index.");
      next_page_ = child;
    }
    return Status::Error(kErrFail, "Index tree too deep.");
  }
  // false at the end.
  Status Next(bool* has, std::string* key, RowRef* row) {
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

// Every page of a tree but its root (node pages are read, leaves only named).
Status TreePages(WriterPages& store, uint32_t root, std::vector<uint32_t>* out) {
  std::vector<uint32_t> level{root};
  uint8_t page[kJet4PageSize];
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    std::vector<uint32_t> next;
    for (uint32_t p : level) {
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

}  // namespace

Status DatabaseWriter::RebuildIndex(TableState& t, size_t real) {
  RealIndex& r = t.def.real_indexes[real];
  IndexState& is = t.indexes[real];
  std::vector<uint32_t> old_pages;
  if (Status s = TreePages(*store_, r.root_page, &old_pages); !s) return s;
  LeafCursor old(*store_, r.root_page);
  if (Status s = old.Init(); !s) return s;
  bool has_old = false;
  std::string old_key;
  RowRef old_row;
  auto advance = [&]() -> Status {
    do {
      if (Status s = old.Next(&has_old, &old_key, &old_row); !s) return s;
    } while (has_old && (t.all_deleted || t.deleted.count(old_row)));
    return {};
  };
  if (Status s = advance(); !s) return s;

  StoreSink sink(*store_, [this](uint32_t* p) { return AllocatePage(p); });
  IndexBuilder builder(&sink, t.def.tdef_page, r.root_page);
  auto emit_new = [&](std::string_view key, RowRef row) -> Status {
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
  for (uint32_t p : old_pages)
    if (Status s = ReleasePage(p, PageUse::kIndex, t.def.tdef_page, t.name); !s) return s;

  WriterMapRow map;
  map.ref = r.usage_map;
  QUILLORY_LOAD_MAP(map);
  map.pages.clear();
  for (uint32_t p : builder.pages()) map.pages.insert(p);
  map.dirty = true;
  if (Status s = SaveMap(*store_, map, [this](uint32_t* p) { return AllocatePage(p); }, MapPageFreer(t)); !s)
    return s;
  r.unique_count = builder.distinct_keys();
  t.def_dirty = true;
  is.dirty = false;
  is.pending_unique = KeyHashSet();
  is.pending_ordered = true;
  is.pending_max.clear();
  is.tree_empty = -1;
  return {};
}

Status DatabaseWriter::FlushTable(TableState& t, bool rebuild_indexes) {
  if (t.page) {
    if (Status s = store_->Write(t.page_no, t.page->data()); !s) return s;
  }
  for (auto& [col, lv] : t.lv) {
    if (lv.page) {
      if (Status s = store_->Write(lv.page_no, lv.page->data()); !s) return s;
    }
  }
  if (rebuild_indexes) {
    for (size_t r = 0; r < t.indexes.size(); ++r) {
      if (t.indexes[r].dirty || !t.deleted.empty() || t.all_deleted) {
        if (Status s = RebuildIndex(t, r); !s) return s;
      }
    }
    t.deleted.clear();
    t.all_deleted = false;
  }
  auto allocate = [this](uint32_t* p) { return AllocatePage(p); };
  auto free_page = MapPageFreer(t);
  for (WriterMapRow* m : {&t.owned, &t.free_map})
    if (Status s = SaveMap(*store_, *m, allocate, free_page); !s) return s;
  for (auto& [col, lv] : t.lv) {
    for (WriterMapRow* m : {&lv.owned, &lv.free_map})
      if (Status s = SaveMap(*store_, *m, allocate, free_page); !s) return s;
  }
  return WriteTableDef(t);
}

Status DatabaseWriter::FlushAll() {
  for (auto& [page, t] : tables_)
    if (Status s = FlushTable(*t, true); !s) return s;
  return {};
}

Status DatabaseWriter::CommitWork() {
  if (!store_->changed() && tables_.empty()) return {};
  Status s = FlushAll();
  if (s) s = global_->Save(*store_);
  if (s) s = store_->store().status();
  if (!s) {
    Rollback();
    return s;
  }
  // The next transaction starts here, and may use the pages this one freed.
  store_->store().SetSavepoint();
  for (uint32_t p : freed_)
    if (p < referenced_.size()) referenced_[p] = false;
  freed_.clear();
  global_->FindReusable(store_->page_count(), referenced_);
  store_->MarkClean();
  DropStates();
  return Refresh();
}

Status DatabaseWriter::Commit() { return CommitWork(); }

Status DatabaseWriter::Rollback() {
  Status s = store_->store().RollbackToSavepoint();
  store_->store().SetSavepoint();
  store_->MarkClean();
  DropStates();
  freed_.clear();
  global_ = std::make_unique<GlobalMap>();
  if (Status g = global_->Load(*store_); !g && s) s = g;
  global_->FindReusable(store_->page_count(), referenced_);
  if (Status r = Refresh(); !r && s) s = r;
  return s;
}

void DatabaseWriter::Abort() {
  if (closed_) return;
  closed_ = true;
  store_->store().Abort();
  DropStates();
  db_.reset();
  store_.reset();
}

Status DatabaseWriter::Close() {
  if (closed_) return {};
  Status s = CommitWork();
  if (s) s = store_->store().Commit();
  closed_ = true;
  if (!s) store_->store().Abort();
  db_.reset();
  store_.reset();
  return s;
}

// --- statements ------------------------------------------------------------------------------

Status DatabaseWriter::Execute(const std::string& sql, long* records_affected) {
  SqlStatement st;
  if (Status s = ParseJetSql(sql, &st); !s) return s;
  return Execute(st, records_affected);
}

Status DatabaseWriter::Execute(const SqlStatement& st, long* records_affected) {
  long affected = 0;
  Status s = AsStatement([&] {
    switch (st.kind) {
      case SqlKind::kCreateTable: return CreateTable(st);
      case SqlKind::kCreateIndex: return CreateIndex(st);
      case SqlKind::kDropTable: return DropTable(st);
      case SqlKind::kDropConstraint: return DropConstraint(st);
      case SqlKind::kDeleteAll: return DeleteAll(st, &affected);
      case SqlKind::kSelect: break;
    }
    return Status::Error(kErrInCommand, "A SELECT statement returns rows; open it as a record set.");
  });
  if (s && records_affected) *records_affected = affected;
  return s;
}

Status DatabaseWriter::AsStatement(const std::function<Status()>& work) {
  if (Status s = CommitWork(); !s) return s;
  Status s = work();
  if (s) s = CommitWork();
  if (!s) Rollback();
  return s;
}

Status DatabaseWriter::RenameTable(const std::string& from, const std::string& to) {
  return AsStatement([&] { return RenameCatalogTable(from, to); });
}

Status DatabaseWriter::RenameCatalogTable(const std::string& from, const std::string& to) {
  if (IsSystemTableName(to))
    return Status::Error(kErrInCommand, "The name '" + to + "' is reserved for the system's own tables.");
  TableState* t = nullptr;
  const CatalogEntry* entry = nullptr;
  if (Status s = FindTable(from, &t, &entry); !s) return s;
  if (Status s = RefuseSystemTable(*entry, "rename"); !s) return s;
  const int32_t id = entry->id;
  for (const CatalogEntry& e : db_->catalog()) {
    if (e.parent_id == kTablesContainerId && Fold(e.name) == Fold(to))
      return Status::Error(kErrInCommand, "Table '" + to + "' already exists.");
  }
  const std::vector<Relationship>* rels = nullptr;
  if (Status s = Relationships(&rels); !s) return s;
  for (const Relationship& r : *rels) {
    if (Fold(r.table) == Fold(t->name) || Fold(r.referenced_table) == Fold(t->name))
      return Status::Error(kErrFail, "Cannot rename table '" + t->name +
                                         "'; it participates in one or more relationships.");
  }
  // The catalog row as it stands, every column (its property list too).
  std::shared_ptr<const TableInfo> objects;
  if (Status s = db_->GetTable("MSysObjects", &objects); !s) return s;
  size_t id_col = 0;
  if (Status s = SystemColumn(objects->def, "Id", &id_col); !s) return s;
  std::vector<Variant> row;
  auto scan = db_->Scan(*objects);
  for (bool has = true; row.empty();) {
    if (Status s = scan->Next(&has); !s) return s;
    if (!has) return Status::Error(kErrFail, "The catalog has no row for table '" + t->name + "'.");
    Variant v;
    if (Status s = scan->Value(id_col, &v); !s) return s;
    if (v.AsInt64() != id) continue;
    for (const ColumnDef* c : objects->def.ColumnsInOrder()) {
      if (c->name == "Name") v = Variant(to);
      else if (c->name == "DateUpdate") v = Variant(OleDate{OleDateNow()});
      else if (Status s = scan->Value(size_t(c - objects->def.columns.data()), &v); !s) return s;
      row.push_back(std::move(v));
    }
  }
  // Out with the old row, and its entries out of the catalog's indexes,
  // before the row goes in again under the new name.
  TableState* catalog = nullptr;
  if (Status s = LoadTable(kCatalogPage, &catalog); !s) return s;
  if (Status s = DeleteRowsWhere(*catalog, [&](const std::vector<Variant>& v) { return v[id_col].AsInt64() == id; },
                                 nullptr);
      !s)
    return s;
  if (Status s = FlushTable(*catalog, true); !s) return s;
  return InsertRowAny("MSysObjects", row);
}

Status DatabaseWriter::TableOwnerAndAces(std::string* owner, std::vector<std::pair<std::string, uint32_t>>* aces) {
  std::shared_ptr<const TableInfo> objects, acl;
  if (Status s = db_->GetTable("MSysObjects", &objects); !s) return s;
  if (Status s = db_->GetTable("MSysACEs", &acl); !s) return s;
  auto col = [](const TableInfo& t, const char* name) { return FindColumn(t.def, name); };
  {
    auto scan = db_->Scan(*objects);
    size_t id = 0, own = 0;
    if (Status s = SystemColumn(objects->def, "Id", &id); !s) return s;
    if (Status s = SystemColumn(objects->def, "Owner", &own); !s) return s;
    for (bool has = false;;) {
      if (Status s = scan->Next(&has); !s) return s;
      if (!has) break;
      Variant v;
      if (Status s = scan->Value(id, &v); !s) return s;
      if (v.AsInt64() != kMSysDbId) continue;
      if (Status s = scan->Value(own, &v); !s) return s;
      if (v.kind() == Variant::Kind::kBinary) *owner = v.binary().bytes;
      break;
    }
  }
  auto scan = db_->Scan(*acl);
  int obj = col(*acl, "ObjectId"), sid = col(*acl, "SID"), acm = col(*acl, "ACM"), inh = col(*acl, "FInheritable");
  if (obj < 0 || sid < 0 || acm < 0 || inh < 0) return {};
  for (bool has = false;;) {
    if (Status s = scan->Next(&has); !s) return s;
    if (!has) break;
    Variant o, sv, av, iv;
    scan->Value(size_t(obj), &o);
    scan->Value(size_t(sid), &sv);
    scan->Value(size_t(acm), &av);
    scan->Value(size_t(inh), &iv);
    if (o.AsInt64() == kTablesContainerId && iv.AsBool() && uint32_t(av.AsInt64()) == 0x0FFEFF &&
        sv.kind() == Variant::Kind::kBinary)
      aces->push_back({sv.binary().bytes, 0x0FFEFF});
  }
  return {};
}

Status DatabaseWriter::CatalogInsert(int32_t id, int32_t parent, const std::string& name, int16_t type,
                                     uint32_t flags, const std::string& owner, const std::string& lvprop) {
  TableState* objects = nullptr;
  if (Status s = LoadTable(kCatalogPage, &objects); !s) return s;
  const double now = OleDateNow();
  std::vector<Variant> values;
  for (const ColumnDef* c : objects->def.ColumnsInOrder()) {
    if (c->name == "Id") values.push_back(Variant(id));
    else if (c->name == "ParentId") values.push_back(Variant(parent));
    else if (c->name == "Name") values.push_back(Variant(name));
    else if (c->name == "Type") values.push_back(Variant(type));
    else if (c->name == "DateCreate" || c->name == "DateUpdate") values.push_back(Variant(OleDate{now}));
    else if (c->name == "Owner") values.push_back(owner.empty() ? Variant::MakeNull() : Variant(Binary{owner}));
    else if (c->name == "Flags") values.push_back(Variant(int32_t(flags)));
    else if (c->name == "LvProp" && !lvprop.empty()) values.push_back(Variant(Binary{lvprop}));
    else values.push_back(Variant::MakeNull());
  }
  return InsertRowAny("MSysObjects", values);
}

Status DatabaseWriter::CreateTable(const SqlStatement& st) {
  if (IsSystemTableName(st.table))
    return Status::Error(kErrInCommand, "The name '" + st.table + "' is reserved for the system's own tables.");
  for (const CatalogEntry& e : db_->catalog()) {
    if (e.parent_id == kTablesContainerId && Fold(e.name) == Fold(st.table))
      return Status::Error(kErrInCommand, "Table '" + st.table + "' already exists.");
  }
  auto t = std::make_unique<TableState>();
  t->name = st.table;
  TableDef& def = t->def;
  def.table_type = kTableUser;
  for (const SqlColumn& sc : st.columns) {
    ColumnDef c;
    c.name = sc.name;
    c.type = sc.type;
    if (sc.type == ColumnType::kText) c.length = uint16_t(sc.size * 2);
    if (sc.type == ColumnType::kBinary) c.length = sc.size;
    if (sc.autonumber) c.flags = uint8_t(c.flags | kColumnAutoLong);
    if (sc.type == ColumnType::kDecimal) {
      c.precision = sc.precision;
      c.scale = sc.scale;
    }
    if (sc.type == ColumnType::kText && sc.fixed_length) {
      c.flags = uint8_t(c.flags | kColumnFixed);  // CHAR(n): fixed area, blank-padded, never compressed
    } else if (sc.type == ColumnType::kText || sc.type == ColumnType::kMemo) {
      c.extra_flags = kColumnExtraCompressedUnicode;
    }
    // A default the column could never store would refuse every row that
    // leaves the column out.
    if (!sc.default_value.empty()) {
      StoredValue probe;
      if (!ConvertToStored(c, DefaultValueOf(sc.default_value, rng_), &probe))
        return Status::Error(kErrInCommand, "The default value " + sc.default_value + " of field '" + sc.name +
                                                "' does not suit its data type.");
    }
    def.columns.push_back(c);
  }
  AssignNewTableLayout(&def);
  if (!st.primary_key.empty()) {
    RealIndex r;
    for (const SqlIndexColumn& k : st.primary_key) {
      for (const ColumnDef& c : def.columns)
        if (Fold(c.name) == Fold(k.name)) r.columns.push_back(IndexColumn{c.number, k.ascending});
    }
    r.flags = kIndexJet4 | kIndexUnique | kIndexRequired;
    LogicalIndex l;
    l.name = st.primary_key_name;
    l.kind = IndexKind::kPrimaryKey;
    def.real_indexes.push_back(r);
    def.logical_indexes.push_back(l);
  }
  // Pages: definition, maps, one root per index.
  std::string probe;
  if (Status s = EncodeTableDef(def, &probe); !s) return s;
  uint32_t tdef_pages = TableDefPageCount(probe.size());
  for (uint32_t i = 0; i < tdef_pages; ++i) {
    uint32_t p = 0;
    if (Status s = AllocatePage(&p); !s) return s;
    t->tdef_pages.push_back(p);
  }
  def.tdef_page = t->tdef_pages[0];
  uint32_t map_page = 0;
  if (Status s = AllocatePage(&map_page); !s) return s;
  DataPageBuilder maps(0);
  auto add_map = [&](const std::vector<uint32_t>& pages, RowRef* ref) -> Status {
    std::string row = InlineUsageMap(0, {});
    if (!pages.empty()) row = InlineUsageMap(pages[0] < kInlineMapBitmapBytes * 8 ? 0 : (pages[0] & ~7u), pages);
    int slot = maps.AddRow(row);
    if (slot < 0) {
      if (Status s = store_->Write(map_page, maps.data()); !s) return s;
      if (Status s = AllocatePage(&map_page); !s) return s;
      maps = DataPageBuilder(0);
      slot = maps.AddRow(row);
    }
    *ref = RowRef{map_page, uint8_t(slot)};
    return {};
  };
  if (Status s = add_map({}, &def.owned_map); !s) return s;
  if (Status s = add_map({}, &def.free_map); !s) return s;
  StoreSink sink(*store_, [this](uint32_t* p) { return AllocatePage(p); });
  for (RealIndex& r : def.real_indexes) {
    if (Status s = AllocatePage(&r.root_page); !s) return s;
    IndexBuilder empty(&sink, def.tdef_page, r.root_page);
    if (Status s = empty.Finish(); !s) return s;
    if (Status s = add_map({r.root_page}, &r.usage_map); !s) return s;
  }
  for (ColumnDef& c : def.columns) {
    if (!c.long_value()) continue;
    if (Status s = add_map({}, &c.lv_owned_map); !s) return s;
    if (Status s = add_map({}, &c.lv_free_map); !s) return s;
  }
  if (Status s = store_->Write(map_page, maps.data()); !s) return s;
  t->owned.ref = def.owned_map;
  t->free_map.ref = def.free_map;
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (!def.columns[i].long_value()) continue;
    t->lv[i].owned.ref = def.columns[i].lv_owned_map;
    t->lv[i].free_map.ref = def.columns[i].lv_free_map;
  }
  t->indexes.resize(def.real_indexes.size());
  t->def_dirty = true;
  // Column properties: Required (NOT NULL), DefaultValue, and
  // AllowZeroLength on text columns, as Access sets them.
  PropertySet props;
  t->rules.resize(def.columns.size());
  for (size_t i = 0; i < st.columns.size(); ++i) {
    const SqlColumn& sc = st.columns[i];
    PropertyGroup g;
    g.column = sc.name;
    if (!sc.default_value.empty()) {
      g.properties.push_back({"DefaultValue", uint8_t(ColumnType::kMemo), true, Variant(sc.default_value)});
      t->rules[i].default_value = sc.default_value;
    }
    if (sc.not_null) {
      g.properties.push_back({"Required", uint8_t(ColumnType::kBoolean), true, Variant(true)});
      t->rules[i].required = true;
    }
    if (sc.type == ColumnType::kText || sc.type == ColumnType::kMemo)
      g.properties.push_back({"AllowZeroLength", uint8_t(ColumnType::kBoolean), true, Variant(true)});
    if (!g.properties.empty()) props.groups.push_back(std::move(g));
  }
  std::string lvprop;
  if (!props.groups.empty())
    if (Status s = EncodePropertyBlob(props, &lvprop); !s) return s;
  const uint32_t id = def.tdef_page;
  tables_[id] = std::move(t);

  std::string owner;
  std::vector<std::pair<std::string, uint32_t>> aces;
  if (Status s = TableOwnerAndAces(&owner, &aces); !s) return s;
  if (Status s = CatalogInsert(int32_t(id), kTablesContainerId, st.table, kObjectTable, 0, owner, lvprop); !s) return s;
  for (const auto& [sid, acm] : aces) {
    TableState* acl = nullptr;
    const CatalogEntry* e = nullptr;
    if (Status s = FindTable("MSysACEs", &acl, &e); !s) return s;
    std::vector<Variant> values;
    for (const ColumnDef* c : acl->def.ColumnsInOrder()) {
      if (c->name == "ObjectId") values.push_back(Variant(int32_t(id)));
      else if (c->name == "SID") values.push_back(Variant(Binary{sid}));
      else if (c->name == "ACM") values.push_back(Variant(int32_t(acm)));
      else if (c->name == "FInheritable") values.push_back(Variant(false));
      else values.push_back(Variant::MakeNull());
    }
    if (Status s = InsertRowAny("MSysACEs", values); !s) return s;
  }
  return {};
}

Status DatabaseWriter::CreateIndex(const SqlStatement& st) {
  if (Status s = RefuseSystemTable(st.table, "index"); !s) return s;
  TableState* t = nullptr;
  if (Status s = FindTable(st.table, &t); !s) return s;
  for (const LogicalIndex& l : t->def.logical_indexes)
    if (Fold(l.name) == Fold(st.index_name))
      return Status::Error(kErrInCommand, "Index '" + st.index_name + "' already exists.");
  RealIndex r;
  for (const SqlIndexColumn& k : st.index_columns) {
    const ColumnDef* found = nullptr;
    for (const ColumnDef& c : t->def.columns)
      if (Fold(c.name) == Fold(k.name)) found = &c;
    if (!found) return Status::Error(kErrInCommand, "Field '" + k.name + "' does not exist in table '" + t->name + "'.");
    if (found->type == ColumnType::kOle)
      return Status::Error(kErrInCommand, "Field '" + found->name + "' cannot be part of an index.");
    r.columns.push_back(IndexColumn{found->number, k.ascending});
  }
  bool primary = st.primary;
  if (primary)
    for (const LogicalIndex& l : t->def.logical_indexes)
      if (l.kind == IndexKind::kPrimaryKey) return Status::Error(kErrFail, "Primary key already exists.");
  r.flags = uint8_t(kIndexJet4 | (st.unique || primary ? kIndexUnique : 0) | (st.ignore_null ? kIndexIgnoreNulls : 0) |
                    (st.disallow_null || primary ? kIndexRequired : 0));
  if (Status s = AllocatePage(&r.root_page); !s) return s;
  StoreSink sink(*store_, [this](uint32_t* p) { return AllocatePage(p); });
  IndexBuilder empty(&sink, t->def.tdef_page, r.root_page);
  if (Status s = empty.Finish(); !s) return s;
  if (Status s = NewMapRow(*t, {r.root_page}, &r.usage_map); !s) return s;
  LogicalIndex l;
  l.name = st.index_name;
  l.number = uint32_t(t->def.logical_indexes.size());
  l.real_index = uint32_t(t->def.real_indexes.size());
  l.kind = primary ? IndexKind::kPrimaryKey : IndexKind::kNormal;
  t->def.real_indexes.push_back(r);
  t->def.logical_indexes.push_back(l);
  t->indexes.emplace_back();
  t->def_dirty = true;

  // Entries of the rows already there.
  const size_t real = t->def.real_indexes.size() - 1;
  std::shared_ptr<const TableInfo> info;
  if (Status s = db_->GetTable(t->name, &info); !s) return s;
  auto scan = db_->Scan(*info);
  IndexState& is = t->indexes[real];
  is.pending = std::make_unique<IndexEntrySorter>();
  std::unordered_set<std::string> seen;
  const RealIndex& ri = t->def.real_indexes[real];
  for (bool has = false;;) {
    if (Status s = scan->Next(&has); !s) return s;
    if (!has) break;
    std::vector<StoredValue> stored(t->def.columns.size());
    for (const IndexColumn& ic : ri.columns) {
      size_t d = 0;
      while (t->def.columns[d].number != ic.column_number) ++d;
      Variant v;
      if (Status s = scan->Value(d, &v); !s) return s;
      if (Status s = ConvertToStored(t->def.columns[d], v, &stored[d]); !s) return s;
    }
    std::string key;
    bool all_null = false, any_null = false;
    if (Status s = BuildKey(*t, real, stored, &key, &all_null, &any_null); !s) return s;
    if (ri.required() && any_null) return Status::Error(kErrFail, "Index or primary key cannot contain a Null value.");
    if (ri.ignore_nulls() && all_null) continue;
    if (ri.unique() && !any_null && !seen.insert(key).second) return Status::Error(kErrFail, kDuplicateMessage);
    if (Status s = is.pending->Add(key, scan->current()); !s) return s;
  }
  is.dirty = true;
  return {};
}

Status DatabaseWriter::DeleteRowsWhere(TableState& t, const std::function<bool(const std::vector<Variant>&)>& match,
                                       long* deleted) {
  if (t.page) {
    if (Status s = store_->Write(t.page_no, t.page->data()); !s) return s;
    t.page.reset();
  }
  QUILLORY_LOAD_MAP(t.owned);
  QUILLORY_LOAD_MAP(t.free_map);
  long count = 0;
  std::vector<RowSlot> slots;
  std::vector<ColumnData> cracked;
  struct LongValue {
    size_t column;
    RowRef first;
    bool chain;
  };
  std::vector<LongValue> long_values;  // of the rows deleted
  for (uint32_t p : t.owned.pages) {
    if (p >= store_->page_count()) continue;
    uint8_t page[kJet4PageSize];
    if (Status s = store_->Read(p, page); !s) return s;
    if (page[0] != kPageData || Get32(page + 4) != t.def.tdef_page) continue;
    if (Status s = ParseRowSlots(page, kJet4PageSize, JetVersion::kJet4, &slots); !s) return s;
    std::vector<uint16_t> gone;
    for (size_t i = 0; i < slots.size(); ++i) {
      const RowSlot& rs = slots[i];
      if (rs.deleted) continue;
      const uint8_t* row = page + rs.start;
      size_t n = rs.end - rs.start;
      uint8_t target[kJet4PageSize];
      if (rs.overflow) {
        if (n < 4) return Status::Error(kErrFail, "Damaged overflow row.");
        RowRef to = RowRef::FromLe(Get32(row));
        if (Status s = store_->Read(to.page, target); !s) return s;
        uint16_t a, b, f;
        if (!SlotSpan(target, to.row, &a, &b, &f)) return Status::Error(kErrFail, "Damaged overflow row.");
        row = target + a;
        n = b - a;
      }
      if (Status s = CrackRow(t.def, JetVersion::kJet4, row, n, &cracked); !s) return s;
      std::vector<Variant> values(t.def.columns.size());
      for (size_t c = 0; c < t.def.columns.size(); ++c) {
        if (t.def.columns[c].long_value()) continue;  // not needed by the callers' tests
        if (Status s = DecodeValue(db_->pager(), JetVersion::kJet4, db_->header().code_page, t.def.columns[c],
                                   cracked[c], &values[c]);
            !s)
          return s;
      }
      if (!match(values)) continue;
      gone.push_back(uint16_t(i));
      for (size_t c = 0; c < t.def.columns.size(); ++c) {
        const ColumnData& d = cracked[c];
        if (!t.def.columns[c].long_value() || d.null || d.size < kLongValueHeader) continue;
        const uint32_t kind = Get32(d.data) & ~kLongValueLengthMask;
        if (kind != kLongValueInline)
          long_values.push_back({c, RowRef::FromLe(Get32(d.data + 4)), kind != kLongValueSingleRow});
      }
    }
    if (gone.empty()) continue;
    // The rows' space is free again, and the page is one with room.
    for (uint16_t i : gone) {
      if (Status s = DeleteRowOnPage(page, i); !s) return s;
      t.deleted.insert(RowRef{p, uint8_t(i)});
    }
    count += long(gone.size());
    if (Status s = store_->Write(p, page); !s) return s;
    t.free_map.pages.insert(p);
    t.free_map.dirty = true;
  }
  for (const LongValue& v : long_values)
    if (Status s = DropLongValue(t, v.column, v.first, v.chain); !s) return s;
  t.def.row_count = t.def.row_count >= uint32_t(count) ? t.def.row_count - uint32_t(count) : 0;
  t.def_dirty = true;
  if (deleted) *deleted = count;
  return {};
}

// Deletes the long-value rows of a value whose row was deleted; their
// pages have room again.
Status DatabaseWriter::DropLongValue(TableState& t, size_t column, RowRef first, bool chain) {
  LvColumnState& lv = t.lv[column];
  QUILLORY_LOAD_MAP(lv.owned);
  QUILLORY_LOAD_MAP(lv.free_map);
  if (lv.page) {
    if (Status s = store_->Write(lv.page_no, lv.page->data()); !s) return s;
    lv.page.reset();
  }
  const uint64_t most = uint64_t(store_->page_count()) * 256;
  RowRef at = first;
  for (uint64_t n = 0; !at.null() && n < most; ++n) {
    if (at.page >= store_->page_count())
      return Status::Error(kErrFail, "The file is damaged: a long value of table '" + t.name + "' names page " +
                                         std::to_string(at.page) + ", beyond the end of the file.");
    uint8_t page[kJet4PageSize];
    if (Status s = store_->Read(at.page, page); !s) return s;
    if (page[0] != kPageData || Get32(page + 4) != kLvalOwner)
      return Status::Error(kErrFail, "The file is damaged: a long value of table '" + t.name + "' lies on " +
                                         DescribePage(page, db_->catalog()) + " (page " + std::to_string(at.page) +
                                         "); it was left as it was.");
    uint16_t start, end, flags;
    if (!SlotSpan(page, at.row, &start, &end, &flags) || (flags & kRowDeleted)) break;
    const RowRef next = chain && end - start >= 4 ? RowRef::FromLe(Get32(page + start)) : RowRef{};
    if (Status s = DeleteRowOnPage(page, at.row); !s) return s;
    if (Status s = store_->Write(at.page, page); !s) return s;
    if (lv.owned.pages.count(at.page)) {
      lv.free_map.pages.insert(at.page);
      lv.free_map.dirty = true;
    }
    at = next;
  }
  return {};
}

Status DatabaseWriter::DeleteAll(const SqlStatement& st, long* affected) {
  if (Status s = RefuseSystemTable(st.table, "delete from"); !s) return s;
  TableState* t = nullptr;
  if (Status s = FindTable(st.table, &t); !s) return s;
  // Rows that other tables refer to through enforced relationships: their
  // related rows go too when the relationship cascades deletes, else the
  // statement is refused.
  const std::vector<Relationship>* rels = nullptr;
  if (Status s = Relationships(&rels); !s) return s;
  for (const Relationship& rel : *rels) {
    if (!rel.enforced() || Fold(rel.referenced_table) != Fold(t->name) || Fold(rel.table) == Fold(t->name)) continue;
    TableState* many = nullptr;
    if (Status s = FindTable(rel.table, &many); !s) return s;
    std::vector<int> fk;
    for (const std::string& c : rel.columns)
      for (size_t d = 0; d < many->def.columns.size(); ++d)
        if (Fold(many->def.columns[d].name) == Fold(c)) fk.push_back(int(d));
    auto related = [&](const std::vector<Variant>& v) {
      for (int d : fk)
        if (v[size_t(d)].null() || v[size_t(d)].empty()) return false;
      return !fk.empty();
    };
    if (rel.cascade_deletes()) {
      if (Status s = DeleteRowsWhere(*many, related, nullptr); !s) return s;
      continue;
    }
    bool found = false;
    if (Status s = DeleteRowsWhere(*many, [&](const std::vector<Variant>& v) {
          found = found || related(v);
          return false;
        }, nullptr);
        !s)
      return s;
    if (found)
      return Status::Error(kErrFail, "The record cannot be deleted or changed because table '" + many->name +
                                         "' includes related records.");
  }
  std::shared_ptr<const TableInfo> info;
  if (Status s = db_->GetTable(t->name, &info); !s) return s;
  uint64_t rows = 0;
  if (Status s = db_->Scan(*info)->CountRows(&rows); !s) return s;
  QUILLORY_LOAD_MAP(t->owned);
  QUILLORY_LOAD_MAP(t->free_map);
  for (uint32_t p : t->owned.pages)
    if (Status s = ReleasePage(p, PageUse::kRows, t->def.tdef_page, t->name); !s) return s;
  t->owned.pages.clear();
  t->free_map.pages.clear();
  t->owned.dirty = t->free_map.dirty = true;
  for (auto& [col, lv] : t->lv) {
    QUILLORY_LOAD_MAP(lv.owned);
    QUILLORY_LOAD_MAP(lv.free_map);
    for (uint32_t p : lv.owned.pages)
      if (Status s = ReleasePage(p, PageUse::kLongValues, t->def.tdef_page, t->name); !s) return s;
    lv.owned.pages.clear();
    lv.free_map.pages.clear();
    lv.owned.dirty = lv.free_map.dirty = true;
  }
  t->all_deleted = true;
  t->def.row_count = 0;
  t->def_dirty = true;
  *affected = long(rows);
  return {};
}

// Frees the pages of an index of table t (its tree and its usage map).
Status DatabaseWriter::DropIndexPages(const TableState& t, const RealIndex& r) {
  std::vector<uint32_t> pages;
  if (Status s = TreePages(*store_, r.root_page, &pages); !s) return s;
  pages.push_back(r.root_page);
  for (uint32_t p : pages)
    if (Status s = ReleasePage(p, PageUse::kIndex, t.def.tdef_page, t.name); !s) return s;
  return DropMapRow(t, r.usage_map);
}

Status DatabaseWriter::RemoveLogicalIndex(TableState& t, size_t position) {
  const LogicalIndex removed = t.def.logical_indexes[position];
  t.def.logical_indexes.erase(t.def.logical_indexes.begin() + long(position));
  for (LogicalIndex& l : t.def.logical_indexes)
    if (l.number > removed.number) --l.number;
  // Foreign-key blocks of every table that point into this one.
  for (const CatalogEntry& e : db_->catalog()) {
    if (e.type != kObjectTable || e.parent_id != kTablesContainerId) continue;
    TableState* other = nullptr;
    if (Status s = LoadTable(uint32_t(e.id), &other); !s) return s;
    for (LogicalIndex& l : other->def.logical_indexes) {
      if (l.kind == IndexKind::kForeignKey && l.fk_other_table == t.def.tdef_page &&
          l.fk_other_index > int32_t(removed.number)) {
        --l.fk_other_index;
        other->def_dirty = true;
      }
    }
  }
  bool used = false;
  for (const LogicalIndex& l : t.def.logical_indexes) used = used || l.real_index == removed.real_index;
  if (!used) {
    if (Status s = DropIndexPages(t, t.def.real_indexes[removed.real_index]); !s) return s;
    t.def.real_indexes.erase(t.def.real_indexes.begin() + long(removed.real_index));
    t.indexes.erase(t.indexes.begin() + long(removed.real_index));
    for (LogicalIndex& l : t.def.logical_indexes)
      if (l.real_index > removed.real_index) --l.real_index;
  }
  t.def_dirty = true;
  return {};
}

Status DatabaseWriter::RemoveRelationship(const Relationship& rel) {
  TableState* rels = nullptr;
  if (Status s = FindTable("MSysRelationships", &rels); !s) return s;
  size_t name_col = 0, object_col = 0;
  if (Status s = SystemColumn(rels->def, "szRelationship", &name_col); !s) return s;
  if (Status s = SystemColumn(rels->def, "szObject", &object_col); !s) return s;
  if (Status s = DeleteRowsWhere(*rels,
                                 [&](const std::vector<Variant>& v) {
                                   return v[name_col].ToText() == rel.name && Fold(v[object_col].ToText()) == Fold(rel.table);
                                 },
                                 nullptr);
      !s)
    return s;
  int32_t object_id = 0;
  for (const CatalogEntry& e : db_->catalog())
    if (e.type == kObjectRelationship && e.parent_id == kRelationshipsContainerId && e.name == rel.name) object_id = e.id;
  if (object_id != 0)
    if (Status s = DeleteCatalogObject(object_id); !s) return s;
  if (!rel.enforced()) return {};
  TableState *many = nullptr, *one = nullptr;
  if (Status s = FindTable(rel.table, &many); !s) return s;
  if (Status s = FindTable(rel.referenced_table, &one); !s) return s;
  int many_pos = -1;
  for (size_t i = 0; i < many->def.logical_indexes.size(); ++i) {
    const LogicalIndex& l = many->def.logical_indexes[i];
    if (l.kind == IndexKind::kForeignKey && l.fk_role == kFkReferencing && l.name == rel.name &&
        l.fk_other_table == one->def.tdef_page)
      many_pos = int(i);
  }
  if (many_pos < 0) return {};
  const uint32_t many_number = many->def.logical_indexes[size_t(many_pos)].number;
  const int32_t one_number = many->def.logical_indexes[size_t(many_pos)].fk_other_index;
  if (Status s = RemoveLogicalIndex(*many, size_t(many_pos)); !s) return s;
  // The paired index of the referenced table points back at the removed one
  // (its other-index was not renumbered, being equal to it).
  for (size_t i = 0; i < one->def.logical_indexes.size(); ++i) {
    const LogicalIndex& l = one->def.logical_indexes[i];
    int32_t wanted = one == many && uint32_t(one_number) > many_number ? one_number - 1 : one_number;
    if (l.kind == IndexKind::kForeignKey && l.fk_role == kFkReferenced && l.fk_other_table == many->def.tdef_page &&
        int32_t(l.number) == wanted && l.fk_other_index == int32_t(many_number))
      return RemoveLogicalIndex(*one, i);
  }
  return {};
}

Status DatabaseWriter::DropConstraint(const SqlStatement& st) {
  if (Status s = RefuseSystemTable(st.table, "change"); !s) return s;
  TableState* t = nullptr;
  if (Status s = FindTable(st.table, &t); !s) return s;
  std::vector<Relationship> rels;
  if (Status s = db_->Relationships(&rels); !s) return s;
  for (const Relationship& r : rels) {
    if (Fold(r.name) == Fold(st.constraint) && Fold(r.table) == Fold(t->name)) return RemoveRelationship(r);
  }
  for (size_t i = 0; i < t->def.logical_indexes.size(); ++i) {
    const LogicalIndex& l = t->def.logical_indexes[i];
    if (Fold(l.name) == Fold(st.constraint) && l.kind != IndexKind::kForeignKey) return RemoveLogicalIndex(*t, i);
  }
  return Status::Error(kErrInCommand, "CHECK constraint '" + st.constraint + "' does not exist.");
}

Status DatabaseWriter::DropTable(const SqlStatement& st) {
  TableState* t = nullptr;
  const CatalogEntry* entry = nullptr;
  if (Status s = FindTable(st.table, &t, &entry); !s) return s;
  if (IsSystemTableName(entry->name) || (entry->flags & (kObjectSystemFlag | kObjectAccessFlag)))
    return Status::Error(kErrFail, "Could not delete table '" + t->name + "'; it is a system table.");
  std::vector<Relationship> rels;
  if (Status s = db_->Relationships(&rels); !s) return s;
  // Enforced relationships of other tables that refer to this one keep it;
  // the others (its own foreign keys, relationships only drawn in Access)
  // go with it.
  for (const Relationship& r : rels) {
    if (r.enforced() && Fold(r.referenced_table) == Fold(t->name) && Fold(r.table) != Fold(t->name))
      return Status::Error(kErrFail, "Cannot delete table '" + t->name +
                                         "'; it participates in one or more relationships.");
  }
  for (const Relationship& r : rels) {
    if (Fold(r.table) == Fold(t->name) || Fold(r.referenced_table) == Fold(t->name))
      if (Status s = RemoveRelationship(r); !s) return s;
  }
  const uint32_t id = t->def.tdef_page;
  // Pages of the table.
  QUILLORY_LOAD_MAP(t->owned);
  for (uint32_t p : t->owned.pages)
    if (Status s = ReleasePage(p, PageUse::kRows, id, t->name); !s) return s;
  for (auto& [col, lv] : t->lv) {
    QUILLORY_LOAD_MAP(lv.owned);
    for (uint32_t p : lv.owned.pages)
      if (Status s = ReleasePage(p, PageUse::kLongValues, id, t->name); !s) return s;
    if (Status s = DropMapRow(*t, lv.owned.ref); !s) return s;
    if (Status s = DropMapRow(*t, lv.free_map.ref); !s) return s;
  }
  for (const RealIndex& r : t->def.real_indexes)
    if (Status s = DropIndexPages(*t, r); !s) return s;
  if (Status s = DropMapRow(*t, t->def.owned_map); !s) return s;
  if (Status s = DropMapRow(*t, t->def.free_map); !s) return s;
  for (uint32_t p : t->tdef_pages)
    if (Status s = ReleasePage(p, PageUse::kDefinition, id, t->name); !s) return s;
  tables_.erase(id);

  return DeleteCatalogObject(int32_t(id));
}

Status DatabaseWriter::DeleteCatalogObject(int32_t id) {
  TableState* objects = nullptr;
  if (Status s = LoadTable(kCatalogPage, &objects); !s) return s;
  size_t id_col = 0;
  if (Status s = SystemColumn(objects->def, "Id", &id_col); !s) return s;
  if (Status s = DeleteRowsWhere(*objects, [&](const std::vector<Variant>& v) { return v[id_col].AsInt64() == id; },
                                 nullptr);
      !s)
    return s;
  TableState* acl = nullptr;
  if (Status s = FindTable("MSysACEs", &acl); !s) return s;
  size_t obj_col = 0;
  if (Status s = SystemColumn(acl->def, "ObjectId", &obj_col); !s) return s;
  return DeleteRowsWhere(*acl, [&](const std::vector<Variant>& v) { return v[obj_col].AsInt64() == id; }, nullptr);
}

}  // namespace quillory::jet
