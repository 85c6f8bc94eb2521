// Rows as the Jet writer adds and deletes them: default values, the checks
// of a new row (conversions, Required, zero-length text, related records,
// keys), its long values and its place on a page; deleted rows and their
// long values, whose space new rows take again (a row Access moved goes
// with the pointer it left in its slot); DELETE FROM.

#include "jet/write/writer_internal.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"

namespace quillory::jet {

namespace {

std::string StoredLong(int32_t v) {
  std::string s;
  Append32(s, uint32_t(v));
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}


}  // namespace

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
  if (!dropped_.ok()) return dropped_;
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
  if (Status s = InsertStored(*t, stored, &where); !s) return DropAddedRows(s);
  t->def.autonumber_last = autonumber;
  for (size_t r = 0; r < keys.size(); ++r) {
    if (skip[r]) continue;
    IndexState& is = t->indexes[r];
    if (!is.pending) is.pending = std::make_unique<IndexEntrySorter>();
    if (Status s = is.pending->Add(keys[r], where); !s) return DropAddedRows(s);
    if (t->def.real_indexes[r].unique()) {
      if (is.pending_ordered) {
        is.pending_max = keys[r];
      } else if (Status s = is.pending_unique.Insert(keys[r]); !s) {
        return DropAddedRows(s);
      }
    }
    is.dirty = true;
  }
  return {};
}

// A row that fails once it is being stored has left its transaction half
// done: the transaction is rolled back, and with it the rows added since
// the last commit. Every row and commit says so until the transaction ends
// (CommitWork), so that none of those rows is taken for saved.
Status DatabaseWriter::DropAddedRows(const Status& cause) {
  Rollback();
  dropped_ = Status::Error(cause.code(), cause.description() + " The rows added since the last commit were not saved.");
  return dropped_;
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
  std::vector<RowRef> moved_rows;      // where the rows deleted through an overflow pointer live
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
      RowRef moved;
      if (rs.overflow) {
        if (Status s = MovedRow(t, RowRef{p, uint8_t(i)}, row, n, target, &moved, &row, &n); !s) return s;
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
      if (!moved.null()) moved_rows.push_back(moved);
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
  // A moved row goes with its pointer: left behind, it would be read again
  // by the readers that take rows where they lie.
  for (RowRef at : moved_rows) {
    uint8_t page[kJet4PageSize];
    if (Status s = store_->Read(at.page, page); !s) return s;
    if (Status s = DeleteRowOnPage(page, at.row); !s) return s;
    if (Status s = store_->Write(at.page, page); !s) return s;
    if (t.owned.pages.count(at.page)) {
      t.free_map.pages.insert(at.page);
      t.free_map.dirty = true;
    }
  }
  for (const LongValue& v : long_values)
    if (Status s = DropLongValue(t, v.column, v.first, v.chain); !s) return s;
  t.def.row_count = t.def.row_count >= uint32_t(count) ? t.def.row_count - uint32_t(count) : 0;
  t.def_dirty = true;
  if (deleted) *deleted = count;
  return {};
}

// The row an overflow pointer (the slot `from`, its bytes [pointer,
// pointer + n)) names: read into `page`, its bytes returned in row and size.
// Access moves a row that grew out of its slot to a page of the same table
// and flags it deleted, so that scans meet it once, through the pointer. A
// pointer that leads anywhere else (past the end of the file, to another
// table's page, to a row that is not a moved one) is damage.
Status DatabaseWriter::MovedRow(const TableState& t, RowRef from, const uint8_t* pointer, size_t n, uint8_t* page,
                                RowRef* to, const uint8_t** row, size_t* size) {
  const std::string where = "a row of table '" + t.name + "' (page " + std::to_string(from.page) + ", row " +
                            std::to_string(from.row) + ")";
  if (n < 4) return Status::Error(kErrFail, "The file is damaged: " + where + " is a pointer too short to read.");
  *to = RowRef::FromLe(Get32(pointer));
  const std::string moved = where + " was moved to page " + std::to_string(to->page) + ", row " +
                            std::to_string(to->row);
  if (to->page >= store_->page_count())
    return Status::Error(kErrFail, "The file is damaged: " + moved + ", beyond the end of the file.");
  if (Status s = store_->Read(to->page, page); !s) return s;
  if (page[0] != kPageData || Get32(page + 4) != t.def.tdef_page)
    return Status::Error(kErrFail, "The file is damaged: " + moved + ", on " + DescribePage(page, db_->catalog()) +
                                       "; it was left as it was.");
  const std::string listed = "page " + std::to_string(to->page) + ", where " + where + " was moved,";
  if (Status s = CheckClaim(to->page, t.def.tdef_page, listed); !s) return s;
  uint16_t start, end, flags;
  if (!SlotSpan(page, to->row, &start, &end, &flags) || flags != kRowDeleted)
    return Status::Error(kErrFail, "The file is damaged: " + moved + ", where no moved row is; it was left as it was.");
  *row = page + start;
  *size = end - start;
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

}  // namespace quillory::jet
