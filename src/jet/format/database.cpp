/*
 * Opens a Jet database and serves its catalog, tables and relationships. Opening parses the
 * header, checks the password, sets up the pager and loads the catalog, in that order, because the
 * catalog is read through the pager and with the version and code page from the header. The
 * catalog rows stay in catalog_, where GetTable looks up a local table before it reads the
 * definition and properties and caches the result in tables_. Relationships fetches its system
 * table through the same GetTable and then scans it. A caller's *out receives a Database only
 * after every opening step has succeeded.
 */
#include "jet/format/database.h"

#include <algorithm>

#include "jet/format/tdef.h"
#include "jet/format/text.h"

namespace quillory::jet {

int FindColumn(const TableDef& def, const char* name) {
  for (size_t i = 0; i < def.columns.size(); ++i)
    if (NamesEqual(def.columns[i].name, name)) return int(i);
  return -1;
}

Status Database::Open(const std::string& path, const std::string& password, std::unique_ptr<Database>* out) {
  std::unique_ptr<File> file;
  Status s = OpenFileForRead(path, &file);
  if (!s.ok()) return s;
  return OpenFile(std::move(file), password, out);
}

Status Database::OpenFile(std::unique_ptr<File> file, const std::string& password, std::unique_ptr<Database>* out) {
  uint8_t head[0x100];
  // Checked before the read, because ReadAt fails on fewer bytes than asked for and ParseHeader
  // needs the full 0x100.
  if (file->Size() < sizeof head) return Status::Error(kErrFail, "Unrecognized database format: the file is too short.");
  Status s = file->ReadAt(0, sizeof head, head);
  if (!s.ok()) return s;
  std::unique_ptr<Database> db(new Database());
  s = ParseHeader(head, sizeof head, &db->header_);
  if (!s.ok()) return s;
  // The catalog definition sits on page 2, so pages 0 to 2 must exist. The widening to 64 bits
  // matches the type of Size().
  if (file->Size() < uint64_t(db->header_.page_size) * 3)
    return Status::Error(kErrFail, "Unrecognized database format: the file is too short.");
  if (!PasswordMatches(db->header_, password)) return Status::Error(kErrAuthFailed, "Not a valid password.");
  db->pager_ = std::make_unique<Pager>(std::move(file), db->header_.page_size);
  // The key has to be in place before LoadCatalog, which makes the first page reads through this
  // pager.
  db->pager_->set_database_key(db->header_.database_key);
  s = db->LoadCatalog();
  if (!s.ok()) return s;
  *out = std::move(db);
  return Status();
}

Status Database::OpenPages(PageSource* source, const std::string& password, std::unique_ptr<Database>* out) {
  // Three pages are the least that can hold the catalog page, number 2.
  if (source->page_count() < 3) return Status::Error(kErrFail, "Unrecognized database format: the file is too short.");
  PageRef page0;
  Status s = source->ReadPage(0, &page0);
  if (!s.ok()) return s;
  std::unique_ptr<Database> db(new Database());
  s = ParseHeader(page0->data(), page0->size(), &db->header_);
  if (!s.ok()) return s;
  // The source was set up with its own page size. If it differed from the header's, page numbers
  // and offsets within pages would point at the wrong bytes.
  if (db->header_.page_size != source->page_size())
    return Status::Error(kErrFail, "Unrecognized database format: the page size does not match the header.");
  if (!PasswordMatches(db->header_, password)) return Status::Error(kErrAuthFailed, "Not a valid password.");
  // Unlike OpenFile, this sets no database key on the pager. The source is only borrowed, so the
  // caller must keep it alive.
  db->pager_ = std::make_unique<Pager>(source);
  s = db->LoadCatalog();
  if (!s.ok()) return s;
  *out = std::move(db);
  return Status();
}

Status Database::OpenPages(std::shared_ptr<PageSource> source, const std::string& password,
                           std::unique_ptr<Database>* out) {
  std::unique_ptr<Database> db;
  Status s = OpenPages(source.get(), password, &db);
  if (!s.ok()) return s;
  // The pager works on the raw pointer, so the source must outlive it. Members are destroyed in
  // reverse order of declaration, and source_ is declared before pager_, so the pager goes first.
  db->source_ = std::move(source);
  *out = std::move(db);
  return Status();
}

// Reads all catalog rows into catalog_. The definition comes from a fixed page, since the catalog
// cannot be looked up in itself. A failure here makes the whole open fail, apart from the dates
// and property blobs, which are optional.
Status Database::LoadCatalog() {
  TableDef def;
  Status s = ReadTableDef(*pager_, header_.version, header_.code_page, kCatalogPage, &def);
  if (!s.ok()) return s;
  int id = FindColumn(def, "Id"), parent = FindColumn(def, "ParentId"), name = FindColumn(def, "Name"),
      type = FindColumn(def, "Type"), flags = FindColumn(def, "Flags"), lvprop = FindColumn(def, "LvProp"),
      created = FindColumn(def, "DateCreate"), updated = FindColumn(def, "DateUpdate");
  // The other three columns may be missing; their index then stays -1 and the loop skips them.
  if (id < 0 || parent < 0 || name < 0 || type < 0 || flags < 0)
    return Status::Error(kErrFail, "Unrecognized database format: the system catalog lacks its columns.");
  TableScan scan(*pager_, header_.version, header_.code_page, def);
  for (;;) {
    bool has_row = false;
    s = scan.Next(&has_row);
    if (!s.ok()) return s;
    if (!has_row) break;
    // Fresh for each row, so dates or a blob that are not read keep their defaults and nothing
    // carries over from the row before.
    CatalogEntry e;
    Variant v;
    if (!(s = scan.Value(size_t(id), &v)).ok()) return s;
    e.id = int32_t(v.AsInt64());
    if (!(s = scan.Value(size_t(parent), &v)).ok()) return s;
    e.parent_id = int32_t(v.AsInt64());
    if (!(s = scan.Value(size_t(name), &v)).ok()) return s;
    e.name = v.ToText();
    if (!(s = scan.Value(size_t(type), &v)).ok()) return s;
    e.type = int16_t(v.AsInt64());
    if (!(s = scan.Value(size_t(flags), &v)).ok()) return s;
    // The cast keeps the bit pattern: a value that arrives as -2147483648 becomes 0x80000000,
    // which the test for kObjectSystemFlag expects.
    e.flags = uint32_t(v.AsInt64());
    // A date that is null or cannot be read stays 0 and does not fail the catalog.
    if (created >= 0 && scan.Value(size_t(created), &v).ok() && !v.null()) e.date_create = v.AsDouble();
    if (updated >= 0 && scan.Value(size_t(updated), &v).ok() && !v.null()) e.date_update = v.AsDouble();
    if (lvprop >= 0 && e.type == kObjectTable) {
      // Property blobs of tables only. One that cannot be read fails that
      // table alone, when it is asked for.
      e.lvprop_error = scan.Value(size_t(lvprop), &v);
      // A null or non-binary value leaves lvprop empty with no error, which TableProperties treats
      // as a table without properties.
      if (e.lvprop_error.ok() && v.kind() == Variant::Kind::kBinary) e.lvprop = v.binary().bytes;
    }
    catalog_.push_back(std::move(e));
  }
  if (catalog_.empty()) return Status::Error(kErrFail, "Unrecognized database format: the system catalog is empty.");
  return Status();
}

// The pointers lead into catalog_, which is filled only while opening, so they stay valid as long
// as the Database does.
std::vector<const CatalogEntry*> Database::TableEntries() const {
  std::vector<const CatalogEntry*> out;
  for (const CatalogEntry& e : catalog_) {
    if (e.parent_id != kTablesContainerId) continue;
    if (e.type == kObjectTable || e.type == kObjectQuery || e.type == kObjectLinkedJet || e.type == kObjectLinkedOdbc)
      out.push_back(&e);
  }
  return out;
}

// The order of the tests decides: a linked table with the system flag is still kLinked, and a
// local table with both flags is kSystem. The name prefix catches system tables without the flag,
// so "MSysObjects" with flags 0 is kSystem.
TableKind Database::KindOf(const CatalogEntry& e) {
  if (e.type == kObjectQuery) return TableKind::kQuery;
  if (e.type != kObjectTable) return TableKind::kLinked;
  if (e.flags & kObjectSystemFlag) return TableKind::kSystem;
  if (e.name.size() >= 4 && FoldCase(e.name.substr(0, 4)) == "msys") return TableKind::kSystem;
  if (e.flags & kObjectAccessFlag) return TableKind::kAccess;
  return TableKind::kUser;
}

// The folded name is the cache key, so spellings that differ only in case share one TableInfo.
// Failures are not cached; a later call tries the reads again.
Status Database::GetTable(const std::string& name, std::shared_ptr<const TableInfo>* out) {
  std::string key = FoldCase(name);
  auto it = tables_.find(key);
  if (it != tables_.end()) {
    *out = it->second;
    return Status();
  }
  const CatalogEntry* entry = nullptr;
  // The loop does not stop at a match, so among entries with equal names the last in catalog order
  // is taken. Queries and linked tables are passed over.
  for (const CatalogEntry* e : TableEntries())
    if (e->type == kObjectTable && NamesEqual(e->name, name)) entry = e;
  if (!entry)
    return Status::Error(kErrInCommand, "Cannot find the input table or query '" + name +
                                            "'. Make sure it exists and that its name is spelled correctly.");
  auto info = std::make_shared<TableInfo>();
  info->name = entry->name;
  info->entry = *entry;
  // For a local table the catalog id is also the page number of its definition.
  Status s = ReadTableDef(*pager_, header_.version, header_.code_page, uint32_t(entry->id), &info->def);
  if (!s.ok()) return s;
  // The properties hold defaults, required flags and more: a table read
  // without them would convert wrongly, so damage there is an error.
  s = TableProperties(*entry, header_.version, header_.code_page, &info->properties);
  if (!s.ok()) return s;
  // Stored only after both reads have succeeded, so the cache never holds a half-filled table.
  tables_[key] = info;
  *out = std::move(info);
  return Status();
}

Status Database::TableProperties(const CatalogEntry& entry, JetVersion v, uint16_t code_page, PropertySet* out) {
  *out = PropertySet();
  // Starts from the result LoadCatalog kept for this row, so a blob that could not be read then is
  // reported here, and parsing is skipped.
  Status s = entry.lvprop_error;
  if (s.ok() && !entry.lvprop.empty())
    s = ParsePropertyBlob(reinterpret_cast<const uint8_t*>(entry.lvprop.data()), entry.lvprop.size(), v, code_page,
                          out);
  // Only the text is extended; the code of the underlying failure is passed on.
  if (!s.ok())
    return Status::Error(s.code(), "The properties of table '" + entry.name + "' cannot be read. " + s.description());
  return Status();
}

// The table holds one row per column pair. Rows are first gathered into relationships, then each
// one's pairs are sorted and split into the two parallel column lists. *out is filled only at the
// end, so an error leaves it empty.
Status Database::Relationships(std::vector<Relationship>* out) {
  out->clear();
  std::shared_ptr<const TableInfo> t;
  Status s = GetTable("MSysRelationships", &t);
  if (s.code() == kErrInCommand) return Status();  // a file without relationships table: none
  if (!s.ok()) return s;
  const TableDef& def = t->def;
  int c_name = FindColumn(def, "szRelationship"), c_grbit = FindColumn(def, "grbit"),
      c_count = FindColumn(def, "ccolumn"), c_pos = FindColumn(def, "icolumn"), c_obj = FindColumn(def, "szObject"),
      c_col = FindColumn(def, "szColumn"), c_ref = FindColumn(def, "szReferencedObject"),
      c_refcol = FindColumn(def, "szReferencedColumn");
  if (c_name < 0 || c_grbit < 0 || c_count < 0 || c_pos < 0 || c_obj < 0 || c_col < 0 || c_ref < 0 || c_refcol < 0)
    return Status::Error(kErrFail, "Unrecognized database format: the relationships table lacks its columns.");
  struct Pair { int32_t pos; std::string col, refcol; };
  std::vector<std::pair<Relationship, std::vector<Pair>>> found;
  auto scan = Scan(*t);
  for (;;) {
    bool has_row = false;
    if (!(s = scan->Next(&has_row)).ok()) return s;
    if (!has_row) break;
    Variant name, grbit, pos, obj, col, ref, refcol;
    if (!(s = scan->Value(size_t(c_name), &name)).ok() || !(s = scan->Value(size_t(c_grbit), &grbit)).ok() ||
        !(s = scan->Value(size_t(c_pos), &pos)).ok() || !(s = scan->Value(size_t(c_obj), &obj)).ok() ||
        !(s = scan->Value(size_t(c_col), &col)).ok() || !(s = scan->Value(size_t(c_ref), &ref)).ok() ||
        !(s = scan->Value(size_t(c_refcol), &refcol)).ok())
      return s;
    // Rows belong together when both the relationship name and the table agree, compared exactly.
    // Two rows "R" on "Orders" with icolumn 1 and 0 give one relationship with two columns, the
    // one at 0 first.
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& r) {
      return r.first.name == name.ToText() && r.first.table == obj.ToText();
    });
    if (it == found.end()) {
      Relationship r;
      r.name = name.ToText();
      // The flags and the referenced table come from the first row met; later rows of the group
      // add only their column pair.
      r.grbit = uint32_t(grbit.AsInt64());
      r.table = obj.ToText();
      r.referenced_table = ref.ToText();
      found.emplace_back(std::move(r), std::vector<Pair>());
      it = found.end() - 1;
    }
    it->second.push_back(Pair{int32_t(pos.AsInt64()), col.ToText(), refcol.ToText()});
  }
  for (auto& [r, pairs] : found) {
    // Rows may come in any order, so icolumn sets the order of the columns. Pairs with equal
    // positions keep their scan order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.pos < b.pos; });
    for (const Pair& p : pairs) {
      r.columns.push_back(p.col);
      r.referenced_columns.push_back(p.refcol);
    }
    out->push_back(std::move(r));
  }
  return Status();
}

}  // namespace quillory::jet
