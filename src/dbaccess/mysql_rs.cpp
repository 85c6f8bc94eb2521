/*
 * Gives scrolling, searching and editing over a query result that RunQuery has read whole into
 * client memory. Moves and finds set position_ and call FetchRow, which settles a pending edit
 * first and then loads row_ and lengths_; Fields binds the one shared accessor to a column of that
 * row. Edits collect in pendingUpdates_ or addBuffer_, are turned into SQL that selects the row by
 * its primary key, and run through a separate recordset so that this result survives. The buffered
 * rows are not altered: written values and deleted rows are kept aside by row number and consulted
 * on reading. The connection is held weakly, and once it is gone pending edits are cancelled
 * instead of written.
 */
#include "dbaccess/mysql_rs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "dbaccess/internal/name_compare.h"
#include "dbaccess/mysql_connection.h"
#include "dbaccess/sql_text.h"

namespace quillory {

using mysql_detail::ClampCount;
using mysql_detail::ReadCString;

namespace {

// Strips the space character only, not tabs or line ends. The result is a view into the argument,
// so it must not outlive the text passed in.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A text that reads as a number: optional blanks and sign, decimal digits
// with an optional fraction and exponent.
std::optional<double> ReadNumber(std::string_view text) {
  std::string_view s = TrimSpaces(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars does not accept a leading '+'. Requiring a
  // digit or point next keeps out "inf", "nan" and a second sign, which from_chars would otherwise
  // let through.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return std::nullopt;
  double value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // The whole text has to be consumed: " -2.5e1 " gives -25, while "1st" stops after the 1 and is
  // not a number. A value out of range for a double is refused as well.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

// The 0-based column a numeric key names, or -1 when it names none.
int32_t ColumnFromNumber(double number) {
  // NaN and infinities have to go before the range test, as NaN would pass both comparisons and
  // then be cast. In range, 2.5 gives column 2, 3.5 gives column 4 and -0.4 gives column 0.
  if (!std::isfinite(number)) return -1;
  double rounded = std::nearbyint(number);  // the default rounding mode: halves to even
  if (rounded < 0 || rounded > static_cast<double>(INT32_MAX)) return -1;
  return static_cast<int32_t>(rounded);
}

// Works byte by byte, which is sound for UTF-8 because the bytes of a multi-byte character never
// equal one of the ASCII characters replaced here.
void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- FieldKey

std::optional<double> FieldKey::Number() const {
  // A text key that reads as a number counts as a number, so "2" picks the column at index 2 even
  // when some column is named "2".
  if (const auto* n = std::get_if<double>(&key_)) return *n;
  return ReadNumber(std::get<std::string>(key_));
}

// A numeric key yields the empty string; it is static so that a reference to it stays valid after
// the return.
const std::string& FieldKey::Name() const {
  static const std::string kEmpty;
  const auto* s = std::get_if<std::string>(&key_);
  return s != nullptr ? *s : kEmpty;
}

// ------------------------------------------------------------- MYSQL_FIELD

void MYSQL_FIELD::Reset() {
  result_ = nullptr;
  row_ = nullptr;
  lengths_ = nullptr;
  count_ = 0;
  column_ = -1;
  // The index holds the column names of the result being let go. BindColumn fills it only when it
  // is empty, so leaving it would resolve names against the old columns.
  nameIndex_.clear();
}

// Points the field at one column of one row. A number is used as a 0-based index; any other key is
// looked up by name, ignoring ASCII case. The pointers are borrowed from the recordset, so a field
// kept across a move still refers to the row it was bound on until the next bind.
void MYSQL_FIELD::BindColumn(const FieldKey& key, int32_t count, MYSQL_RES* result, MYSQL_ROW row,
                             unsigned long* lengths) {
  count_ = count;
  result_ = result;
  row_ = row;
  lengths_ = lengths;
  if (std::optional<double> n = key.Number()) {
    column_ = ColumnFromNumber(*n);
  } else {
    // Built on the first lookup by name and reused for every later row, so a loop over many rows
    // does not compare all names each time. It stores the index plus one: the first column is held
    // as 1, and the lookup takes the one off again.
    if (nameIndex_.empty() && result_ != nullptr) {
      for (int32_t i = 0; i < count_; ++i) {
        const ::MYSQL_FIELD* d = mysql_fetch_field_direct(result_, static_cast<unsigned int>(i));
        std::string name = d != nullptr ? ReadCString(d->name) : std::string();
        if (name.empty()) continue;
        nameIndex_.emplace(LowerAscii(name), i + 1);  // a repeated name keeps its first column
      }
    }
    auto it = nameIndex_.find(LowerAscii(key.Name()));
    column_ = it == nameIndex_.end() ? -1 : it->second - 1;
  }
  // Clearing the pointers makes the field unbound: Value then gives Empty, and the descriptor
  // methods fall back to their defaults.
  if (column_ < 0 || count_ == 0 || column_ >= count_) {
    result_ = nullptr;
    row_ = nullptr;
    lengths_ = nullptr;
  }
}

bool MYSQL_FIELD::Bound() const { return result_ != nullptr && column_ >= 0 && column_ < count_; }

const ::MYSQL_FIELD* MYSQL_FIELD::Descriptor() const {
  if (!Bound()) return nullptr;
  return mysql_fetch_field_direct(result_, static_cast<unsigned int>(column_));
}

std::string MYSQL_FIELD::Name() const {
  const ::MYSQL_FIELD* d = Descriptor();
  return d != nullptr ? ReadCString(d->name) : std::string();
}

std::string MYSQL_FIELD::Table() const {
  const ::MYSQL_FIELD* d = Descriptor();
  return d != nullptr ? ReadCString(d->table) : std::string();
}

int32_t MYSQL_FIELD::MySqlType() const {
  const ::MYSQL_FIELD* d = Descriptor();
  // An unbound field reports the string type instead of failing.
  return d != nullptr ? static_cast<int32_t>(d->type) : kMySqlTypeString;
}

int32_t MYSQL_FIELD::Length() const {
  const ::MYSQL_FIELD* d = Descriptor();
  return d != nullptr ? ClampCount(d->length) : 0;
}

// The widest value actually present in this result, which the client library works out while
// storing it; Length is the width the column is defined with.
int32_t MYSQL_FIELD::MaxLength() const {
  const ::MYSQL_FIELD* d = Descriptor();
  return d != nullptr ? ClampCount(d->max_length) : 0;
}

int32_t MYSQL_FIELD::Flags() const {
  const ::MYSQL_FIELD* d = Descriptor();
  return d != nullptr ? static_cast<int32_t>(d->flags) : 0;
}

int32_t MYSQL_FIELD::Decimals() const {
  const ::MYSQL_FIELD* d = Descriptor();
  return d != nullptr ? static_cast<int32_t>(d->decimals) : 0;
}

// Gives Empty when unbound, Null for an SQL NULL and text otherwise. A value already written by
// Update takes precedence over the buffered one, but a pending one does not show. BuildKeyClause
// depends on that: changing a key from 5 to 7 still selects the row by 5, and once it is written
// the next edit selects it by 7.
SqlValue MYSQL_FIELD::Value() const {
  if (result_ == nullptr || row_ == nullptr || column_ < 0 || column_ >= count_) return SqlValue::Empty();
  if (rs_ != nullptr && rs_->HasWrittenValues()) {
    std::string name = Name();
    if (const MYSQL_UPDATE_FIELD* written = rs_->WrittenValue(name)) {
      if (TrimSpaces(name).empty()) return SqlValue::Empty();
      if (IsNull(written->Value())) return SqlValue::Null();
      return SqlValue::Text(ValueTextForColumn(written->Value(), MySqlType()));
    }
  }
  const char* data = row_[column_];
  if (data == nullptr) return SqlValue::Null();
  // The length comes from the library and not from a terminator, since a value may contain zero
  // bytes.
  unsigned long length = lengths_ != nullptr ? lengths_[column_] : 0;
  return SqlValue::Text(std::string(data, length));
}

void MYSQL_FIELD::SetValue(const Variant& vNewValue) {
  if (rs_ == nullptr) return;
  std::string name = Name();
  // A computed column such as COUNT(*) belongs to no table, so a value assigned to it is silently
  // ignored.
  if (TrimSpaces(name).empty() || TrimSpaces(Table()).empty()) return;
  rs_->SetPendingValue(name, vNewValue);
}

// ---------------------------------------------------------------- MYSQL_RS

MYSQL_RS::MYSQL_RS() : accessor_(this) {}

MYSQL_RS::~MYSQL_RS() = default;  // frees the result; pending edits are not written

// position_ runs from 0 (before the first row) through 1 to recordCount_ (the rows) to
// recordCount_ + 1 (after the last). A closed or empty recordset is at both ends at once.
bool MYSQL_RS::IsBOF() const { return state_ != 0 || recordCount_ == 0 || position_ == 0; }

bool MYSQL_RS::IsEOF() const { return state_ != 0 || recordCount_ == 0 || position_ > recordCount_; }

// Returns the 1-based row number, or -1 when closed or empty, -3 before the first row and -2 after
// the last.
int32_t MYSQL_RS::AbsolutePosition() const {
  if (state_ != 0 || recordCount_ == 0) return -1;
  if (position_ == 0) return -3;
  if (position_ > recordCount_) return -2;
  return position_;
}

void MYSQL_RS::SetAbsolutePosition(int32_t lPosition) {
  // A position outside 1 to recordCount_ leaves the current row, and any pending edit, as they
  // were.
  if (state_ != 0 || recordCount_ == 0 || lPosition < 1 || lPosition > recordCount_) return;
  position_ = lPosition;
  FetchRow();
}

// Returns the same accessor object on each call, rebound to the column asked for. Take the value
// out before calling Fields again, because a reference obtained earlier then shows the new column;
// Find, RsToHtmlTable and BuildKeyClause rebind it too.
MYSQL_FIELD& MYSQL_RS::Fields(const FieldKey& vIndexKey) {
  if (IsBOF() || IsEOF()) {
    // The numeric key keeps BindColumn on its number branch, so it does not touch the name index
    // while there is no row.
    accessor_.BindColumn(FieldKey(-1), 0, nullptr, nullptr, nullptr);
  } else {
    accessor_.BindColumn(vIndexKey, fieldCount_, result_.get(), row_, lengths_);
  }
  return accessor_;
}

const ::MYSQL_FIELD* MYSQL_RS::ColumnDescriptor(int32_t column) const {
  if (!result_ || column < 0 || column >= fieldCount_) return nullptr;
  return mysql_fetch_field_direct(result_.get(), static_cast<unsigned int>(column));
}

// The distinct table names of the columns in column order (exact
// comparison); none unless on a row.
std::vector<std::string> MYSQL_RS::ColumnTableNames() const {
  std::vector<std::string> names;
  // Off a row there are no names, so TableCount is 0 and AddNew, Update and Delete all refuse.
  if (!OnRow()) return names;
  for (int32_t i = 0; i < fieldCount_; ++i) {
    const ::MYSQL_FIELD* d = ColumnDescriptor(i);
    std::string name(TrimSpaces(d != nullptr ? ReadCString(d->table) : std::string()));
    // Computed columns have no table and are skipped. The names compared are those used in the
    // query, so a table joined to itself under two aliases counts as two and the result cannot be
    // edited.
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

int32_t MYSQL_RS::TableCount() const { return static_cast<int32_t>(ColumnTableNames().size()); }

std::string MYSQL_RS::Table() const {
  std::string out;
  for (const std::string& name : ColumnTableNames()) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

int32_t MYSQL_RS::EditMode() const {
  // Mode 3 belongs to the row and not to the recordset: a deleted row stays in the buffer and
  // reports 3 whenever it is current. Otherwise the mode is 0 for none, 1 for a changed row and 2
  // for a new one.
  if (deletedRows_ && deletedRows_->Item(position_, true) != nullptr) return 3;
  return editMode_;
}

void MYSQL_RS::MoveFirst() {
  if (state_ != 0) return;
  position_ = 1;
  FetchRow();
}

void MYSQL_RS::MoveLast() {
  if (state_ != 0) return;
  // With no rows this sets position 0, and FetchRow then leaves row_ null.
  position_ = recordCount_;
  FetchRow();
}

void MYSQL_RS::MovePrevious() {
  if (state_ != 0 || position_ <= 0) return;
  --position_;
  FetchRow();
}

void MYSQL_RS::MoveNext() {
  // Stops one past the end: with 3 rows the position reaches 4 and stays there.
  if (state_ != 0 || position_ > recordCount_) return;
  ++position_;
  FetchRow();
}

void MYSQL_RS::CloseRecordset() {
  if (state_ != 0) return;
  // Has to come before the release, since writing an edit needs the row's key values and the
  // column descriptors of the result.
  SettleEdits();
  FreeResult();
}

// Returns every member tied to the result to its empty state and marks the recordset closed. It
// drops edits without writing them, so CloseRecordset settles them first.
void MYSQL_RS::FreeResult() {
  result_.reset();
  row_ = nullptr;
  lengths_ = nullptr;
  position_ = 0;
  recordCount_ = 0;
  fieldCount_ = 0;
  affectedRecords_ = 0;
  queryString_.clear();
  accessor_.Reset();
  rowOffsets_.clear();
  rowOffsets_.shrink_to_fit();
  cursorRow_ = 0;
  addBuffer_.reset();
  pendingUpdates_.reset();
  deletedRows_.reset();
  writtenValues_.reset();
  primaryKey_.reset();
  primaryKeyAsked_ = false;
  editRow_ = 0;
  editMode_ = 0;
  state_ = 1;
}

// Replaces the current result with that of a new statement. The statement must not be a view of
// queryString_, which closing clears before it is copied. With a null handle, a failed statement
// or one that yields no rows to store, the recordset stays closed; the error is left on the handle
// for the caller to read.
void MYSQL_RS::RunQuery(std::string_view statement, MYSQL* handle) {
  CloseRecordset();
  affectedRecords_ = 0;
  queryString_.assign(statement);
  if (handle == nullptr) return;
  if (mysql_real_query(handle, statement.data(), static_cast<unsigned long>(statement.size())) != 0) return;
  mysql_detail::MysqlResult result(mysql_store_result(handle));
  if (!result) {
    // A null result is normal for a statement such as UPDATE, which has no columns. Only then is
    // the affected count taken; a null result with columns means that storing it failed.
    if (mysql_field_count(handle) == 0) affectedRecords_ = ClampCount(mysql_affected_rows(handle));
    return;
  }
  affectedRecords_ = ClampCount(mysql_affected_rows(handle));
  recordCount_ = ClampCount(mysql_num_rows(result.get()));
  fieldCount_ = static_cast<int32_t>(mysql_num_fields(result.get()));
  result_ = std::move(result);
  state_ = 0;
  position_ = 1;
  FetchRow();
}

void MYSQL_RS::FetchRow() {
  // Runs while row_ still holds the row being left, although position_ has already changed.
  // BuildKeyClause reads the key values from row_, so fetching first would aim the UPDATE at the
  // wrong row.
  SettleEdits();
  if (position_ >= 1 && position_ <= recordCount_ && result_) {
    SeekRow(position_);
    row_ = mysql_fetch_row(result_.get());
    lengths_ = row_ != nullptr ? mysql_fetch_lengths(result_.get()) : nullptr;
    // Remembers which row was fetched last, as the library's cursor now stands on the one after
    // it; 0 means that its place is unknown.
    cursorRow_ = row_ != nullptr ? position_ : 0;
  } else {
    row_ = nullptr;
    lengths_ = nullptr;
  }
}

// Puts the library's cursor on a row. Seeking a row by number walks the
// buffer from its start, so moving forward one row uses the cursor where
// the last fetch left it, and any other jump goes through the row offsets,
// collected in one pass on the first jump.
void MYSQL_RS::SeekRow(int32_t position) {
  // After row 4 has been fetched the cursor is already on row 5, so asking for 5 needs no seek.
  // Asking for row 4 again does, and uses rowOffsets_[3].
  if (cursorRow_ != 0 && position == cursorRow_ + 1) return;
  if (position == 1) {
    mysql_data_seek(result_.get(), 0);
    return;
  }
  // Collecting the offsets runs the cursor to the end of the buffer, so the seek that follows is
  // needed even for a row next to the old one.
  if (rowOffsets_.empty()) {
    rowOffsets_.reserve(static_cast<size_t>(recordCount_));
    mysql_data_seek(result_.get(), 0);
    for (int32_t i = 0; i < recordCount_; ++i) {
      rowOffsets_.push_back(mysql_row_tell(result_.get()));
      if (mysql_fetch_row(result_.get()) == nullptr) break;
    }
  }
  if (static_cast<size_t>(position - 1) < rowOffsets_.size()) {
    mysql_row_seek(result_.get(), rowOffsets_[static_cast<size_t>(position - 1)]);
  } else {
    // Reached only when the pass ended early and recorded no offset for this row.
    mysql_data_seek(result_.get(), static_cast<my_ulonglong>(position - 1));
  }
}

// ------------------------------------------------------------------ finds

int32_t MYSQL_RS::FindFirst(const FieldKey& vField, const Variant& vValue, int32_t FindMethod) {
  return Find(Scan::kFirst, vField, vValue, FindMethod);
}
int32_t MYSQL_RS::FindLast(const FieldKey& vField, const Variant& vValue, int32_t FindMethod) {
  return Find(Scan::kLast, vField, vValue, FindMethod);
}
int32_t MYSQL_RS::FindNext(const FieldKey& vField, const Variant& vValue, int32_t FindMethod) {
  return Find(Scan::kNext, vField, vValue, FindMethod);
}
int32_t MYSQL_RS::FindPrevious(const FieldKey& vField, const Variant& vValue, int32_t FindMethod) {
  return Find(Scan::kPrevious, vField, vValue, FindMethod);
}

// Common scan behind the four finds. Returns the 1-based row of the first match in scan order, or
// -1. Only text values match, compared exactly and with case; a search value that is not text
// matches nothing. The scan moves through the rows with FetchRow, so a pending edit is settled on
// the way.
int32_t MYSQL_RS::Find(Scan scan, const FieldKey& vField, const Variant& vValue, int32_t FindMethod) {
  if (recordCount_ == 0 || state_ != 0) return -1;
  FieldKey column = vField;
  if (std::optional<double> n = vField.Number()) {
    if (!(*n >= 0 && *n < fieldCount_)) return -1;
  } else {
    std::string wanted = LowerAscii(TrimSpaces(vField.Name()));
    int32_t found_column = -1;
    for (int32_t i = 0; i < fieldCount_ && found_column < 0; ++i) {
      if (LowerAscii(TrimSpaces(Fields(i).Name())) == wanted) found_column = i;
    }
    if (found_column < 0) return -1;
    // The name is resolved once and replaced by its index, which saves a name lookup on each row.
    // Blanks around names are ignored here, unlike in BindColumn.
    column = FieldKey(found_column);
  }
  if (FindMethod == 2) SettleEdits();

  const auto* wanted = std::get_if<std::string>(&vValue);
  const int32_t start = position_;
  int32_t from = 0;
  int32_t to = 0;
  int32_t step = 1;
  // Next and previous leave out the starting row: from row 3 of 5, next visits 4 and 5, previous
  // visits 2 and 1. From the last row next begins beyond the end, so the loop does not run.
  switch (scan) {
    case Scan::kFirst: from = 1; to = recordCount_; break;
    case Scan::kLast: from = recordCount_; to = 1; step = -1; break;
    case Scan::kNext: from = start + 1; to = recordCount_; break;
    case Scan::kPrevious: from = start - 1; to = 1; step = -1; break;
  }
  int32_t found = -1;
  for (int32_t row = from; step > 0 ? row <= to : row >= to; row += step) {
    position_ = row;
    FetchRow();
    SqlValue v = Fields(column).Value();
    if (wanted != nullptr && v.IsText() && v.Text() == *wanted) {
      found = row;
      break;
    }
  }
  // Without a match the starting row is restored. Method 1 restores it after a match too,
  // reporting the row without moving there.
  if (found == -1 || FindMethod == 1) {
    position_ = start;
    FetchRow();
  }
  return found;
}

// Walks every row through FetchRow, so it settles a pending edit, and returns to the starting
// position afterwards. There is no heading row; a closed or empty recordset gives an empty string.
std::string MYSQL_RS::RsToHtmlTable() {
  if (recordCount_ == 0 || state_ != 0) return {};
  const int32_t start = position_;
  std::string rows;
  for (int32_t row = 1; row <= recordCount_; ++row) {
    position_ = row;
    FetchRow();
    rows += "<tr>";
    for (int32_t col = 0; col < fieldCount_; ++col) {
      SqlValue v = Fields(col).Value();
      rows += "<td>";
      // NULL and blank values become a non-breaking space so that the cell is not empty.
      if (v.IsNull() || TrimSpaces(v.Text()).empty()) {
        rows += "&nbsp;";
      } else {
        AppendHtmlEscaped(rows, v.Text());
      }
      rows += "</td>";
    }
    rows += "</tr>\r\n";
  }
  position_ = start;
  FetchRow();
  return "<table border=1>" + rows + "</table>\r\n";
}

// ------------------------------------------------------------------ edits

const MYSQL_UPDATE_FIELD* MYSQL_RS::WrittenValue(std::string_view column_name) const {
  if (!writtenValues_) return nullptr;
  // While an edit is being settled position_ may already name the row moved to, so editRow_ takes
  // precedence to keep the values those of the edited row.
  MYSQL_UPDATE_FIELDS* entry = writtenValues_->Item(editRow_ != 0 ? editRow_ : position_, true);
  return entry != nullptr ? entry->Item(column_name) : nullptr;
}

void MYSQL_RS::SetPendingValue(const std::string& column_name, const Variant& value) {
  // The first value set on a row opens the edit and fixes editRow_, which keeps the edit tied to
  // that row after position_ moves on. Later values join the same entry; on a deleted row, mode 3,
  // the value is dropped.
  if (EditMode() == 0) {
    editMode_ = 1;
    if (!pendingUpdates_) pendingUpdates_ = std::make_unique<MYSQL_UPDATE>();
    editRow_ = AbsolutePosition();
    pendingUpdates_->Add(editRow_);
  }
  MYSQL_UPDATE_FIELDS* target = nullptr;
  switch (EditMode()) {
    case 1:
      target = pendingUpdates_->Item(editRow_, true);
      break;
    case 2:
      target = addBuffer_->Item(addBuffer_->Count(), false);
      break;
    default:
      return;
  }
  if (target != nullptr) target->Add(column_name, value);
}

// Opens a new row and returns 0, or -1 when refused. Nothing is sent until Update or a move
// settles it. The recordset must stand on a row of a result from exactly one table, because the
// table name is taken from there.
int32_t MYSQL_RS::AddNew() {
  if (state_ != 0 || EditMode() != 0 || TableCount() != 1) return -1;
  editMode_ = 2;
  if (!addBuffer_) addBuffer_ = std::make_unique<MYSQL_UPDATE>();
  addBuffer_->Add(0);
  return 0;
}

// Writes the pending edit. Returns -1 when there was nothing it could attempt, otherwise the
// number of rows the server reports as affected; 0 also covers a statement that could not be
// built.
int32_t MYSQL_RS::Update() {
  if (!OnRow() || TableCount() != 1) return -1;
  int32_t result = 0;
  if (editMode_ == 1) {
    result = UpdatePendingRow();
    // Has to run before editRow_ is cleared below. With 0 rows affected the buffered values go on
    // showing.
    if (result > 0) MarkWritten();
  } else if (editMode_ == 2) {
    result = InsertPendingRow();
    if (result < 1 && addBuffer_ && addBuffer_->Count() > 0) addBuffer_->Remove(addBuffer_->Count(), false);
  } else {
    return -1;
  }
  editMode_ = 0;
  editRow_ = 0;
  return result;
}

// Refused with -1 while an edit is open or when the row is already deleted. The row keeps its
// place and recordCount_ does not change; it is only noted as deleted, which EditMode reports as
// 3.
int32_t MYSQL_RS::Delete() {
  if (!OnRow() || EditMode() != 0 || TableCount() != 1) return -1;
  int32_t result = DeleteCurrentRow();
  if (result > 0) {
    if (!deletedRows_) deletedRows_ = std::make_unique<MYSQL_UPDATE>();
    deletedRows_->Add(AbsolutePosition());
  }
  return result;
}

// Throws away the open edit or new row. It tests editMode_ itself and not EditMode(), so a
// completed delete is not undone.
void MYSQL_RS::CancelUpdate() {
  if (!OnRow()) return;
  if (editMode_ == 1) {
    if (pendingUpdates_ && pendingUpdates_->Item(editRow_, true) != nullptr) pendingUpdates_->Remove(editRow_, true);
  } else if (editMode_ == 2) {
    if (addBuffer_ && addBuffer_->Count() > 0) addBuffer_->Remove(addBuffer_->Count(), false);
  } else {
    return;
  }
  editMode_ = 0;
  editRow_ = 0;
}

void MYSQL_RS::Requery() {
  // A copy is needed: ExecuteInto takes only a view, and closing this recordset clears
  // queryString_. After CloseRecordset the text is empty and Requery does nothing.
  std::string statement = queryString_;
  if (statement.empty()) return;
  auto session = session_.lock();
  if (!session) return;
  session->ExecuteInto(*this, statement, nullptr);
}

// Ends an open edit before the row or result is left: written when the connection's AutoUpdate is
// on, dropped when it is off or the connection no longer exists.
void MYSQL_RS::SettleEdits() {
  if (editMode_ != 0) {
    auto session = session_.lock();
    if (session && session->autoUpdate) {
      Update();
    } else {
      CancelUpdate();
    }
  }
  editMode_ = 0;
}

// Compares the names the query gave its columns, without regard to case; when a name repeats, the
// first column is used.
int32_t MYSQL_RS::ColumnByName(std::string_view name) const {
  for (int32_t i = 0; i < fieldCount_; ++i) {
    const ::MYSQL_FIELD* d = ColumnDescriptor(i);
    if (d != nullptr && d->name != nullptr && EqualsNoCase(d->name, name)) return i;
  }
  return -1;
}

// The table the result's rows come from (that of its first column from a
// table), qualified by its database, under its own name rather than an
// alias of the query.
std::string MYSQL_RS::TargetTable() const {
  for (int32_t i = 0; i < fieldCount_; ++i) {
    const ::MYSQL_FIELD* d = ColumnDescriptor(i);
    if (d == nullptr || TrimSpaces(ReadCString(d->table)).empty()) continue;
    std::string table = ReadCString(d->org_table);
    if (table.empty()) table = ReadCString(d->table);
    std::string db = ReadCString(d->db);
    // Naming the database makes the statement reach the right table even if the connection's
    // current database is another one.
    return db.empty() ? QuoteIdentifier(table) : QuoteIdentifier(db) + "." + QuoteIdentifier(table);
  }
  return {};
}

// The primary-key columns of the target table as the server defines them,
// asked once per result; nothing when the server does not tell.
const std::optional<std::vector<std::string>>& MYSQL_RS::TablePrimaryKey() {
  if (!primaryKeyAsked_) {
    // Set before asking, so a failed query is not repeated for each edit of this result.
    primaryKeyAsked_ = true;
    auto session = session_.lock();
    std::string table = TargetTable();
    if (session && !table.empty()) {
      // A recordset of its own, because running the query through this one would release the
      // result being edited.
      MYSQL_RS keys;
      keys.BindConnection(session_);
      session->ExecuteInto(keys, "SHOW KEYS FROM " + table + " WHERE Key_name = 'PRIMARY'", nullptr);
      if (session->error->Number() == 0 && keys.State() == 0) {
        std::vector<std::string> columns;
        for (; !keys.IsEOF(); keys.MoveNext()) columns.push_back(keys.Fields("Column_name").Value().Text());
        primaryKey_ = std::move(columns);
      }
    }
  }
  return primaryKey_;
}

// A column under its own name rather than an alias of the query.
std::string MYSQL_RS::TargetColumn(std::string_view name) const {
  // For a column selected as id AS n, the name n leads to the descriptor whose org_name is id,
  // which an UPDATE or INSERT needs. A name that matches no column is quoted as it is.
  const ::MYSQL_FIELD* d = ColumnDescriptor(ColumnByName(name));
  std::string own = d != nullptr ? ReadCString(d->org_name) : std::string();
  return QuoteIdentifier(own.empty() ? name : std::string_view(own));
}

// Runs the statement in a scratch recordset so that the current result stays loaded. Returns the
// affected rows, or 0 when the connection no longer exists.
int32_t MYSQL_RS::RunEditStatement(const std::string& statement) {
  auto session = session_.lock();
  if (!session) return 0;
  MYSQL_RS scratch;
  scratch.BindConnection(session_);
  int32_t affected = 0;
  session->ExecuteInto(scratch, statement, &affected);
  return affected;
}

// Fills both lists in one pass so that the nth value belongs to the nth column. Only columns that
// were given a value appear; the server supplies the rest. The column's type decides how its value
// is written.
void MYSQL_RS::BuildInsertLists(std::string& columns, std::string& values) const {
  columns.clear();
  values.clear();
  if (!addBuffer_ || addBuffer_->Count() == 0) return;
  const MYSQL_UPDATE_FIELDS* entry = addBuffer_->Item(addBuffer_->Count(), false);
  for (const MYSQL_UPDATE_FIELD& f : *entry) {
    if (!columns.empty()) {
      columns += ',';
      values += ',';
    }
    const ::MYSQL_FIELD* d = ColumnDescriptor(ColumnByName(f.Name()));
    int32_t type = d != nullptr ? static_cast<int32_t>(d->type) : kMySqlTypeString;
    columns += TargetColumn(f.Name());
    values += FormatSqlValue(f.Value(), type);
  }
}

std::string MYSQL_RS::BuildSetClause() const {
  std::string out;
  if (!pendingUpdates_) return out;
  const MYSQL_UPDATE_FIELDS* entry = pendingUpdates_->Item(editRow_, true);
  if (entry == nullptr) return out;
  for (const MYSQL_UPDATE_FIELD& f : *entry) {
    // Values that an earlier Update has already written are left out.
    if (f.Updated()) continue;
    if (!out.empty()) out += ',';
    const ::MYSQL_FIELD* d = ColumnDescriptor(ColumnByName(f.Name()));
    int32_t type = d != nullptr ? static_cast<int32_t>(d->type) : kMySqlTypeString;
    out += TargetColumn(f.Name()) + "=" + FormatSqlValue(f.Value(), type);
  }
  return out;
}

// The condition that selects the current row by its primary key. Empty when
// the result lacks a column of the table's primary key: a part of the key
// could match other rows too.
std::string MYSQL_RS::BuildKeyClause() {
  std::vector<int32_t> key_columns;
  for (int32_t i = 0; i < fieldCount_; ++i) {
    if ((Fields(i).Flags() & PRI_KEY_FLAG) != 0) key_columns.push_back(i);
  }
  if (key_columns.empty()) return {};
  if (const auto& server_key = TablePrimaryKey()) {
    for (const std::string& name : *server_key) {
      bool present = false;
      for (int32_t i : key_columns) {
        const ::MYSQL_FIELD* d = ColumnDescriptor(i);
        std::string own = d != nullptr ? ReadCString(d->org_name) : std::string();
        present = present || EqualsNoCase(own.empty() ? Fields(i).Name() : own, name);
      }
      // With a key of order_id and line_no and only order_id in the result, the condition would
      // select every line of that order. The empty string makes the callers send nothing.
      if (!present) return {};
    }
  }
  std::string out;
  for (int32_t i : key_columns) {
    MYSQL_FIELD& f = Fields(i);
    SqlValue v = f.Value();
    if (!out.empty()) out += " AND ";
    out += TargetColumn(f.Name());
    // In SQL "= NULL" matches no row, so a NULL needs IS.
    out += v.IsNull() ? " IS " : "=";
    out += FormatSqlValue(ToVariant(v), f.MySqlType());
  }
  return out;
}

int32_t MYSQL_RS::InsertPendingRow() {
  std::string table = TargetTable();
  if (table.empty()) return 0;
  std::string columns;
  std::string values;
  BuildInsertLists(columns, values);
  // A new row that was given no values is not sent; Update then removes it from the buffer.
  if (columns.empty() || values.empty()) return 0;
  return RunEditStatement("INSERT INTO " + table + " (" + columns + ") VALUES(" + values + ")");
}

int32_t MYSQL_RS::UpdatePendingRow() {
  std::string table = TargetTable();
  if (table.empty()) return 0;
  std::string set = BuildSetClause();
  if (set.empty()) return 0;
  std::string condition = BuildKeyClause();
  // No statement goes out without a condition, since an UPDATE lacking WHERE would change the
  // whole table.
  if (condition.empty()) return 0;
  return RunEditStatement("UPDATE " + table + " SET " + set + " WHERE " + condition);
}

int32_t MYSQL_RS::DeleteCurrentRow() {
  std::string table = TargetTable();
  if (table.empty()) return 0;
  std::string condition = BuildKeyClause();
  // The same rule as for updates: without a complete key nothing is deleted and the result is 0.
  if (condition.empty()) return 0;
  return RunEditStatement("DELETE FROM " + table + " WHERE " + condition);
}

// Flags the edit row's values as written and keeps them, so that they show
// in place of the buffered ones for as long as the result lives, whatever
// happens to later edits of the row.
void MYSQL_RS::MarkWritten() {
  if (!pendingUpdates_) return;
  MYSQL_UPDATE_FIELDS* entry = pendingUpdates_->Item(editRow_, true);
  if (entry == nullptr) return;
  if (!writtenValues_) writtenValues_ = std::make_unique<MYSQL_UPDATE>();
  // Held in a store separate from pendingUpdates_, because CancelUpdate removes the row's entry
  // there.
  MYSQL_UPDATE_FIELDS& written = writtenValues_->Add(editRow_);
  for (MYSQL_UPDATE_FIELD& f : *entry) {
    // Marks the pending value so that BuildSetClause passes over it.
    f.SetUpdated(true);
    written.Add(f.Name(), f.Value()).SetUpdated(true);
  }
}

}  // namespace quillory
