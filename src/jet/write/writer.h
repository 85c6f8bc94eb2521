#pragma once

// Changing a Jet 4 database: the statements of jet_sql.h and new rows.
//
// The file is written through a write store (write_store.h): all the work
// goes to a hidden copy that replaces the file at Close, so every other
// reader sees the old file or the finished new one, whenever it looks and
// however the run ends. Inside the run, every statement is a transaction
// (a savepoint of the store): it either completes or leaves the database as
// it was. Rows added with InsertRow gather in a transaction of their own
// that ends with Commit (or with the next statement, or Close); their index
// entries are sorted on the side and the indexes rebuilt in bulk at the
// commit, so memory stays flat however many rows come: the store's cache of
// pages (8 MiB), about 8 MiB for each index while its entries are sorted, as
// much for the key hashes of a unique index whose keys come out of order,
// 4 bytes for each page of the tables written and 4 bytes for each page of
// the file as opened; beyond that the entries and hashes go to temporary
// files.
//
// What a statement changes:
//   CREATE TABLE  new TDEF, usage-map page, one empty index root per index,
//                 the MSysObjects row and the MSysACEs rows of the table
//   CREATE INDEX  a new real index (built from the rows present) and its
//                 logical index; the TDEF grows
//   DROP TABLE    the catalog rows go, the table's pages are freed (each
//                 checked to be the table's: a page of another table that a
//                 damaged map names fails the statement); a table that
//                 others reference through an enforced relationship is
//                 refused (kErrFail); its other relationships go with it
//   ALTER TABLE .. DROP CONSTRAINT  a relationship (its MSysRelationships,
//                 MSysObjects and MSysACEs rows and the foreign-key indexes
//                 of both tables) or an index
//   DELETE FROM   every row; the table's data and long-value pages are freed
// Every other object of the file stays as it was: a page or usage map that
// the structures of two tables name (a damaged file) is neither freed nor
// written, and the statement (or the commit of added rows) that would do it
// fails. The system tables (MSys...) are changed only through this
// bookkeeping: statements that would delete from, index or change them, and
// CREATE TABLE of such a name, are refused.
//
// Pages freed by committed work (and pages the global usage map
// calls free that no table's maps name) are used again before the file
// grows, each one cleared before its new use; a page freed by work under
// way is not, so a rollback finds it as it was. Deleted rows leave their
// slot (index entries name rows by it) and give back their bytes and their
// long values, as Access does; the page then takes new rows. A row that
// Access moved out of its slot (the slot keeps a pointer to it) is deleted
// at both places; a pointer that leads off the table's pages fails the
// statement.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jet/format/database.h"
#include "jet/format/model.h"
#include "jet/format/status.h"
#include "jet/format/variant.h"
#include "jet/write/jet_sql.h"
#include "jet/write/new_database.h"
#include "jet/write/row_builder.h"
#include "jet/write/write_store.h"

namespace quillory::jet {

class WriterPages;
struct WriterMapRow;

class DatabaseWriter {
 public:
  // Without Close: the rows not yet committed are dropped and the rest of
  // the work is put in place as by Close (errors cannot be reported then).
  ~DatabaseWriter();
  DatabaseWriter(const DatabaseWriter&) = delete;
  DatabaseWriter& operator=(const DatabaseWriter&) = delete;

  // Opens an existing Jet 4 file for writing (exclusively). The whole file
  // is checked first as far as its structures go (a size of whole pages,
  // every table's definition and usage maps within the file): a file cut
  // short or damaged so is refused ("... the file is damaged or cut short:
  // ...") before anything is written. Errors: kErrFail (missing, locked,
  // damaged, Jet 3 or encrypted file), kErrAuthFailed (wrong password).
  static Status Open(const std::string& path, const std::string& password, std::unique_ptr<DatabaseWriter>* out);
  // A new empty database that appears under path at Close (kErrFail when
  // the path exists, now or then).
  static Status Create(const std::string& path, const NewDatabaseOptions& options,
                       std::unique_ptr<DatabaseWriter>* out);
  // A new empty database that takes the place of the file at path at Close,
  // or appears there when there is none (CreateMode::kReplace): the file is
  // locked from now on and refused when another program holds it (in use)
  // or we may not write it; a link to it stays a link; the new file gets its
  // owner and permission bits; a change made to it meanwhile fails Close.
  // When the file is a database with a password, the new one gets
  // `password`, or the old file's own when that is empty; else none.
  static Status Replace(const std::string& path, const std::string& password, std::unique_ptr<DatabaseWriter>* out);
  // Over a store opened by the caller (tests: files that fail on purpose).
  static Status OpenStore(std::unique_ptr<WriteStore> store, const std::string& password,
                          std::unique_ptr<DatabaseWriter>* out);

  // The database as it stands, uncommitted rows included. It is replaced
  // after every statement and commit: take it again after those (a copy of
  // the pointer kept from before still works but shows the older catalog).
  Database& database() { return *db_; }
  std::shared_ptr<Database> shared_database() const { return db_; }

  // Runs one statement other than SELECT. Errors: kErrInCommand for a
  // statement that does not parse, a table that exists, a missing table,
  // index or constraint; kErrFail for a table in use by a relationship and
  // for failures of the file.
  Status Execute(const std::string& sql, long* records_affected = nullptr);
  Status Execute(const SqlStatement& statement, long* records_affected = nullptr);

  // Gives a user table another name, as a statement (all or nothing): its
  // catalog row is written again under the new name; columns, indexes, rows
  // and permissions stay. Errors: kErrInCommand for a missing table or a
  // name taken (letter case aside) or reserved; kErrFail for a system table
  // or one that takes part in relationships (they name it).
  Status RenameTable(const std::string& from, const std::string& to);

  // Adds a row. `values` holds one value per column in column order
  // (ColumnsInOrder). A null value stores NULL; an empty value (or a missing
  // one at the end) means "not given": a long autonumber column then gets
  // the next number, a GUID autonumber a new GUID, and a column with a
  // DefaultValue its default (see DefaultValueOf in writer_rows.cpp). The row is
  // checked completely (conversions, sizes, Required and AllowZeroLength of
  // the columns, required and unique indexes) before anything is stored: a
  // refused row leaves no trace. A row that fails while it is stored (a
  // damaged page on its way, a temporary file that cannot be written) rolls
  // back the rows added since the last commit: its error, and that of every
  // later InsertRow and of the Commit, statement or Close that would end the
  // transaction, says so ("... The rows added since the last commit were not
  // saved."); Commit and Rollback end that state. The system tables
  // (MSys...) take no rows from here (kErrFail).
  Status InsertRow(const std::string& table, const std::vector<Variant>& values);

  // Ends the transaction of the added rows: writes pages and rebuilds the
  // indexes of the tables that got rows. On failure everything since the
  // last commit is rolled back. The file under its name changes only at
  // Close.
  Status Commit();
  Status Rollback();

  // Commits, puts the work in place of the file and releases it. On failure
  // the file stays as it was before the writer opened it.
  Status Close();
  // Drops all the work since the writer opened the file and releases it.
  void Abort();
  // Test hook: the size from which the global usage map leaves its inline form.
  void SetGlobalMapInlineLimitForTesting(size_t bytes);

 private:
  struct LvColumnState;
  struct IndexState;
  struct TableState;
  class GlobalMap;

  DatabaseWriter();
  static Status CreateIn(std::unique_ptr<WritableFile> file, const NewDatabaseOptions& options, const std::string& path,
                         std::unique_ptr<DatabaseWriter>* out);
  static Status OpenWith(std::unique_ptr<WriteStore> store, const std::string& password, const std::string& path,
                         std::unique_ptr<DatabaseWriter>* out);
  Status Refresh();
  Status LoadTable(uint32_t tdef_page, TableState** out);
  Status FindTable(const std::string& name, TableState** out, const CatalogEntry** entry = nullptr);
  Status CheckTables();
  Status AllocatePage(uint32_t* page);
  // What a table's structures say a page is, checked before it is freed.
  enum class PageUse { kRows, kLongValues, kIndex, kDefinition, kMapBitmap, kMapRows };
  Status ReleasePage(uint32_t page, PageUse use, uint32_t tdef, const std::string& table);
  // Fails, without touching the page, when the file named it as another's
  // than `claimant`'s (a table's definition page, or kClaimMapRows) when it
  // was opened. `listed` says where table t lists it ("page 7, which table
  // 'a' lists among its data pages").
  Status CheckClaim(uint32_t page, uint32_t claimant, const std::string& listed);
  // The same for a usage map of table t: its row and its bitmap pages.
  Status CheckMapClaim(const TableState& t, const WriterMapRow& m);
  std::string Claimant(uint32_t claim) const;
  void FreePage(uint32_t page);
  std::function<Status(uint32_t)> MapPageFreer(const TableState& t);
  Status DropIndexPages(const TableState& t, const RealIndex& r);

  // InsertRow without the refusal of system tables, for the catalog's own rows.
  Status InsertRowAny(const std::string& table, const std::vector<Variant>& values);
  Status InsertInto(TableState* t, const std::vector<Variant>& values);
  Status RefuseSystemTable(const std::string& name, const char* what);
  Status RefuseSystemTable(const CatalogEntry& entry, const char* what);
  Status InsertStored(TableState& t, std::vector<StoredValue>& values, RowRef* where);
  Status DropAddedRows(const Status& cause);
  Status ContinuePage(const WriterMapRow& owned, const WriterMapRow& free_map, uint32_t owner, size_t row_size,
                      std::unique_ptr<DataPageBuilder>* page, uint32_t* page_no);
  Status StoreLongValue(TableState& t, size_t column, std::string_view data, std::string* ref);
  Status DropLongValue(TableState& t, size_t column, RowRef first, bool chain);
  Status BuildKey(const TableState& t, size_t real, const std::vector<StoredValue>& values,
                  std::string* key, bool* all_null, bool* any_null) const;
  Status TreeHasKey(uint32_t root, const std::string& key, bool* found);
  Status PendingHasKey(IndexState& is, const std::string& key, bool* found);
  Status FlushTable(TableState& t, bool rebuild_indexes);
  Status RebuildIndex(TableState& t, size_t real);
  Status WriteTableDef(TableState& t);
  Status FlushAll();
  Status CommitWork();
  void DropStates();

  Status CreateTable(const SqlStatement& st);
  Status CreateIndex(const SqlStatement& st);
  Status DropTable(const SqlStatement& st);
  Status DropConstraint(const SqlStatement& st);
  Status DeleteAll(const SqlStatement& st, long* affected);
  Status RenameCatalogTable(const std::string& from, const std::string& to);
  // Runs one statement's work as a transaction of the store.
  Status AsStatement(const std::function<Status()>& work);

  Status DeleteRowsWhere(TableState& t, const std::function<bool(const std::vector<Variant>&)>& match,
                         long* deleted);
  Status MovedRow(const TableState& t, RowRef from, const uint8_t* pointer, size_t n, uint8_t* page, RowRef* to,
                  const uint8_t** row, size_t* size);
  Status RemoveRelationship(const Relationship& rel);
  // Removes an object's MSysObjects row and its permissions.
  Status DeleteCatalogObject(int32_t id);
  Status RemoveLogicalIndex(TableState& t, size_t position);
  Status NewMapRow(TableState& t, const std::vector<uint32_t>& pages, RowRef* ref);
  Status DropMapRow(const TableState& t, RowRef ref);
  Status CatalogInsert(int32_t id, int32_t parent, const std::string& name, int16_t type, uint32_t flags,
                       const std::string& owner, const std::string& lvprop = {});
  // values in column order (order: the table's columns in that order).
  Status CheckRelatedRecord(const TableState& t, const std::vector<const ColumnDef*>& order,
                            const std::vector<Variant>& values);
  Status Relationships(const std::vector<Relationship>** out);
  Status TableOwnerAndAces(std::string* owner, std::vector<std::pair<std::string, uint32_t>>* aces);

  std::string password_;
  std::shared_ptr<WriterPages> store_;  // shared with the database views handed out
  bool closed_ = false;
  std::mt19937_64 rng_{std::random_device{}()};  // GenUniqueID(), GenGUID()
  std::shared_ptr<Database> db_;
  std::unique_ptr<GlobalMap> global_;
  // The table (by its definition page) whose structures named each page
  // when the file was opened, less the pages freed since by committed work:
  // never handed out as free pages. kClaimContested: two tables name it.
  static constexpr uint32_t kClaimNone = 0;
  static constexpr uint32_t kClaimGlobalMap = 1;  // pages 0 and 1 and the global map's bitmap pages
  static constexpr uint32_t kClaimMapRows = 0xFFFFFFFE;  // a page holding usage-map rows
  static constexpr uint32_t kClaimContested = 0xFFFFFFFF;
  std::vector<uint32_t> claims_;
  // The same for usage-map rows (MapKey), and the tables that name a
  // contested page or map row, for the message that refuses to touch it.
  std::map<uint64_t, uint32_t> map_claims_;
  std::map<uint32_t, std::set<uint32_t>> contested_pages_;
  std::map<uint64_t, std::set<uint32_t>> contested_maps_;
  std::vector<uint32_t> freed_;       // pages freed by the transaction under way
  std::vector<uint64_t> freed_maps_;  // map rows removed by it
  Status dropped_;  // why the rows added since the last commit were dropped
  std::map<uint32_t, std::unique_ptr<TableState>> tables_;  // by TDEF page
  std::unique_ptr<std::vector<Relationship>> relationships_;  // of the current transaction
  std::map<std::string, size_t> table_entries_;  // folded table name -> catalog position, per refresh
};

}  // namespace quillory::jet
