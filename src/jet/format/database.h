#pragma once

// An open .mdb file: header, catalog (MSysObjects), table definitions,
// properties and relationships. Read-only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/format/file.h"
#include "jet/format/header.h"
#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/property_list.h"
#include "jet/format/status.h"
#include "jet/format/table_scan.h"

namespace quillory::jet {

// MSysObjects.Type values and Flags bits.
inline constexpr int16_t kObjectTable = 1;
inline constexpr int16_t kObjectQuery = 5;
inline constexpr int16_t kObjectLinkedOdbc = 4;
inline constexpr int16_t kObjectLinkedJet = 6;
inline constexpr int16_t kObjectRelationship = 8;
inline constexpr uint32_t kObjectSystemFlag = 0x80000000u;
inline constexpr uint32_t kObjectAccessFlag = 0x00000002u;
// Catalog ids of the containers and of MSysDb, and the page of MSysObjects.
inline constexpr int32_t kRootContainerId = 0x0F000000;
inline constexpr int32_t kTablesContainerId = 0x0F000001;
inline constexpr int32_t kDatabasesContainerId = 0x0F000002;
inline constexpr int32_t kRelationshipsContainerId = 0x0F000003;
inline constexpr int32_t kMSysDbId = 0x10000000;
inline constexpr uint32_t kCatalogPage = 2;

// Position in def.columns of the column called name (without regard to
// case), or -1.
int FindColumn(const TableDef& def, const char* name);

struct CatalogEntry {
  int32_t id = 0;
  int32_t parent_id = 0;
  std::string name;
  int16_t type = 0;
  uint32_t flags = 0;
  double date_create = 0;  // OLE dates
  double date_update = 0;
  std::string lvprop;  // raw property blob, empty when none
  Status lvprop_error;  // why the blob could not be read; GetTable reports it
};

enum class TableKind { kUser, kSystem, kAccess, kLinked, kQuery };

struct TableInfo {
  std::string name;
  CatalogEntry entry;
  TableDef def;
  PropertySet properties;
};

struct Relationship {
  std::string name;
  uint32_t grbit = 0;
  std::string table;             // holds the foreign key ("many" side)
  std::string referenced_table;  // "one" side
  std::vector<std::string> columns;
  std::vector<std::string> referenced_columns;

  bool enforced() const { return (grbit & 0x2) == 0; }
  bool cascade_updates() const { return (grbit & 0x100) != 0; }
  bool cascade_deletes() const { return (grbit & 0x1000) != 0; }
};

class Database {
 public:
  // Opens the file and checks the password. Errors: kErrFail (missing,
  // locked or damaged file), kErrAuthFailed (wrong or missing password).
  static Status Open(const std::string& path, const std::string& password, std::unique_ptr<Database>* out);
  static Status OpenFile(std::unique_ptr<File> file, const std::string& password, std::unique_ptr<Database>* out);
  // Reads through pages kept elsewhere (the writer's write store, which must
  // outlive the Database). The catalog is read once: reopen after changing it.
  static Status OpenPages(PageSource* source, const std::string& password, std::unique_ptr<Database>* out);
  // The same, keeping the source alive as long as the Database.
  static Status OpenPages(std::shared_ptr<PageSource> source, const std::string& password,
                          std::unique_ptr<Database>* out);

  const DatabaseHeader& header() const { return header_; }
  JetVersion version() const { return header_.version; }
  Pager& pager() { return *pager_; }
  const std::vector<CatalogEntry>& catalog() const { return catalog_; }

  // Catalog rows of tables, queries and linked tables (children of the
  // Tables container), in catalog order.
  std::vector<const CatalogEntry*> TableEntries() const;
  static TableKind KindOf(const CatalogEntry& e);

  // A local table by name (without regard to case); cached. A table whose
  // definition or properties cannot be read is an error (kErrFail); a name
  // that is no local table is kErrInCommand.
  Status GetTable(const std::string& name, std::shared_ptr<const TableInfo>* out);
  // The property list of a table's catalog row (empty when it has none).
  // One that cannot be read or parsed is an error naming the table.
  static Status TableProperties(const CatalogEntry& entry, JetVersion v, uint16_t code_page, PropertySet* out);
  // The relationships of MSysRelationships; none when the file has no such
  // table. A table that cannot be read is an error.
  Status Relationships(std::vector<Relationship>* out);

  std::unique_ptr<TableScan> Scan(const TableInfo& table) {
    return std::make_unique<TableScan>(*pager_, header_.version, header_.code_page, table.def);
  }

 private:
  Database() = default;
  Status LoadCatalog();

  DatabaseHeader header_;
  std::shared_ptr<PageSource> source_;  // when the Database keeps it alive
  std::unique_ptr<Pager> pager_;
  std::vector<CatalogEntry> catalog_;
  std::map<std::string, std::shared_ptr<const TableInfo>> tables_;  // by folded name
};

}  // namespace quillory::jet
