// Tables as the Jet writer keeps them during a transaction (found by name,
// loaded with their usage maps and column rules, their definitions written
// back) and the bookkeeping of the system tables: catalog rows in
// MSysObjects, permissions in MSysACEs, relationships in MSysRelationships.

#include "jet/write/writer_internal.h"

#include "jet/format/database.h"
#include "jet/format/tdef.h"
#include "jet/write/tdef_builder.h"

namespace quillory::jet {

// Keeps one in-memory state for each loaded table in tables_, under its first definition page, and
// hands out plain pointers to it, so that an edit made through one caller is seen by the next.
// FindTable turns a name into such a page and passes it to LoadTable; WriteTableDef later encodes
// a changed definition back onto its pages. System rows are read, inserted and deleted as rows of
// their own tables. RemoveRelationship draws on most of this: it deletes the rows first, then
// takes down the foreign-key indexes on both sides. A pointer holds only while its entry stays in
// tables_.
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
  // The definition is a chain of pages: the number of the next one stands at offset 4, and 0 ends
  // the chain. The size limit ends the walk when damaged links run in a circle.
  for (uint32_t p = tdef_page; p != 0;) {
    if (t->tdef_pages.size() > 1000) return Status::Error(kErrFail, "Damaged table definition.");
    t->tdef_pages.push_back(p);
    if (Status s = store_->Read(p, page); !s) return s;
    p = Get32(page + 4);
  }
  // A page the catalog does not list as a table leaves the name empty, and the column rules below
  // are then not loaded.
  for (const CatalogEntry& e : db_->catalog())
    if (e.id == int32_t(tdef_page) && e.type == kObjectTable) t->name = e.name;
  t->owned.ref = t->def.owned_map;
  t->free_map.ref = t->def.free_map;
  // The map lv is keyed by the column's position and has entries for long-value columns only;
  // WriteTableDef counts on the same keys.
  for (size_t i = 0; i < t->def.columns.size(); ++i) {
    if (!t->def.columns[i].long_value()) continue;
    t->lv[i].owned.ref = t->def.columns[i].lv_owned_map;
    t->lv[i].free_map.ref = t->def.columns[i].lv_free_map;
  }
  // These run parallel to real_indexes and columns, position for position. Whoever adds or removes
  // a real index must do the same to indexes.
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
  // The state is registered only once it is complete, so a load that fails leaves no half-filled
  // entry for the next caller to find. Moving the unique_ptr does not move the table, so the
  // pointer already given out stays good.
  tables_[tdef_page] = std::move(t);
  return {};
}

// Looks the name up in folded form, among tables of the tables container only. The caller may pass
// no entry; one that is filled in points into the catalog of db_ and is not a copy.
Status DatabaseWriter::FindTable(const std::string& name, TableState** out, const CatalogEntry** entry) {
  const std::vector<CatalogEntry>& catalog = db_->catalog();
  // The lookup is built on first use. It holds positions in the catalog vector, so it is right
  // only while that vector keeps its order. Of two names that fold alike, emplace keeps the first.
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
  // A table that does not exist is reported by FindTable, before the question of system tables
  // comes up.
  if (Status s = FindTable(name, &t, &entry); !s) return s;
  return RefuseSystemTable(*entry, what);
}

// The name or either flag alone is enough to refuse. The verb in what goes into the message:
// "rename" gives "Could not rename table ...".
Status DatabaseWriter::RefuseSystemTable(const CatalogEntry& entry, const char* what) {
  if (IsSystemTableName(entry.name) || (entry.flags & (kObjectSystemFlag | kObjectAccessFlag)))
    return Status::Error(kErrFail, std::string("Could not ") + what + " table '" + entry.name +
                                       "'; it is a system table.");
  return {};
}

// Does nothing unless def_dirty is set, so code that changes t.def must set it too. The flag is
// cleared after the last page is written; a failure on the way leaves the table marked as changed.
Status DatabaseWriter::WriteTableDef(TableState& t) {
  if (!t.def_dirty) return {};
  // The encoder sees only t.def, so the map references held in lv are copied back into the columns
  // first.
  for (size_t i = 0; i < t.def.columns.size(); ++i) {
    auto it = t.lv.find(i);
    if (it == t.lv.end()) continue;
    t.def.columns[i].lv_owned_map = it->second.owned.ref;
    t.def.columns[i].lv_free_map = it->second.free_map.ref;
  }
  // Every listed page is checked before any is written or released, so a wrong one stops the call
  // while the definition on disk is still whole.
  for (uint32_t p : t.tdef_pages) {
    const std::string listed =
        "page " + std::to_string(p) + ", which table '" + t.name + "' lists among its definition pages";
    if (Status s = CheckClaim(p, t.def.tdef_page, listed); !s) return s;
  }
  std::string encoded;
  if (Status s = EncodeTableDef(t.def, &encoded); !s) return s;
  uint32_t need = TableDefPageCount(encoded.size());
  // The page list grows and shrinks at its end, because the first page is the table's id. With
  // pages 40, 41 and 57 and a need of two, 57 is released and the table is still found at 40.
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

// The list is read once and then reused. It is filled in a local vector first, so a failed read is
// not kept as an empty result.
Status DatabaseWriter::Relationships(const std::vector<Relationship>** out) {
  if (!relationships_) {
    auto rels = std::make_unique<std::vector<Relationship>>();
    if (Status s = db_->Relationships(rels.get()); !s) return s;
    relationships_ = std::move(rels);
  }
  *out = relationships_.get();
  return {};
}

// Collects what a new table takes over: the owner from the catalog row with Id kMSysDbId, and the
// SIDs with inheritable permissions on the tables container. If that row is absent or its owner is
// not binary, owner stays as the caller passed it.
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
  // A missing column here is no error; the caller gets an empty list and adds no permission rows.
  if (obj < 0 || sid < 0 || acm < 0 || inh < 0) return {};
  for (bool has = false;;) {
    if (Status s = scan->Next(&has); !s) return s;
    if (!has) break;
    Variant o, sv, av, iv;
    scan->Value(size_t(obj), &o);
    scan->Value(size_t(sid), &sv);
    scan->Value(size_t(acm), &av);
    scan->Value(size_t(inh), &iv);
    // The mask must match exactly. An inheritable entry with more or fewer bits set is passed
    // over.
    if (o.AsInt64() == kTablesContainerId && iv.AsBool() && uint32_t(av.AsInt64()) == 0x0FFEFF &&
        sv.kind() == Variant::Kind::kBinary)
      aces->push_back({sv.binary().bytes, 0x0FFEFF});
  }
  return {};
}

// Values are pushed in the order of ColumnsInOrder, one for each column, so a column without a
// case must still get its null or the later values would shift. Both dates come from one reading
// of the clock and are equal. An empty owner or lvprop is stored as null.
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

// Goes from the outside in: the rows in MSysRelationships, the catalog object with its
// permissions, and, for an enforced relationship, the logical index on each side. The parts looked
// up after the rows are skipped without an error when they are not found.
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
  // An unenforced relationship ends here; no indexes are looked for.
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
  // Both numbers are copied now, because RemoveLogicalIndex erases this element and renumbers
  // those behind it.
  const uint32_t many_number = many->def.logical_indexes[size_t(many_pos)].number;
  const int32_t one_number = many->def.logical_indexes[size_t(many_pos)].fk_other_index;
  if (Status s = RemoveLogicalIndex(*many, size_t(many_pos)); !s) return s;
  // The paired index of the referenced table points back at the removed one
  // (its other-index was not renumbered, being equal to it).
  for (size_t i = 0; i < one->def.logical_indexes.size(); ++i) {
    const LogicalIndex& l = one->def.logical_indexes[i];
    // When a table refers to itself, the first removal may have shifted the partner. With the
    // referencing index at 2 and its partner at 4, the partner is now 3, yet its fk_other_index
    // still says 2, as only values above 2 were lowered. A partner at 1 keeps its number.
    int32_t wanted = one == many && uint32_t(one_number) > many_number ? one_number - 1 : one_number;
    if (l.kind == IndexKind::kForeignKey && l.fk_role == kFkReferenced && l.fk_other_table == many->def.tdef_page &&
        int32_t(l.number) == wanted && l.fk_other_index == int32_t(many_number))
      return RemoveLogicalIndex(*one, i);
  }
  return {};
}

// Serves tables and relationships alike: the catalog row goes first, then every permission row
// that carries the same id.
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
