#pragma once

// The MySQL text the Access-to-MySQL engine writes: type mapping, column
// options, index clauses and value literals. Pure functions over the table
// model; no server, no source database.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/sql_text.h"
#include "dbaccess/table_model.h"

namespace quillory::a2m {

// What the target server accepts, from its version text.
struct ServerInfo {
  int32_t version = 0;  // major * 10000 + minor * 100 + patch; 0 = unknown (oldest dialect)
  bool mariadb = false;

  // 4.1 and later: ENGINE=, no TIMESTAMP(n), CURRENT_TIMESTAMP defaults.
  bool Modern() const { return version >= 40100; }
  bool HasUtf8mb4() const { return version >= 50503; }
  // DATETIME columns may default to CURRENT_TIMESTAMP.
  bool DatetimeDefaultsNow() const { return mariadb ? version >= 100000 : version >= 50605; }
  // DEFAULT (expression) is accepted.
  bool ExpressionDefaults() const { return mariadb ? version >= 100201 : version >= 80013; }
  // Bytes per character of the connection's text columns.
  int BytesPerChar() const { return HasUtf8mb4() ? 4 : (Modern() ? 3 : 1); }
};

// "10.11.6-MariaDB-0+deb12u1", "8.0.36", "5.5.5-10.11.6-MariaDB" ...
ServerInfo ParseServerVersion(std::string_view text);

// Whether the server's name of a table, `stored`, is the table named `name`:
// the same text, or, on a server that keeps table names in lower case or
// compares them so (lower_case_table_names 1 or 2: `folded`), the same text
// but for letter case.
bool SameTableName(std::string_view stored, std::string_view name, bool folded);

// mysql, information_schema, performance_schema and sys (letter case
// ignored): the server's own databases.
bool IsServerDatabase(std::string_view name);
// information_schema, performance_schema and sys: views and in-memory
// tables only, where no table can be created or replaced.
bool IsReadOnlyServerDatabase(std::string_view name);

bool IsTextOrBlobType(std::string_view mysql_type);
bool IsBinaryType(std::string_view mysql_type);
// A type that holds characters (and so a character set): CHAR, VARCHAR and
// the TEXT types.
bool IsCharacterType(std::string_view mysql_type);

// The name a table takes for a while when it replaces or is replaced by
// another: `name` followed by "~" and `tag` (and the attempt's number from
// the second attempt on), the name cut short so that the whole stays within
// `max_chars` characters (the server's 64 by default).
std::string InterimTableName(std::string_view name, std::string_view tag, int attempt, size_t max_chars = 64);
// The length of an interim name that every file system takes as a file
// name, whatever the letters: for a table whose own name fits, but not
// followed by the tag.
inline constexpr size_t kShortInterimChars = 24;

// The MySQL type of a selected column in CREATE TABLE. A binary column
// becomes LONGBLOB and nullable.
std::string MapCreateType(field& f, const std::string& date_time_type);
// The MySQL type of a column added to an existing table.
std::string MapSyncType(const field& f, const std::string& date_time_type);

// The type and attribute text of one column definition. `type` is the
// mapped type, or its replacement when the column defaults to the current
// date or time; empty on the oldest servers, where the replacement stands
// at the start of `options`. Normalises the field's default, nullability
// and HasDefault on the way, and for a replaced type stores it in DataType.
struct ColumnDefinition {
  std::string type;
  std::string options;
};
ColumnDefinition BuildColumnOptions(field& f, const ServerInfo& server);

// An Access date-time value: days since 1899-12-30, the fraction being the
// time of day (also for days before that date).
struct DateParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
DateParts DateFromOle(double ole);
// Reads an Access date literal (#1/31/2004#, 2004-01-31 10:00:00, with or
// without time, with AM/PM); nullopt when it is no date.
std::optional<DateParts> ParseAccessDate(std::string_view text);
std::string FormatDateTime(const DateParts& d);  // YYYY-MM-DD HH:MM:SS
std::string FormatDate(const DateParts& d);      // YYYY-MM-DD
std::string FormatTime(const DateParts& d);      // HH:MM:SS

// One index of the source table, with the columns in index order.
struct IndexColumn {
  std::string name;
  bool memo = false;  // a long text column: indexed by a prefix of 10
};
struct IndexDefinition {
  std::string name;  // empty: the unnamed key of an auto-number column
  bool unique = false;
  std::vector<IndexColumn> columns;
};

// Byte widths of the columns of a table, for index and row size limits:
// how many characters a text column holds (0 for the non-text columns), and
// whether its type needs a prefix in any index (TEXT and BLOB types).
struct ColumnWidth {
  int chars = 0;
  bool needs_prefix = false;
  int fixed_bytes = 0;
};
ColumnWidth WidthOfType(std::string_view mysql_type);

// The index clauses as the CREATE TABLE statement carries them: empty, or
// " , " followed by the clauses. Columns whose key part would pass
// `max_key_bytes` get a prefix length; text types always get one.
std::string RenderIndexes(const std::vector<IndexDefinition>& indexes,
                          const std::map<std::string, ColumnWidth>& widths, int bytes_per_char,
                          int max_key_bytes);
// The key column list of a PRIMARY KEY clause with the same prefix rule:
// "`a`,`b`(100)".
std::string RenderKeyColumns(const std::vector<IndexColumn>& columns, const std::map<std::string, ColumnWidth>& widths,
                             int bytes_per_char, int max_key_bytes);

// Longest key the table type holds, in bytes, before the server says so.
int MaxKeyBytes(std::string_view table_type, const ServerInfo& server);
// What one row of these columns takes against the server's row size limit.
int64_t RowBytes(const std::vector<std::string>& mysql_types, int bytes_per_char);
inline constexpr int64_t kMaxRowBytes = 65535;

// The row size limits a CREATE TABLE meets: the server's own on the
// declared widths of a row (every table type), and InnoDB's on what one row
// may keep within a page (about half a page; long columns may go to pages of
// their own and keep only a part in the row).
struct RowLimits {
  int64_t in_page_bytes = 0;       // 0: the table type keeps whole rows where it likes (MyISAM, MEMORY)
  bool keeps_768_prefix = false;   // COMPACT and REDUNDANT rows keep the first 768 bytes of a long column
  bool dynamic_possible = false;   // the server names its default row format, so it knows DYNAMIC rows
};
// The limits of a table type on a server with the given InnoDB page size and
// default row format ("dynamic", "compact", ...; empty when unknown).
RowLimits RowLimitsFor(std::string_view table_type, int64_t innodb_page_size, std::string_view row_format);
// InnoDB's estimate of the bytes a row of these columns may take in a page.
int64_t InnodbRowBytes(const std::vector<std::string>& mysql_types, int bytes_per_char, bool keeps_768_prefix);
// Makes a row fit: while a row of `fixed` and `types` passes a limit, the
// widest VARCHAR of `types` becomes TEXT. Returns the positions changed, in
// the order of the changes; the row may still not fit when no VARCHAR is
// left.
std::vector<size_t> FitRow(std::vector<std::string>& types, const std::vector<std::string>& fixed, int bytes_per_char,
                           const RowLimits& limits);
// A row that no change of VARCHAR to TEXT makes fit the 768-byte prefixes
// of COMPACT and REDUNDANT rows, on a server that knows DYNAMIC rows: true,
// and `limits` become those of DYNAMIC rows (the table is then made with
// ROW_FORMAT=DYNAMIC). False, and `limits` unchanged, otherwise.
bool NeedsDynamicRows(const std::vector<std::string>& types, int bytes_per_char, RowLimits& limits);
// The widest VARCHAR of `types` becomes TEXT; its position, or nullopt when
// there is none.
std::optional<size_t> DemoteWidestVarchar(std::vector<std::string>& types);

// A value read from the source, as the row copy formats it.
struct SourceValue {
  enum class Kind { Null, Bool, Integer, Double, Single, Decimal, Date, Text, Binary };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;       // Double, Single, Date (OLE days)
  std::string text;      // Text, Decimal (digits with a point), Binary (bytes)
};

struct LiteralOptions {
  bool null_to_empty = false;
  bool null_to_zero = false;
  bool modern = true;  // zero dates as '0000-00-00' (else the empty text)
};
// Appends the literal of one value for a column of the given MySQL type.
void AppendLiteral(std::string& out, const SourceValue& v, std::string_view mysql_type, const LiteralOptions& opt);

}  // namespace quillory::a2m
