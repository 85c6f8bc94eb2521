#pragma once

// MYSQL_STREAM: the rows of one SELECT read from the server one at a time
// (unbuffered), so a table of any size passes through in flat memory.
// While a stream is open its connection runs nothing else; the stream ends
// at its last row, on an error, or when it is closed or destroyed (the rows
// still due are then read and dropped).

#include <mysql.h>

#include <cstdint>
#include <string_view>

#include "dbaccess/internal/mysql_session.h"
#include "dbaccess/mysql_connection.h"

namespace quillory {

class MYSQL_STREAM {
 public:
  explicit MYSQL_STREAM(MYSQL_CONNECTION& connection) : connection_(connection) {}
  ~MYSQL_STREAM() { Close(); }
  MYSQL_STREAM(const MYSQL_STREAM&) = delete;
  MYSQL_STREAM& operator=(const MYSQL_STREAM&) = delete;

  // Sends the statement. False when the connection is closed or the server
  // refused it (the connection's Error() tells why) or it gives no rows.
  bool Open(std::string_view statement);
  // Moves to the next row; false at the end or on an error (Failed()).
  bool Next();
  // The connection broke or the server stopped the result part way.
  bool Failed() const { return failed_; }
  void Close();

  int FieldCount() const { return field_count_; }
  // The column's descriptor (type, charsetnr 63 for binary data, flags).
  const ::MYSQL_FIELD& Field(int column) const { return fields_[column]; }
  bool IsNull(int column) const { return row_[column] == nullptr; }
  // The column's bytes in the current row (empty for null).
  std::string_view Value(int column) const {
    return row_[column] == nullptr ? std::string_view() : std::string_view(row_[column], lengths_[column]);
  }

 private:
  MYSQL_CONNECTION& connection_;
  mysql_detail::MysqlResult result_;
  ::MYSQL_FIELD* fields_ = nullptr;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  int field_count_ = 0;
  bool failed_ = false;
};

}  // namespace quillory
