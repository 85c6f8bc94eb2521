/*
 * Reads the error state of a MySQL connection and looks up one table in information_schema.
 * ReadTargetTable runs its query, uses the rows only when ErrorNumber gives 0, and ends with
 * ClearError, so a failed lookup looks the same to the caller as a table that was not found.
 */
#include "access2mysql/target_server.h"

#include <QString>

#include "access2mysql/statements.h"
#include "dbaccess/mysql_rs.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/sql_text.h"

namespace quillory::a2m {

int32_t ErrorNumber(const MySQLConnection* con) {
  return con && con->MySQLerr ? con->MySQLerr->Number() : 0;
}

std::string ErrorText(const MySQLConnection* con) {
  return con && con->MySQLerr ? con->MySQLerr->Description() : std::string();
}

void ClearError(MySQLConnection* con) {
  if (con && con->MySQLerr) con->MySQLerr->Clear();
}

TargetTable ReadTargetTable(MySQLConnection* con, const std::string& name, bool names_folded) {
  TargetTable out;
  if (!con || !con->MysqlCnn) return out;
  // The server compares names here without regard to case; the table is
  // the one of exactly this name, unless the server's table names are so.
  auto rs = con->MysqlCnn->Execute(
      "SELECT t.TABLE_NAME, t.ENGINE, t.TABLE_COLLATION, e.TRANSACTIONS FROM information_schema.TABLES t "
      "LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
      "WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = " +
      QuoteText(name));
  if (ErrorNumber(con) == 0 && rs) {
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
      // The WHERE clause can return both Orders and orders on a server that keeps them apart, so a
      // row of the other spelling is passed over.
      if (!SameTableName(rs->Fields(0).Value().Text(), name, names_folded)) continue;
      out.found = true;
      out.engine = rs->Fields(1).Value().Text();
      out.collation = rs->Fields(2).Value().Text();
      const SqlValue transactions = rs->Fields(3).Value();
      // A value that is not text leaves the optional empty, which keeps "unknown" apart from a
      // plain no.
      if (transactions.IsText()) out.transactional = QString::fromStdString(transactions.Text()).toUpper() == "YES";
      break;
    }
  }
  ClearError(con);
  return out;
}

}  // namespace quillory::a2m
