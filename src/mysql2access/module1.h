#pragma once

// The shared state of the MySQL-to-Access side: the tables and columns of
// the conversion, the source connection, the target and the options. The
// windows of this direction and the task runner fill it; the conversion
// (conversion.h) reads it.
//
// The procedures here read MySQL table definitions and turn them into Jet
// SQL. Every MySQL name is escaped where it goes into a statement; Jet names
// are the MySQL names mapped by JetName (the same mapping in every
// statement).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dbaccess/mysql_connection.h"

namespace quillory {

// One column of a table of the conversion.
struct FieldEntry {
  // The MySQL column name in square brackets ("[id]"), as the task file
  // keeps it. ColumnName() gives it without them.
  std::string Name;
  // The Jet SQL type of CREATE TABLE ("integer", "identity", "decimal(20,0)",
  // "memo", ...): MapMySqlType, or "identity" for an auto-number column.
  std::string TargetType;
  // The column's MySQL default; empty when none or null.
  std::string DefaultValue;
  // "(n)" for text and binary types with a size, else empty.
  std::string SizeSuffix;
  char NotNull = '0';
  char IsUnique = '0';
  char IsPrimaryKey = '0';
  char IsUnsigned = '0';
  char IsZerofill = '0';
  char IsBinary = '0';
  bool Selected = false;

  // Filled with the type data by ReadMySqlTableDefinition:
  std::string SourceType;     // the server's whole type text, e.g. "int(10) unsigned"
  bool AutoIncrement = false;  // extra is auto_increment
  bool DefinitionRead = false;  // the server listed this column when the definition was read
  std::string JetColumnName;  // the name the column has in Access (JetName, unique in the table)

  // Name without its enclosing brackets.
  std::string ColumnName() const;
};

// One table of the conversion.
struct TableEntry {
  std::string Name;  // the MySQL table name
  int16_t FieldCount = 0;
  int16_t SelectedFieldCount = 0;
  // FieldCount + 1 records, the last one empty.
  std::vector<FieldEntry> Fields;
  bool Converted = false;
  bool Selected = false;

  // The Access table name (JetName of Name, unique among the tables of the
  // run); set by the conversion.
  std::string JetTableName;
  // Warnings met while the definition was read (a key left out, a wide
  // decimal kept as text, ...); the conversion reports them.
  std::vector<std::string> Notes;
  // A column of the MySQL primary key is not among Fields (a task lists
  // only the columns it converts): the key is left out, as it is when a key
  // column is not selected. Set when the definition is read.
  bool KeyColumnNotListed = false;
};

// A remembered server connection (conn.zcx). Password in clear in memory.
struct SavedConnection {
  std::string Name;
  std::string Host;
  std::string User;
  std::string Password;
  std::string Port;
};

// The variables shared by the windows and the task engine of this direction.
namespace Module1 {

// The source server; created on first use (SourceConnectionRef).
inline std::unique_ptr<MYSQL_CONNECTION> SourceConnection;
MYSQL_CONNECTION& SourceConnectionRef();

inline std::string MySqlHost;
inline std::string MySqlUser;
inline std::string MySqlPassword;
// Server port, 0 to 65535.
inline int32_t MySqlPort = 3306;
inline std::string MySqlDatabase;
inline std::vector<std::string> DbTableNames;
// Number of tables; after the table selection, the selected ones are
// TableEntries[0 .. TableCount - 1].
inline int16_t TableCount = 0;
inline std::vector<TableEntry> TableEntries;
inline double TotalRecords = 0;
inline bool NullToZero = false;
inline bool NullToEmpty = false;
inline bool SpareOption = false;
inline bool ConvertIndexes = true;
inline bool ConvertAutoIncrement = true;
// The CREATE INDEX statements of the table whose definition was read last;
// empty elements are skipped.
inline std::vector<std::string> IndexStatements;
inline std::string TargetDbPath;
inline std::string TargetDbFileName;
inline std::string TargetDbPassword;
inline std::string TaskFileVersion;
inline std::string TargetDbConnectionString;
// 1 a new database was created, 2 an existing one was appended to.
inline int16_t TargetMode = 0;
// When the user started the conversion (OLE date, local time); 0 = not yet.
inline double ConversionStart = 0;

// Clears every variable above (the connection is closed and dropped).
void Reset();

// Fills TableEntries[tableIndex] with the table's columns, all selected.
// Returns false (with the server's error in SourceConnection's Error())
// when the columns cannot be read.
bool LoadMySqlColumns(const std::string& tableName, int16_t tableIndex);

// Reads the full definition of one table: type data of its FieldEntry
// records, matched by column name (a listed column the server no longer has
// keeps DefinitionRead false), and the index statements in IndexStatements.
// Returns false with a description when the definition cannot be read.
bool ReadMySqlTableDefinition(const std::string& tableName, int16_t tableIndex, std::string* error = nullptr);

// The Jet SQL type of a MySQL column type (the server's whole type text):
// the base type word decides, never a word inside an enum's values. Never
// empty. `sizeSuffix` receives "(n)" where the type takes a size.
std::string MapMySqlType(std::string_view typeText, std::string* sizeSuffix = nullptr);

// ",CONSTRAINT PrimaryKey primary key([a],[b])", or empty when the table
// has no primary key or a key column is not selected (or not listed).
std::string PrimaryKeyClause(const TableEntry& table);

// The column (name without brackets) is listed and selected in
// TableEntries[tableIndex]; exact comparison.
bool IsColumnSelected(std::string_view columnName, int16_t tableIndex);

// The CREATE TABLE statement of a table whose definition has been read.
std::string CreateTableStatement(const TableEntry& table);

}  // namespace Module1

// A MySQL name as a Jet object name: characters Jet refuses in names (".",
// "!", "`", "[", "]", control characters) become "_", leading blanks go, at
// most 64 characters; never empty.
std::string JetName(std::string_view mysqlName);

// At most `maxBytes` bytes of a UTF-8 text, never half a character.
std::string Utf8Prefix(std::string_view text, size_t maxBytes);

// Names taken in one Jet scope (the tables of a database, the columns or
// indexes of a table), compared as Jet compares them: letter case and the
// case of accented Latin letters ignored. Taking a name costs about the
// same however many are taken.
class JetNameSet {
 public:
  // Takes `name` as it stands.
  void Add(const std::string& name);
  // Takes `name`, or when Jet would take it for one already taken, `name`
  // (cut to 60 bytes) with "_2", "_3", ...: the first of these that is free.
  std::string Unique(const std::string& name);

 private:
  std::unordered_set<std::string> folded_;  // the taken names, folded
  std::unordered_map<std::string, int> next_;  // folded name: the next suffix to try
};

}  // namespace quillory
