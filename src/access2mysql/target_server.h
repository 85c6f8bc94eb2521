#pragma once

// What the engine and the row copy know of the target server and ask it:
// the limits read once per run, the error of the last statement on the
// target connection, and what the server tells of one table.

#include <cstdint>
#include <optional>
#include <string>

namespace quillory {

class MySQLConnection;

namespace a2m {

// What the target server allows, read once per Convert.
struct TargetLimits {
  int64_t max_packet = 0;  // 0: unknown
  int64_t innodb_page_size = 16384;
  std::string row_format;  // InnoDB's default; empty when unknown
  std::string database_charset;  // of the target database; empty when unknown
  bool rollback_on_timeout = false;  // a lock wait timeout rolls back the whole transaction
  bool names_folded = false;         // table names compared without regard to case
};

// The error of the last statement on `con`: 0 and "" when there is none,
// or no connection.
int32_t ErrorNumber(const MySQLConnection* con);
std::string ErrorText(const MySQLConnection* con);
void ClearError(MySQLConnection* con);

// What the server tells of the table `name` of the target database.
struct TargetTable {
  bool found = false;
  std::string engine;     // its table type
  std::string collation;  // its default collation
  std::optional<bool> transactional;  // unknown when the server does not say
};
// `names_folded`: the server compares table names without regard to case
// (TargetLimits). Leaves no error behind.
TargetTable ReadTargetTable(MySQLConnection* con, const std::string& name, bool names_folded);

}  // namespace a2m
}  // namespace quillory
