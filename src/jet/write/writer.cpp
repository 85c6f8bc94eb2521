// The Jet writer's life: opening a file (and the checks that refuse a
// damaged or cut-short one before anything is written), new and replacing
// databases, statements run as transactions of the store, commit, rollback
// and close. The rest of DatabaseWriter is in the writer_*.cpp files
// beside it (writer_internal.h says which holds what).

#include "jet/write/writer_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "jet/format/database.h"
#include "jet/format/header.h"
#include "jet/format/tdef.h"
#include "jet/write/new_database.h"

namespace quillory::jet {

namespace {

// A file whose size is no whole number of pages was cut short (an
// interrupted copy or download): its end is missing, and with it whatever
// the lost pages held. Such a file is refused before anything is written.
Status CheckWholePages(const std::string& path, const WriteStore& store) {
  // The size is asked of the path itself, so that it can be set against the page count the store
  // arrived at.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Status::Error(kErrFail, "Could not use '" + path + "'; " + std::strerror(errno) + ".");
  const uint64_t size = uint64_t(st.st_size);
  // Both tests must hold. With 4096-byte pages, a file of 10,000 bytes leaves a remainder of 1808
  // and falls through to the errors below.
  if (size % store.page_size() == 0 && size / store.page_size() == store.page_count()) return {};
  // The page limit is widened to 64 bits before the multiplication, so the product in bytes cannot
  // wrap round in 32 bits.
  if (size > uint64_t(store.max_pages()) * store.page_size())
    return Status::Error(kErrFail, "Could not use '" + path + "'; the file is damaged or cut short: its size, " +
                                       std::to_string(size) + " bytes, is more than a database can hold.");
  return Status::Error(kErrFail, "Could not use '" + path + "'; the file is damaged or cut short: its size, " +
                                     std::to_string(size) + " bytes, is not a whole number of " +
                                     std::to_string(store.page_size()) + "-byte pages.");
}

}  // namespace

DatabaseWriter::DatabaseWriter() = default;

DatabaseWriter::~DatabaseWriter() {
  // OpenWith sets closed_ on a writer it gives up, so destroying that one neither rolls back nor
  // puts anything in place.
  if (!store_ || closed_) return;
  // Rollback goes back only to the last savepoint. Statements and commits that finished before it
  // survive, and the store's Commit then puts them in place.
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
  // The file is claimed before the image is built, so a path that is already taken is refused
  // before any other work.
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
  // With an old password "a", an empty argument gives "a" and an argument "b" gives "b". If the
  // old header cannot be read or holds no password, the options stay without one and the argument
  // is not used.
  if (file->ReadReplaced(0, sizeof head, head) && ParseHeader(head, sizeof head, &old) && !old.password.empty())
    options.password = password.empty() ? old.password : password;
  return CreateIn(std::move(file), options, path, out);
}

Status DatabaseWriter::CreateIn(std::unique_ptr<WritableFile> file, const NewDatabaseOptions& options,
                                const std::string& path, std::unique_ptr<DatabaseWriter>* out) {
  std::string image;
  if (Status s = BuildEmptyDatabase(options, &image); !s) return s;
  auto store = std::make_unique<WriteStore>(std::move(file), kJet4PageSize, 0);
  // Pages go in by their order in the image, so the number AppendPage reports is not needed. The
  // image must be a whole number of pages, since a full page is taken at each step.
  for (size_t at = 0; at < image.size(); at += kJet4PageSize) {
    uint32_t page = 0;
    if (Status s = store->AppendPage(reinterpret_cast<const uint8_t*>(image.data() + at), &page); !s) return s;
  }
  // A new database passes through the same checks as an existing one, and needs the password it
  // was just built with.
  return OpenWith(std::move(store), options.password, path, out);
}

Status DatabaseWriter::OpenStore(std::unique_ptr<WriteStore> store, const std::string& password,
                                 std::unique_ptr<DatabaseWriter>* out) {
  return OpenWith(std::move(store), password, "", out);
}

Status DatabaseWriter::OpenWith(std::unique_ptr<WriteStore> store, const std::string& password,
                                const std::string& path, std::unique_ptr<DatabaseWriter>* out) {
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<DatabaseWriter> w(new DatabaseWriter());
  w->password_ = password;
  w->store_ = std::make_shared<WriterPages>(std::move(store));
  // The header and catalog used below come from db_, which does not exist until Refresh has
  // succeeded.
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
    // The global map has to be loaded before CheckTables, which claims the pages the map lists for
    // itself.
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
  // This needs the claims CheckTables has just noted: a page the global map calls free is not
  // reusable while a table names it.
  w->global_->FindReusable(w->store_->page_count(), w->claims_);
  // The first Rollback returns to this point. For a new database the appended pages lie before it,
  // so they outlast a rollback.
  w->store_->store().SetSavepoint();
  *out = std::move(w);
  return {};
}

void DatabaseWriter::SetGlobalMapInlineLimitForTesting(size_t bytes) { global_->set_inline_limit(bytes); }

Status DatabaseWriter::Refresh() {
  std::unique_ptr<Database> db;
  // On failure the previous db_ and its name index stay as they were, since neither is touched
  // until the new view has opened.
  if (Status s = Database::OpenPages(std::shared_ptr<PageSource>(store_), password_, &db); !s) return s;
  // The entries are positions in the old catalog and would point at the wrong tables in the new
  // one.
  table_entries_.clear();
  db_ = std::move(db);
  return {};
}

// Whatever the table states still hold in memory is lost here, so work that is to be kept must
// have gone through FlushAll first.
void DatabaseWriter::DropStates() {
  tables_.clear();
  relationships_.reset();
}

// Every table of the file is read as far as its pages go: its definition
// and each of its usage maps (rows, free space, indexes, long values) must
// lie within the file. A file cut short or otherwise damaged so is refused
// before anything is written, since new pages would take the numbers its
// maps still claim. The pages these structures name are noted in claims_,
// each with the table that names it: they are never handed out as free
// pages, whatever the global map says of them, and a page or usage map
// that two tables name (a damaged file) is neither freed nor written by
// either (see CheckClaim).
Status DatabaseWriter::CheckTables() {
  const uint32_t count = store_->page_count();
  claims_.assign(count, kClaimNone);
  map_claims_.clear();
  contested_pages_.clear();
  contested_maps_.clear();
  auto claim = [&](uint32_t p, uint32_t by) {
    // A page number past the end of the file has no slot in claims_, so it is passed over here.
    if (p >= count) return;
    uint32_t& c = claims_[p];
    // One table may name a page more than once without a conflict; only a second claimant makes it
    // contested.
    if (c == kClaimNone || c == by) {
      c = by;
      return;
    }
    // If tables 20 and 35 both name page 50, the set becomes {20, 35} and the claim
    // kClaimContested. A third table, 41, then adds only itself, because the marker is not a
    // claimant.
    std::set<uint32_t>& who = contested_pages_[p];
    if (c != kClaimContested) who.insert(c);
    who.insert(by);
    c = kClaimContested;
  };
  for (uint32_t p = 0; p <= 1; ++p) claim(p, kClaimGlobalMap);
  for (uint32_t p : global_->map_pages())
    if (p != 0) claim(p, kClaimGlobalMap);
  for (const CatalogEntry& e : db_->catalog()) {
    if (e.type != kObjectTable) continue;
    const std::string table = "table '" + e.name + "'";
    // A table's catalog id is the page of its definition. A negative id turns into a huge unsigned
    // number and is caught by the range check below.
    const uint32_t tdef = uint32_t(e.id);
    TableDef def;
    if (tdef >= count)
      return Status::Error(kErrFail, "the definition of " + table + " is at page " + std::to_string(tdef) +
                                         ", but the file has " + std::to_string(count) + " pages.");
    if (Status s = ReadTableDef(db_->pager(), JetVersion::kJet4, db_->header().code_page, tdef, &def); !s)
      return Status::Error(kErrFail, "the definition of " + table + " cannot be read (" + s.description() + ")");
    uint8_t page[kJet4PageSize];
    // A definition can run over several pages, each giving the next one's number at offset 4, with
    // 0 at the end. The limit of 1000 steps stops a damaged chain that loops back on itself.
    for (uint32_t p = tdef, n = 0; p != 0 && n < 1000; ++n) {
      claim(p, tdef);
      if (Status s = store_->Read(p, page); !s) return s;
      p = Get32(page + 4);
    }
    std::vector<RowRef> maps = {def.owned_map, def.free_map};
    for (const RealIndex& r : def.real_indexes) {
      if (r.root_page >= count)
        return Status::Error(kErrFail, "an index of " + table + " starts at page " + std::to_string(r.root_page) +
                                           ", but the file has " + std::to_string(count) + " pages.");
      claim(r.root_page, tdef);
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
      const uint64_t key = MapKey(ref);
      // Two structures of one table may share a map row. The row becomes contested only when the
      // earlier claim came from elsewhere.
      auto [it, added] = map_claims_.emplace(key, tdef);
      if (!added && it->second != tdef) {
        std::set<uint32_t>& who = contested_maps_[key];
        if (it->second != kClaimContested) who.insert(it->second);
        who.insert(tdef);
        it->second = kClaimContested;
      }
      // The page that holds the map row gets a claim of its own kind, not the table's, so tables
      // whose map rows share a page do not contest it. A table that names it as one of its own
      // pages does.
      claim(ref.page, kClaimMapRows);
      for (uint32_t p : pages) claim(p, tdef);
      for (uint32_t p : bitmap_pages)
        if (p != 0) claim(p, tdef);
    }
  }
  return {};
}

// Writes out what a table's state holds in memory: the part-filled pages first, then the indexes
// if asked, the usage maps, and the definition last. Without rebuild_indexes, the dirty marks and
// the deleted rows stay for a later flush.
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
      // Deleted rows make every index of the table stale, even one that gained no entries.
      if (t.indexes[r].dirty || !t.deleted.empty() || t.all_deleted) {
        if (Status s = RebuildIndex(t, r); !s) return s;
      }
    }
    // These are cleared after the loop, because the test for each index reads them.
    t.deleted.clear();
    t.all_deleted = false;
  }
  auto allocate = [this](uint32_t* p) { return AllocatePage(p); };
  auto free_page = MapPageFreer(t);
  auto save = [&](WriterMapRow& m) -> Status {
    if (!m.dirty) return {};
    // The claim is checked before the map is written, so a contested map fails the flush
    // untouched.
    if (Status s = CheckMapClaim(t, m); !s) return s;
    return SaveMap(*store_, m, allocate, free_page);
  };
  for (WriterMapRow* m : {&t.owned, &t.free_map})
    if (Status s = save(*m); !s) return s;
  for (auto& [col, lv] : t.lv) {
    for (WriterMapRow* m : {&lv.owned, &lv.free_map})
      if (Status s = save(*m); !s) return s;
  }
  return WriteTableDef(t);
}

Status DatabaseWriter::FlushAll() {
  for (auto& [page, t] : tables_)
    if (Status s = FlushTable(*t, true); !s) return s;
  return {};
}

Status DatabaseWriter::CommitWork() {
  if (!dropped_.ok()) {
    // The reason is copied first because Rollback resets dropped_. The caller gets the error once,
    // and the writer can be used again afterwards.
    Status s = dropped_;
    Rollback();
    return s;
  }
  // With no changed page and no table state, the savepoint, maps and catalog view are all still
  // current.
  if (!store_->changed() && tables_.empty()) return {};
  Status s = FlushAll();
  // The global map is saved after the tables, since flushing them can still allocate and free
  // pages. The store's own status is asked last, to catch a failure that no single call returned.
  if (s) s = global_->Save(*store_);
  if (s) s = store_->store().status();
  if (!s) {
    Rollback();
    return s;
  }
  // The next transaction starts here, and may use the pages this one freed.
  store_->store().SetSavepoint();
  // claims_ was sized when the file was opened, so a freed page added since then can lie beyond
  // its end.
  for (uint32_t p : freed_)
    if (p < claims_.size()) claims_[p] = kClaimNone;
  freed_.clear();
  for (uint64_t key : freed_maps_) map_claims_.erase(key);
  freed_maps_.clear();
  // This must follow the clearing of claims above, or the pages just freed would still count as
  // taken.
  global_->FindReusable(store_->page_count(), claims_);
  store_->MarkClean();
  DropStates();
  return Refresh();
}

Status DatabaseWriter::Commit() { return CommitWork(); }

// Every step runs even after one fails, so the writer's memory matches the store again as far as
// possible; the first error is the one returned.
Status DatabaseWriter::Rollback() {
  Status s = store_->store().RollbackToSavepoint();
  store_->store().SetSavepoint();
  store_->MarkClean();
  DropStates();
  // The lists are dropped without touching claims_: the pages are back in use, and their claims
  // were never lifted.
  freed_.clear();
  freed_maps_.clear();
  dropped_ = Status();
  // The map in memory may record allocations and frees that have just been undone, so it is read
  // again from the restored pages.
  global_ = std::make_unique<GlobalMap>();
  if (Status g = global_->Load(*store_); !g && s) s = g;
  global_->FindReusable(store_->page_count(), claims_);
  if (Status r = Refresh(); !r && s) s = r;
  return s;
}

void DatabaseWriter::Abort() {
  if (closed_) return;
  // Set first, so that a later Close, Abort or the destructor finds nothing left to do.
  closed_ = true;
  store_->store().Abort();
  DropStates();
  db_.reset();
  store_.reset();
}

Status DatabaseWriter::Close() {
  if (closed_) return {};
  // Rows still pending are committed first. If that fails, the store is aborted below, which gives
  // up earlier committed statements as well.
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
  // Text that does not parse returns before any transaction begins, so rows added earlier stay
  // pending.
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
      // A SELECT gets its error from inside AsStatement, so rows pending before it have already
      // been committed.
      case SqlKind::kSelect: break;
    }
    return Status::Error(kErrInCommand, "A SELECT statement returns rows; open it as a record set.");
  });
  // The caller's count is left alone on failure; on success it is 0 for every kind but kDeleteAll.
  if (s && records_affected) *records_affected = affected;
  return s;
}

Status DatabaseWriter::AsStatement(const std::function<Status()>& work) {
  // Pending rows are committed on their own first, so a statement that fails later takes back only
  // its own work. If this commit fails, the statement does not run.
  if (Status s = CommitWork(); !s) return s;
  Status s = work();
  if (s) s = CommitWork();
  if (!s) Rollback();
  return s;
}

}  // namespace quillory::jet
