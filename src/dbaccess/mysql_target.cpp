#include "dbaccess/mysql_target.h"

#include "dbaccess/mysql_rs.h"
#include "dbaccess/sql_text.h"

#include <sstream>

namespace quillory {

namespace {

// The session's SQL mode without the modes that change how the statements
// of a conversion read: backslash escapes in strings, double quotes as
// string quotes, empty strings as NULL, and zero dates (time-only Access
// values carry one).
//
// A strict mode for transactional tables becomes strict for all tables: the
// same for a statement of one row, and a statement of many rows into a
// table without transactions then stops at a bad value, as that row's own
// statement does, instead of storing the value changed.
std::string ConversionSqlMode(const std::string& mode) {
  static const char* const kDropped[] = {"NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "EMPTY_STRING_IS_NULL", "NO_ZERO_DATE",
                                         "NO_ZERO_IN_DATE", "ANSI", "ORACLE", "DB2", "MSSQL", "POSTGRESQL", "MAXDB"};
  std::string kept;
  std::stringstream in(mode);
  std::string item;
  bool strict_transactional = false, strict_all = false;
  while (std::getline(in, item, ',')) {
    bool drop = false;
    for (const char* d : kDropped) drop = drop || item == d;
    if (drop || item.empty()) continue;
    strict_transactional = strict_transactional || item == "STRICT_TRANS_TABLES";
    strict_all = strict_all || item == "STRICT_ALL_TABLES";
    if (!kept.empty()) kept += ',';
    kept += item;
  }
  if (strict_transactional && !strict_all) kept += ",STRICT_ALL_TABLES";
  return kept;
}

}  // namespace

bool MySQLConnection::Connect(int32_t PortNumber, const std::string& Host, const std::string& Username,
                              const std::string& Password) {
  MysqlCnn = std::make_unique<MYSQL_CONNECTION>();
  MySQLerr = MysqlCnn->ErrorRef();
  bool result = true;
  MySQLerr->Clear();
  last_error_.clear();
  server_version_.clear();
  host_ = Host;
  username_ = Username;
  password_ = Password;
  port_ = PortNumber;
  MysqlCnn->OpenConnection(Host, Username, Password, std::string(), PortNumber, 0);
  if (MySQLerr->Number() != 0) {
    result = false;
    const std::string text = MySQLerr->Description();
    if (ConnectionError) ConnectionError(text);
    last_error_ = text;
    return result;
  }
  PrepareSession();
  if (Connected) Connected();
  return result;
}

void MySQLConnection::PrepareSession() {
  auto rs = MysqlCnn->Execute("SELECT VERSION(), @@SESSION.sql_mode");
  if (MySQLerr->Number() == 0 && rs && !rs->IsEOF()) {
    server_version_ = rs->Fields(0).Value().Text();
    const std::string mode = rs->Fields(1).Value().Text();
    const std::string kept = ConversionSqlMode(mode);
    if (kept != mode) {
      MysqlCnn->Execute("SET SESSION sql_mode = " + QuoteText(kept));
    }
  }
  MySQLerr->Clear();
}

bool MySQLConnection::Reconnect() {
  if (!MysqlCnn) return false;
  if (MysqlCnn->Reopen() != 0) return false;
  PrepareSession();
  if (!db_name_.empty()) {
    MysqlCnn->Execute("USE " + QuoteIdentifier(db_name_));
    if (MySQLerr->Number() != 0) return false;
  }
  return true;
}

std::vector<std::string> MySQLConnection::GetExistingDatabases() {
  // Names are collected one by one (not joined and split again), so a name
  // holding ";" stays whole.
  std::vector<std::string> names;
  if (MysqlCnn) {
    auto rs = MysqlCnn->Execute("SHOW DATABASES;");
    if (rs && rs->State() == 0) {
      rs->MoveFirst();
      while (!rs->IsEOF()) {
        names.push_back(rs->Fields(0).Value().Text());
        rs->MoveNext();
      }
    }
  }
  if (!names.empty()) names.emplace_back();
  return names;
}

}  // namespace quillory
