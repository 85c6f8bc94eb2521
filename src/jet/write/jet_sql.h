#pragma once

// A parser for the small part of Jet SQL that this program sends to Access
// databases:
//
//   CREATE TABLE [t]([c] type[(n[,s])] [NOT NULL] [DEFAULT expression], ...
//                    [, CONSTRAINT name PRIMARY KEY([a],[b])]);
//   CREATE [UNIQUE] INDEX [k] ON [t] ([a] [ASC|DESC], ...)
//          [WITH PRIMARY | DISALLOW NULL | IGNORE NULL];
//   DROP TABLE [t]
//   ALTER TABLE [t] DROP CONSTRAINT [r]
//   DELETE FROM [t]      (also "DELETE * FROM [t]")
//   SELECT [a],[b] FROM [t] | SELECT * FROM [t] | SELECT COUNT(*) [AS n] FROM [t]
//
// Keywords and type names compare without regard to case; names stand in
// square brackets or are plain words. Type names are Jet's own and their
// synonyms. Text and binary sizes are checked as Jet checks them. Every error
// is a Status with code kErrInCommand and a description in Jet's words.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/status.h"

namespace quillory::jet {

enum class SqlKind { kCreateTable, kCreateIndex, kDropTable, kDropConstraint, kDeleteAll, kSelect };

struct SqlColumn {
  std::string name;
  ColumnType type = ColumnType::kText;
  // Text: characters; Binary: bytes; other types: 0.
  uint16_t size = 0;
  bool fixed_length = false;   // CHAR(n) / BINARY(n): fixed-length in Jet
  bool autonumber = false;     // IDENTITY / COUNTER / AUTOINCREMENT
  bool not_null = false;
  std::string default_value;   // DEFAULT: the expression as written; empty: none
  uint8_t precision = 0;       // Decimal
  uint8_t scale = 0;
};

struct SqlIndexColumn {
  std::string name;
  bool ascending = true;
};

struct SqlStatement {
  SqlKind kind = SqlKind::kSelect;
  std::string table;

  // CREATE TABLE
  std::vector<SqlColumn> columns;
  std::string primary_key_name;          // empty: no primary key
  std::vector<SqlIndexColumn> primary_key;

  // CREATE INDEX
  std::string index_name;
  bool unique = false;
  bool primary = false;        // WITH PRIMARY
  bool disallow_null = false;  // WITH DISALLOW NULL
  bool ignore_null = false;    // WITH IGNORE NULL
  std::vector<SqlIndexColumn> index_columns;

  // ALTER TABLE ... DROP CONSTRAINT
  std::string constraint;

  // SELECT
  bool select_all = false;               // SELECT *
  bool select_count = false;             // SELECT COUNT(*)
  std::string count_alias;               // AS name of COUNT(*)
  std::vector<std::string> select_columns;
};

Status ParseJetSql(std::string_view sql, SqlStatement* out);

// Jet's limits.
inline constexpr int kMaxTextChars = 255;
inline constexpr int kMaxBinaryBytes = 255;
inline constexpr int kMaxNameChars = 64;
inline constexpr int kMaxTableColumns = 255;

}  // namespace quillory::jet
