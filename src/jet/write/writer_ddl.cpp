// The Jet writer's statements that change the shape of the database:
// CREATE TABLE, CREATE INDEX, DROP TABLE, ALTER TABLE ... DROP CONSTRAINT
// (a relationship or an index) and the renaming of a table.

#include "jet/write/writer_internal.h"

#include <unordered_set>

#include "jet/format/database.h"
#include "jet/write/tdef_builder.h"

namespace quillory::jet {

// Creates, renames and removes tables, indexes and constraints by editing the in-memory table
// states, the rows of the system tables and the pages behind them. A new table gets its pages,
// maps and empty index trees before the catalog row that names it; a dropped one loses its pages
// first and its row last. Changed definitions are only marked with def_dirty here, for
// WriteTableDef to encode later. CreateIndex and RemoveLogicalIndex together keep logical index
// numbers free of gaps, and real_indexes in step with indexes.
Status DatabaseWriter::RenameTable(const std::string& from, const std::string& to) {
  return AsStatement([&] { return RenameCatalogTable(from, to); });
}

// Replaces the catalog row by a copy with a new name and update date. The id is copied with the
// rest, so the table keeps its definition pages and its permission rows still apply.
Status DatabaseWriter::RenameCatalogTable(const std::string& from, const std::string& to) {
  if (IsSystemTableName(to))
    return Status::Error(kErrInCommand, "The name '" + to + "' is reserved for the system's own tables.");
  TableState* t = nullptr;
  const CatalogEntry* entry = nullptr;
  if (Status s = FindTable(from, &t, &entry); !s) return s;
  if (Status s = RefuseSystemTable(*entry, "rename"); !s) return s;
  const int32_t id = entry->id;
  // The type is not tested, so any object in the tables container blocks the name. The table
  // itself counts as well: a new name that folds to the old one is refused.
  for (const CatalogEntry& e : db_->catalog()) {
    if (e.parent_id == kTablesContainerId && Fold(e.name) == Fold(to))
      return Status::Error(kErrInCommand, "Table '" + to + "' already exists.");
  }
  const std::vector<Relationship>* rels = nullptr;
  if (Status s = Relationships(&rels); !s) return s;
  // Relationships refer to their tables by name, so after a rename they would still point at the
  // old one.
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
  // Ends when the row has been copied. Running out of rows first is an error, and nothing has been
  // deleted by then.
  for (bool has = true; row.empty();) {
    if (Status s = scan->Next(&has); !s) return s;
    if (!has) return Status::Error(kErrFail, "The catalog has no row for table '" + t->name + "'.");
    Variant v;
    if (Status s = scan->Value(id_col, &v); !s) return s;
    if (v.AsInt64() != id) continue;
    // The copy follows ColumnsInOrder, the order in which rows are handed to InsertRowAny. The
    // scan wants the position in def.columns instead, which the pointer difference gives.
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

// The order of the steps matters: the catalog id is the number of the first definition page, so
// pages must be allocated before the catalog and permission rows can be written. Name and default
// values are checked before anything is allocated.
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
    // Text length is kept in bytes, two for each character, so TEXT(50) becomes 100. A binary size
    // is already in bytes.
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
  // The loop above gives the columns no numbers, and the key below refers to columns by number, so
  // the layout has to come first.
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
  // This encoding serves only to count pages; root pages and map references are not known yet.
  // WriteTableDef encodes the finished definition again and adjusts the page list if the count
  // differs.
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
  // Usage maps are short rows that share a page. The builder collects them in memory, and each
  // reference is made of the page and the slot the row got.
  DataPageBuilder maps(0);
  auto add_map = [&](const std::vector<uint32_t>& pages, RowRef* ref) -> Status {
    std::string row = InlineUsageMap(0, {});
    // The map starts at page 0 if its bitmap reaches the page from there. Otherwise the start is
    // rounded down to a multiple of 8: a page 5003 out of reach gives a start of 5000 and lies
    // three pages into the map.
    if (!pages.empty()) row = InlineUsageMap(pages[0] < kInlineMapBitmapBytes * 8 ? 0 : (pages[0] & ~7u), pages);
    int slot = maps.AddRow(row);
    // A negative slot means the page is full. It is written out before map_page moves on, and the
    // row goes onto a fresh page; references made earlier keep the old page number.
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
  // Each index begins as a tree without entries. Its root page is allocated first, since the
  // builder, the definition and the usage map all need its number. The loop runs by reference so
  // that root and map end up in def.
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
  // The last map page is still only in memory; without this write the references to it would lead
  // to a page with no maps.
  if (Status s = store_->Write(map_page, maps.data()); !s) return s;
  // This state never passes through LoadTable, so the references, the index states and the rules
  // are set up here in the same way.
  t->owned.ref = def.owned_map;
  t->free_map.ref = def.free_map;
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (!def.columns[i].long_value()) continue;
    t->lv[i].owned.ref = def.columns[i].lv_owned_map;
    t->lv[i].free_map.ref = def.columns[i].lv_free_map;
  }
  t->indexes.resize(def.real_indexes.size());
  // The definition pages are allocated but hold nothing yet; this flag gets them written.
  t->def_dirty = true;
  // Column properties: Required (NOT NULL), DefaultValue, and
  // AllowZeroLength on text columns, as Access sets them.
  PropertySet props;
  // Default and Required are recorded twice: in the property blob, where LoadTable finds them
  // later, and in rules, for rows added while this state is in memory.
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
  // The state moves into tables_ before the system rows are inserted. From here t is null, so the
  // rest works with id alone.
  tables_[id] = std::move(t);

  std::string owner;
  std::vector<std::pair<std::string, uint32_t>> aces;
  if (Status s = TableOwnerAndAces(&owner, &aces); !s) return s;
  if (Status s = CatalogInsert(int32_t(id), kTablesContainerId, st.table, kObjectTable, 0, owner, lvprop); !s) return s;
  // One row for each SID taken from the tables container. Unlike the entries they come from, these
  // are not inheritable.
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

// Adds an empty tree to the definition, then gathers the entries of existing rows in a sorter. The
// tree is not filled here: the entries stay pending and the index is marked dirty.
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
  // PRIMARY implies the other two: it sets the unique and required flags even when the statement
  // asks for neither.
  r.flags = uint8_t(kIndexJet4 | (st.unique || primary ? kIndexUnique : 0) | (st.ignore_null ? kIndexIgnoreNulls : 0) |
                    (st.disallow_null || primary ? kIndexRequired : 0));
  if (Status s = AllocatePage(&r.root_page); !s) return s;
  StoreSink sink(*store_, [this](uint32_t* p) { return AllocatePage(p); });
  IndexBuilder empty(&sink, t->def.tdef_page, r.root_page);
  if (Status s = empty.Finish(); !s) return s;
  if (Status s = NewMapRow(*t, {r.root_page}, &r.usage_map); !s) return s;
  LogicalIndex l;
  l.name = st.index_name;
  // Both values are read before the pushes below, so they name the next free place. With three
  // logical indexes on two real ones, the new index gets number 3 and real_index 2. This works
  // because removal closes the gaps in both.
  l.number = uint32_t(t->def.logical_indexes.size());
  l.real_index = uint32_t(t->def.real_indexes.size());
  l.kind = primary ? IndexKind::kPrimaryKey : IndexKind::kNormal;
  t->def.real_indexes.push_back(r);
  t->def.logical_indexes.push_back(l);
  // Needed to keep indexes parallel to real_indexes; the new state is picked up by the same
  // position below.
  t->indexes.emplace_back();
  t->def_dirty = true;

  // Entries of the rows already there.
  const size_t real = t->def.real_indexes.size() - 1;
  std::shared_ptr<const TableInfo> info;
  if (Status s = db_->GetTable(t->name, &info); !s) return s;
  auto scan = db_->Scan(*info);
  // Taken after emplace_back, which may move the vector's elements and would leave an earlier
  // reference dangling.
  IndexState& is = t->indexes[real];
  is.pending = std::make_unique<IndexEntrySorter>();
  std::unordered_set<std::string> seen;
  const RealIndex& ri = t->def.real_indexes[real];
  for (bool has = false;;) {
    if (Status s = scan->Next(&has); !s) return s;
    if (!has) break;
    // One slot for each column of the table, though only the indexed ones are filled; BuildKey
    // gets the values by column position.
    std::vector<StoredValue> stored(t->def.columns.size());
    for (const IndexColumn& ic : ri.columns) {
      // The search needs no bound, as the column numbers in the index were copied from this same
      // list.
      size_t d = 0;
      while (t->def.columns[d].number != ic.column_number) ++d;
      Variant v;
      if (Status s = scan->Value(d, &v); !s) return s;
      if (Status s = ConvertToStored(t->def.columns[d], v, &stored[d]); !s) return s;
    }
    std::string key;
    bool all_null = false, any_null = false;
    if (Status s = BuildKey(*t, real, stored, &key, &all_null, &any_null); !s) return s;
    // Required is tested first and fails on a Null in any of the key's columns.
    if (ri.required() && any_null) return Status::Error(kErrFail, "Index or primary key cannot contain a Null value.");
    // Only a key that is Null throughout is left out. For an index on two columns, (5, Null) still
    // gets an entry.
    if (ri.ignore_nulls() && all_null) continue;
    // Keys with a Null in them are not compared, so two rows of (5, Null) may stand in a unique
    // index, while a second (5, 7) fails.
    if (ri.unique() && !any_null && !seen.insert(key).second) return Status::Error(kErrFail, kDuplicateMessage);
    if (Status s = is.pending->Add(key, scan->current()); !s) return s;
  }
  // Marks the index as changed, since its entries are so far only in the sorter.
  is.dirty = true;
  return {};
}

// Frees the pages of an index of table t (its tree and its usage map).
Status DatabaseWriter::DropIndexPages(const TableState& t, const RealIndex& r) {
  std::vector<uint32_t> pages;
  if (Status s = TreePages(*store_, r.root_page, &pages); !s) return s;
  // The root is added by hand to the pages listed by TreePages. The list is complete before the
  // first release, so the tree is not walked while its pages are being given up.
  pages.push_back(r.root_page);
  for (uint32_t p : pages)
    if (Status s = ReleasePage(p, PageUse::kIndex, t.def.tdef_page, t.name); !s) return s;
  return DropMapRow(t, r.usage_map);
}

// Takes out one logical index and closes the gap in the numbers: of 0, 1, 2 and 3, removing 1
// leaves 0, 1 and 2. The real index goes too if no other logical index uses it. References and
// positions a caller holds into these lists are stale afterwards.
Status DatabaseWriter::RemoveLogicalIndex(TableState& t, size_t position) {
  // A copy, because erase destroys the element while its numbers are still needed below.
  const LogicalIndex removed = t.def.logical_indexes[position];
  t.def.logical_indexes.erase(t.def.logical_indexes.begin() + long(position));
  for (LogicalIndex& l : t.def.logical_indexes)
    if (l.number > removed.number) --l.number;
  // Foreign-key blocks of every table that point into this one.
  for (const CatalogEntry& e : db_->catalog()) {
    // The walk loads every table in the container, as a foreign key anywhere may point here.
    // LoadTable returns the shared state, so a table that refers to itself is corrected as well.
    if (e.type != kObjectTable || e.parent_id != kTablesContainerId) continue;
    TableState* other = nullptr;
    if (Status s = LoadTable(uint32_t(e.id), &other); !s) return s;
    for (LogicalIndex& l : other->def.logical_indexes) {
      // Only higher numbers are lowered. A reference equal to the removed number is left as it is,
      // and RemoveRelationship uses it to recognise the partner index.
      if (l.kind == IndexKind::kForeignKey && l.fk_other_table == t.def.tdef_page &&
          l.fk_other_index > int32_t(removed.number)) {
        --l.fk_other_index;
        other->def_dirty = true;
      }
    }
  }
  bool used = false;
  for (const LogicalIndex& l : t.def.logical_indexes) used = used || l.real_index == removed.real_index;
  // Several logical indexes can share one real index, whose pages must stay until the last of them
  // is gone. The pages are released before the erase, because DropIndexPages reads root and map
  // from the entry.
  if (!used) {
    if (Status s = DropIndexPages(t, t.def.real_indexes[removed.real_index]); !s) return s;
    t.def.real_indexes.erase(t.def.real_indexes.begin() + long(removed.real_index));
    t.indexes.erase(t.indexes.begin() + long(removed.real_index));
    // Positions behind the erased real index move down by one: with 1 removed, a logical index on
    // 2 now belongs to 1.
    for (LogicalIndex& l : t.def.logical_indexes)
      if (l.real_index > removed.real_index) --l.real_index;
  }
  t.def_dirty = true;
  return {};
}

// Looks for a relationship first, then for an index of that name. Only the referencing table can
// drop a relationship this way, since the name is matched together with r.table.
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
    // Foreign-key indexes are passed over, because taking one out alone would leave its partner on
    // the other table. They go through RemoveRelationship.
    if (Fold(l.name) == Fold(st.constraint) && l.kind != IndexKind::kForeignKey) return RemoveLogicalIndex(*t, i);
  }
  return Status::Error(kErrInCommand, "CHECK constraint '" + st.constraint + "' does not exist.");
}

// All refusals come before the first change. Then relationships, row pages, long values, indexes,
// maps and definition pages are given up in turn, and the catalog and permission rows are deleted
// last.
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
  // Walks a list of its own, so deleting the rows underneath does not disturb the loop. A
  // relationship of the table with itself matches on both sides but is removed once.
  for (const Relationship& r : rels) {
    if (Fold(r.table) == Fold(t->name) || Fold(r.referenced_table) == Fold(t->name))
      if (Status s = RemoveRelationship(r); !s) return s;
  }
  // Copied because t is gone after the erase below, while the catalog rows still have to be found
  // by this id.
  const uint32_t id = t->def.tdef_page;
  // Pages of the table.
  QUILLORY_LOAD_MAP(t->owned);
  for (uint32_t p : t->owned.pages)
    if (Status s = ReleasePage(p, PageUse::kRows, id, t->name); !s) return s;
  for (auto& [col, lv] : t->lv) {
    QUILLORY_LOAD_MAP(lv.owned);
    for (uint32_t p : lv.owned.pages)
      if (Status s = ReleasePage(p, PageUse::kLongValues, id, t->name); !s) return s;
    // The map row names the pages to release, so it can go only after them. The same order holds
    // for the table's own maps further down.
    if (Status s = DropMapRow(*t, lv.owned.ref); !s) return s;
    if (Status s = DropMapRow(*t, lv.free_map.ref); !s) return s;
  }
  for (const RealIndex& r : t->def.real_indexes)
    if (Status s = DropIndexPages(*t, r); !s) return s;
  if (Status s = DropMapRow(*t, t->def.owned_map); !s) return s;
  if (Status s = DropMapRow(*t, t->def.free_map); !s) return s;
  // These come after everything that is reached through the definition: rows, long values, indexes
  // and maps.
  for (uint32_t p : t->tdef_pages)
    if (Status s = ReleasePage(p, PageUse::kDefinition, id, t->name); !s) return s;
  // Without this, LoadTable would go on returning the old state for this page, even if a new table
  // were given it. The pointer t dangles from here on.
  tables_.erase(id);

  return DeleteCatalogObject(int32_t(id));
}

}  // namespace quillory::jet
