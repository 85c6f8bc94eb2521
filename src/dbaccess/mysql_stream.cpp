/*
 * Runs a statement through mysql_use_result and hands its rows over one by one: Open sends it,
 * each Next replaces the current row, and Close frees the result and clears the pointers into it.
 */
#include "dbaccess/mysql_stream.h"

namespace quillory {

bool MYSQL_STREAM::Open(std::string_view statement) {
  Close();
  failed_ = false;
  mysql_detail::Session& s = *connection_.s_;
  s.SettlePipeline();
  s.error->Clear();
  s.queryString.assign(statement);
  if (s.state != 0 || !s.handle) {
    failed_ = true;
    s.error->SetError(2006, "Not connected to the server");
    return false;
  }
  MYSQL* h = s.handle.get();
  if (mysql_real_query(h, statement.data(), static_cast<unsigned long>(statement.size())) != 0) {
    failed_ = true;
    s.CheckError();
    return false;
  }
  result_ = mysql_detail::MysqlResult(mysql_use_result(h));
  if (!result_) {
    // No result and no error number means the statement ran but returns no rows: Open gives false
    // while Failed() stays false.
    failed_ = mysql_errno(h) != 0;
    s.CheckError();
    return false;
  }
  field_count_ = static_cast<int>(mysql_num_fields(result_.get()));
  fields_ = mysql_fetch_fields(result_.get());
  return true;
}

bool MYSQL_STREAM::Next() {
  if (!result_) return false;
  row_ = mysql_fetch_row(result_.get());
  // A null row means either the end or a broken read; the error number tells them apart.
  if (row_ == nullptr) {
    mysql_detail::Session& s = *connection_.s_;
    if (s.handle && mysql_errno(s.handle.get()) != 0) {
      failed_ = true;
      s.CheckError();
    }
    lengths_ = nullptr;
    return false;
  }
  lengths_ = mysql_fetch_lengths(result_.get());
  return true;
}

void MYSQL_STREAM::Close() {
  result_.reset();
  fields_ = nullptr;
  row_ = nullptr;
  lengths_ = nullptr;
  field_count_ = 0;
}

}  // namespace quillory
