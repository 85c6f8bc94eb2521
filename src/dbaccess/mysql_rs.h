#pragma once

// MYSQL_RS: the buffered result of one statement, moved over by 1-based row
// position, searchable by column value, and able to write edits of its rows
// back to the table it was read from. MYSQL_FIELD: the recordset's one
// column accessor, re-bound by every Fields call.
//
// Positions: 0 is before the first row (BOF), RecordCount + 1 after the last
// (EOF). Values are text (the column's bytes), null, or empty when no row or
// column is bound.

#include <mysql.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dbaccess/internal/mysql_session.h"
#include "dbaccess/mysql_update.h"
#include "dbaccess/sql_value.h"

namespace quillory {

class MYSQL_RS;

// A column given by 0-based number or by name. Text that reads as a number
// is a number; a number is rounded to the nearest whole one (halves to even).
class FieldKey {
 public:
  FieldKey(int number) : key_(static_cast<double>(number)) {}
  FieldKey(int64_t number) : key_(static_cast<double>(number)) {}
  FieldKey(double number) : key_(number) {}
  FieldKey(std::string name) : key_(std::move(name)) {}
  FieldKey(std::string_view name) : key_(std::string(name)) {}
  FieldKey(const char* name) : key_(std::string(name)) {}

  // The number, when the key is numeric.
  std::optional<double> Number() const;
  // The name, when the key is not numeric.
  const std::string& Name() const;

 private:
  std::variant<double, std::string> key_;
};

class MYSQL_FIELD {
 public:
  explicit MYSQL_FIELD(MYSQL_RS* recordset) : rs_(recordset) {}
  MYSQL_FIELD(const MYSQL_FIELD&) = delete;
  MYSQL_FIELD& operator=(const MYSQL_FIELD&) = delete;

  // Descriptor of the bound column; empty text, 254 or 0 when none is bound.
  std::string Name() const;
  std::string Table() const;
  int32_t MySqlType() const;
  int32_t Length() const;
  int32_t MaxLength() const;
  int32_t Flags() const;
  int32_t Decimals() const;
  // The value of the bound column in the current row; a value written by
  // MYSQL_RS::Update shows in place of the buffered one.
  SqlValue Value() const;
  // Records a pending edit of the bound column (see MYSQL_RS::Update).
  void SetValue(const Variant& vNewValue);

  // Used inside the client layer.
  void BindColumn(const FieldKey& key, int32_t count, MYSQL_RES* result, MYSQL_ROW row, unsigned long* lengths);
  void Reset();
  int32_t Column() const { return column_; }

 private:
  const ::MYSQL_FIELD* Descriptor() const;
  bool Bound() const;

  MYSQL_RS* rs_;
  MYSQL_RES* result_ = nullptr;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  int32_t count_ = 0;
  int32_t column_ = -1;
  std::map<std::string, int32_t> nameIndex_;  // lower-cased name to 1-based column
};

class MYSQL_RS {
 public:
  MYSQL_RS();
  ~MYSQL_RS();
  MYSQL_RS(const MYSQL_RS&) = delete;
  MYSQL_RS& operator=(const MYSQL_RS&) = delete;

  // 0 open (holds a result), 1 closed.
  int32_t State() const { return state_; }
  int32_t AffectedRecords() const { return affectedRecords_; }
  const std::string& QueryString() const { return queryString_; }
  int32_t RecordCount() const { return recordCount_; }
  int32_t FieldCount() const { return fieldCount_; }

  // Binds the accessor to a column of the current row (to none at BOF or
  // EOF) and returns it; the same accessor for every call.
  MYSQL_FIELD& Fields(const FieldKey& vIndexKey);

  bool IsBOF() const;
  bool IsEOF() const;
  // -1 closed or no rows, -3 at BOF, -2 at EOF, else the position.
  int32_t AbsolutePosition() const;
  // Moves to a row 1 to RecordCount; other values are ignored.
  void SetAbsolutePosition(int32_t lPosition);
  // Distinct table names of the columns; known only on a row.
  int32_t TableCount() const;
  std::string Table() const;
  // 0 none, 1 editing, 2 adding, 3 the current row was deleted.
  int32_t EditMode() const;

  void MoveFirst();
  void MoveLast();
  void MovePrevious();
  void MoveNext();
  void CloseRecordset();

  // Row position of the first row (in the direction of the search) whose
  // value of vField is text equal to the text vValue, or -1. FindMethod 1
  // keeps the position, 2 settles pending edits first, any other stays on
  // the row found.
  int32_t FindFirst(const FieldKey& vField, const Variant& vValue, int32_t FindMethod = 0);
  int32_t FindLast(const FieldKey& vField, const Variant& vValue, int32_t FindMethod = 0);
  int32_t FindNext(const FieldKey& vField, const Variant& vValue, int32_t FindMethod = 0);
  int32_t FindPrevious(const FieldKey& vField, const Variant& vValue, int32_t FindMethod = 0);

  // The rows as an HTML table (no header row); values are HTML-escaped.
  std::string RsToHtmlTable();

  // Edits, written to the one table the result comes from.
  int32_t AddNew();
  int32_t Update();
  int32_t Delete();
  void CancelUpdate();
  void Requery();

  // Used inside the client layer.
  void BindConnection(std::weak_ptr<mysql_detail::Session> session) { session_ = std::move(session); }
  void RunQuery(std::string_view statement, MYSQL* handle);
  bool HasWrittenValues() const { return writtenValues_ != nullptr; }
  // The value written by Update for a column name of the current row, if any.
  const MYSQL_UPDATE_FIELD* WrittenValue(std::string_view column_name) const;
  // Records a pending value of a column of the current row.
  void SetPendingValue(const std::string& column_name, const Variant& value);

 private:
  enum class Scan { kFirst, kLast, kNext, kPrevious };
  int32_t Find(Scan scan, const FieldKey& vField, const Variant& vValue, int32_t FindMethod);
  bool OnRow() const { return state_ == 0 && !IsBOF() && !IsEOF(); }
  void FetchRow();
  void SeekRow(int32_t position);
  void FreeResult();
  void SettleEdits();
  const ::MYSQL_FIELD* ColumnDescriptor(int32_t column) const;
  std::vector<std::string> ColumnTableNames() const;
  int32_t ColumnByName(std::string_view name) const;
  std::string TargetTable() const;
  const std::optional<std::vector<std::string>>& TablePrimaryKey();
  std::string TargetColumn(std::string_view name) const;
  int32_t RunEditStatement(const std::string& statement);
  int32_t InsertPendingRow();
  int32_t UpdatePendingRow();
  int32_t DeleteCurrentRow();
  void BuildInsertLists(std::string& columns, std::string& values) const;
  std::string BuildSetClause() const;
  std::string BuildKeyClause();
  void MarkWritten();

  std::weak_ptr<mysql_detail::Session> session_;
  MYSQL_FIELD accessor_;
  int32_t position_ = 0;
  int32_t recordCount_ = 0;
  int32_t fieldCount_ = 0;
  int32_t affectedRecords_ = 0;
  std::string queryString_;
  int32_t state_ = 1;
  mysql_detail::MysqlResult result_;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  std::vector<MYSQL_ROW_OFFSET> rowOffsets_;  // where each row starts, once a jump needed them
  int32_t cursorRow_ = 0;                     // the row the library's cursor last passed; 0 none

  std::unique_ptr<MYSQL_UPDATE> addBuffer_;
  std::unique_ptr<MYSQL_UPDATE> pendingUpdates_;
  std::unique_ptr<MYSQL_UPDATE> deletedRows_;
  std::unique_ptr<MYSQL_UPDATE> writtenValues_;  // per row, the values Update has written
  std::optional<std::vector<std::string>> primaryKey_;
  bool primaryKeyAsked_ = false;
  int32_t editRow_ = 0;
  int32_t editMode_ = 0;
};

}  // namespace quillory
