#include "access2mysql/engine.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "access2mysql/row_copy.h"
#include "access2mysql/server_errors.h"
#include "dbaccess/log_file.h"
#include "dbaccess/mysql_rs.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/sql_text.h"

namespace quillory {

namespace {

using a2m::ColumnWidth;
using a2m::IndexColumn;
using a2m::IndexDefinition;

// MySQL's answers that the table creation reacts to.
constexpr int32_t kErrTableExists = 1050;
constexpr int32_t kErrDatabaseExists = 1007;
constexpr int32_t kErrKeyTooLong = 1071;
constexpr int32_t kErrRowTooLarge = 1118;
constexpr int32_t kErrTooBigFieldLength = 1074;
constexpr int32_t kErrBlobKeyWithoutLength = 1170;

std::string Utf8Upper(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }
std::string Utf8Lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// The UTF-8 sequences of a text, one per character.
std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 1;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(what, start);
    if (at == std::string::npos) break;
    out.append(s, start, at - start);
    out += with;
    start = at + what.size();
  }
  if (start == 0) return;
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

// The key length limit from "Specified key was too long; max key length is
// 1000 bytes".
std::optional<int> KeyLimitFromMessage(const std::string& text) {
  size_t at = text.find("is ");
  while (at != std::string::npos) {
    int n = 0;
    size_t i = at + 3;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i] - '0');
      ++i;
      any = true;
    }
    if (any && n > 0) return n;
    at = text.find("is ", at + 1);
  }
  return std::nullopt;
}

// The engine keyword of a table type on servers that dropped the old names.
std::string EngineName(const std::string& type, const a2m::ServerInfo& server) {
  if (server.version < 50100) return type;
  const std::string up = Utf8Upper(type);
  if (up == "HEAP") return "MEMORY";
  if (up == "ISAM") return "MyISAM";
  if (up == "BDB") return "InnoDB";
  return type;
}

// A character set or collation name of utf8mb4 ("utf8mb4", "utf8mb4_bin").
bool IsUtf8mb4(std::string_view name) {
  return name.substr(0, 7) == "utf8mb4" && (name.size() == 7 || name[7] == '_');
}

bool SameTypeName(std::string_view a, std::string_view b) {
  return Utf8Upper(std::string(a)) == Utf8Upper(std::string(b));
}

// The message that says that a table to be replaced is still the old one.
std::string KeptOldContents(const std::string& target, const std::string& why) {
  return "The MySQL table '" + target + "' keeps its old contents: " + why + ".";
}

// A table type as the statement names it: a plain word stands as it is,
// anything else (a task file may hold any text) is one quoted name.
void AppendEngineName(std::string& out, const std::string& type) {
  const bool word = !type.empty() && std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (word) {
    out += type;
  } else {
    AppendQuotedIdentifier(out, type);
  }
}

// The columns of one statement that the server's row limit may narrow: a
// refused attempt brings every column back as it was, but for its type, and
// then the widest VARCHAR gives way to TEXT.
class RowRetry {
 public:
  explicit RowRetry(std::vector<field*> fields) : fields_(std::move(fields)) {
    for (field* f : fields_) saved_.push_back(*f);
  }
  void Restore() {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const std::string type = fields_[i]->DataType();
      *fields_[i] = saved_[i];
      fields_[i]->SetDataType(type);
    }
  }
  // False when no VARCHAR is left.
  bool DemoteWidest() {
    std::vector<std::string> now;
    for (field* f : fields_) now.push_back(f->DataType());
    const auto at = a2m::DemoteWidestVarchar(now);
    if (at) fields_[*at]->SetDataType(now[*at]);
    return at.has_value();
  }

 private:
  std::vector<field*> fields_;
  std::vector<field> saved_;
};

}  // namespace

// ---- properties and small methods

Access2MySQL::Access2MySQL() {
  source_.Note = [this](const std::string& text) { RaiseNote(text); };
}
Access2MySQL::~Access2MySQL() = default;

const std::shared_ptr<Tables>& Access2MySQL::Tables() {
  if (!tables_) tables_ = std::make_shared<quillory::Tables>();
  return tables_;
}

std::string Access2MySQL::ModifyStringSpaces(const std::string& name) const {
  std::string out = name;
  for (const auto& c : Characters(garbage_symbols_)) ReplaceAll(out, c, symbol_replace_string_);
  return out;
}

std::string Access2MySQL::Cleaned(const std::string& name) const {
  return replace_symbols_ ? ModifyStringSpaces(name) : name;
}

void Access2MySQL::CheckNameCase(Table& table) {
  for (const auto& f : *table.Fields()) {
    const std::string& n = f->TargetName();
    switch (column_name_casing_) {
      case 0:
        f->SetTargetName(Utf8Upper(n));
        break;
      case 1:
        f->SetTargetName(Utf8Lower(n));
        break;
      case 2: {
        QString q = QString::fromStdString(n);
        if (!q.isEmpty()) q = q.left(1).toUpper() + q.mid(1).toLower();
        f->SetTargetName(q.toStdString());
        break;
      }
      default:
        break;
    }
  }
}

// ---- the source database

bool Access2MySQL::ReadTables() {
  bool result = true;
  source_.ReadTables(*Tables());
  if (Tables()->Count() == 0) {
    last_error_ = "The Database is empty ";
    result = false;
  }
  return result;
}

bool Access2MySQL::LoadTablesData(const std::vector<std::string>& TableNames, bool TablesSelected,
                                  bool FieldsSelected) {
  total_records_ = source_.LoadTablesData(*Tables(), TableNames, TablesSelected, FieldsSelected, [this] { DoYield(); });
  return false;
}

bool Access2MySQL::LogInfo(const std::string& text, bool append) {
  if (log_file_path_.empty()) return true;
  std::string line;
  line.reserve(text.size() + 4);
  line += '"';
  line += text;
  line += "\"\r\n";
  if (const int err = WriteOwnerOnlyLog(log_file_path_, line, append); err != 0) {
    log_error_ = std::strerror(err);
    return false;
  }
  return true;
}

// ---- table-type check

namespace {

bool IsTextOrBlobSource(const field& f) {
  const std::string& t = f.DataType();
  if (t == "VARCHAR") {
    const std::string& s = f.Size();
    const bool number = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number && std::stol(s.substr(0, 9)) == 0;
  }
  return t == "BIGBINARY" || t == "VARBINARY" || t == "LONGBINARY";
}

}  // namespace

std::string Access2MySQL::CheckTableType() {
  if (table_type_ != "HEAP") return "OK";
  for (const auto& t : *Tables()) {
    if (!t->Selected()) continue;
    for (const auto& f : *t->Fields()) {
      if (IsTextOrBlobSource(*f)) {
        return "One or more of your selected tables contains Text/Blob column(s) which are not supported in HEAP "
               "tables.";
      }
      if (f->AutoIncrement()) {
        return "One or more of your selected tables contains 'AutoNumber' column(s) which are not supported in "
               "HEAP tables.";
      }
    }
  }
  return "OK";
}

void Access2MySQL::ExcludeConflictedTables() {
  if (table_type_ != "HEAP") return;
  for (const auto& t : *Tables()) {
    if (!t->Selected()) continue;
    for (const auto& f : *t->Fields()) {
      if (IsTextOrBlobSource(*f) || f->AutoIncrement()) {
        t->SetSelected(false);
        break;
      }
    }
  }
}

// ---- target statements

a2m::ServerInfo Access2MySQL::Server() const {
  return mysql_con_ ? a2m::ParseServerVersion(mysql_con_->ServerVersion()) : a2m::ServerInfo{};
}

void Access2MySQL::Execute(const std::string& sql) {
  if (!mysql_con_ || !mysql_con_->MysqlCnn) throw std::runtime_error("Object variable not set: no MySQL connection");
  mysql_con_->MysqlCnn->Execute(sql);
}

int32_t Access2MySQL::ErrorNumber() const { return a2m::ErrorNumber(mysql_con_); }
std::string Access2MySQL::ErrorText() const { return a2m::ErrorText(mysql_con_); }
void Access2MySQL::ClearError() { a2m::ClearError(mysql_con_); }

std::string Access2MySQL::CheckTargetDatabase(const std::string& name) const {
  if (overwrite_access_db_ && a2m::IsServerDatabase(name)) {
    return "\"" + name + "\" is a database of the MySQL server itself; Quillory will not drop it. " +
           "Choose another database to overwrite.";
  }
  if (overwrite_tables_ && a2m::IsReadOnlyServerDatabase(name)) {
    return "\"" + name + "\" is a database of the MySQL server itself and cannot hold tables. " +
           "Choose another database.";
  }
  return {};
}

bool Access2MySQL::DropDatabase(const std::string& name) {
  ClearError();
  if (a2m::IsServerDatabase(name)) {
    last_error_ = "\"" + name + "\" is a database of the MySQL server itself; Quillory will not drop it.";
    return false;
  }
  Execute("Drop database " + QuoteIdentifier(name));
  return ErrorNumber() == 0;
}

bool Access2MySQL::CreateDatabase() {
  ClearError();
  const std::string db = mysql_con_ ? mysql_con_->DbName() : std::string();
  std::string sql = "CREATE DATABASE " + QuoteIdentifier(db);
  if (Server().HasUtf8mb4()) sql += " CHARACTER SET utf8mb4";
  Execute(sql);
  if (ErrorNumber() == kErrDatabaseExists) {
    last_error_ = "Database \"" + db + "\" already exists";
    return false;
  }
  if (ErrorNumber() != 0) {
    last_error_ = ErrorText();
    return false;
  }
  Execute("USE " + QuoteIdentifier(db));
  if (ErrorNumber() != 0) {
    last_error_ = ErrorText();
    return false;
  }
  return true;
}

bool Access2MySQL::UseDatabase() {
  ClearError();
  Execute("USE " + QuoteIdentifier(mysql_con_ ? mysql_con_->DbName() : std::string()));
  if (ErrorNumber() != 0) {
    last_error_ = ErrorText();
    return false;
  }
  return true;
}

bool Access2MySQL::CheckTargetStructure(Table& table) {
  bool result = true;
  target_column_types_.clear();
  try {
    ClearError();
    if (!mysql_con_ || !mysql_con_->MysqlCnn) return false;
    std::shared_ptr<MYSQL_RS> rs = mysql_con_->MysqlCnn->Execute("Show fields from " + QuoteIdentifier(table.TargetName()));
    if (ErrorNumber() != 0 || !rs) return false;
    for (const auto& f : *table.Fields()) {
      if (rs->FindFirst(FieldKey("Field"), Variant(Cleaned(f->TargetName())), 1) < 0) {
        f->SetNotInTargetTable(true);
        result = false;
      }
    }
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) target_column_types_.push_back(rs->Fields(1).Value().Text());
  } catch (const std::exception&) {
    return false;
  }
  return result;
}

bool Access2MySQL::ModifyTargetTableStructure(Table& table) {
  bool result = true;
  const a2m::ServerInfo server = Server();
  std::vector<field*> added;
  std::vector<std::string> types;
  for (const auto& f : *table.Fields()) {
    if (!f->NotInTargetTable()) continue;
    f->SetDataType(a2m::MapSyncType(*f, table.DateTimeType()));
    added.push_back(f.get());
    types.push_back(f->DataType());
  }
  // The added columns must fit beside those the table has.
  for (size_t at : a2m::FitRow(types, target_column_types_, server.BytesPerChar(), TargetRowLimits())) {
    added[at]->SetDataType(types[at]);
  }
  // Added text columns hold utf8mb4 whatever the table's own default is.
  const bool utf8mb4_table = server.HasUtf8mb4() && IsUtf8mb4(ReadTargetTable(table.TargetName()).collation);
  RowRetry retry(added);
  for (int attempt = 0; attempt < 256; ++attempt) {
    std::string sql = "Alter table " + QuoteIdentifier(table.TargetName()) + " add column( ";
    for (field* f : added) {
      a2m::ColumnDefinition def = a2m::BuildColumnOptions(*f, server);
      AppendQuotedIdentifier(sql, Cleaned(f->TargetName()));
      sql += " ";
      sql += def.type;
      if (server.HasUtf8mb4() && !utf8mb4_table && a2m::IsCharacterType(def.type)) sql += " CHARACTER SET utf8mb4";
      sql += " ";
      sql += def.options;
      sql += ",";
    }
    sql.back() = ')';
    try {
      ClearError();
      Execute(sql);
    } catch (const std::exception& e) {
      RaiseError(e.what());
      return false;
    }
    if (ErrorNumber() != kErrRowTooLarge && ErrorNumber() != kErrTooBigFieldLength) break;
    // The server counts otherwise than we did: one more column gives way.
    retry.Restore();
    if (!retry.DemoteWidest()) break;
  }
  if (ErrorNumber() != 0) {
    result = false;
    RaiseError(ErrorText());
  }
  return result;
}

// ---- table creation

std::vector<IndexDefinition> Access2MySQL::BuildIndexesString(Table& table) {
  std::vector<IndexDefinition> out;
  // The converted indexes by their source names, for the auto-number check.
  std::string source_text;
  if (table.ConvertIndexes()) {
    auto indexes = source_.Indexes(table.TableName());
    if (indexes) {
      for (const auto& ix : *indexes) {
        if (ix.primary_key) continue;
        IndexDefinition def;
        def.name = Cleaned(ix.name);
        def.unique = ix.unique;
        bool usable = true;
        for (const auto& c : ix.columns) {
          try {
            const auto& f = table.Fields()->Item(c.name);
            usable = usable && f->Selected();
            def.columns.push_back(IndexColumn{Cleaned(f->TargetName()), c.memo});
          } catch (const CollectionError&) {
            usable = false;
          }
        }
        if (!usable) continue;
        source_text += def.name;
        for (const auto& c : ix.columns) {
          source_text += '`';
          source_text += Cleaned(c.name);
          source_text += '`';
        }
        out.push_back(std::move(def));
      }
    }
  }
  // The auto-number column needs a key of its own when no index and not the
  // primary key holds it.
  const std::string& auto_field = table.AutoIncrementField();
  if (!auto_field.empty()) {
    try {
      auto f = table.Fields()->Item(auto_field);
      if (source_text.find(auto_field) == std::string::npos && !f->PrimaryKey() && f->Selected()) {
        out.push_back(IndexDefinition{"", false, {IndexColumn{Cleaned(f->TargetName()), false}}});
      }
    } catch (const CollectionError&) {
    }
  }
  return out;
}

std::string Access2MySQL::CreateStatement(Table& table, const std::string& name,
                                          const std::vector<IndexColumn>* primary_key,
                                          const std::vector<IndexDefinition>& indexes, int max_key_bytes) {
  const a2m::ServerInfo server = Server();
  std::map<std::string, ColumnWidth> widths;
  std::string sql = "CREATE TABLE ";
  AppendQuotedIdentifier(sql, name);
  sql += " ( ";
  bool first = true;
  for (const auto& f : *table.Fields()) {
    if (!f->Selected()) continue;
    if (!first) sql += " , ";
    first = false;
    AppendQuotedIdentifier(sql, Cleaned(f->TargetName()));
    a2m::ColumnDefinition def = a2m::BuildColumnOptions(*f, server);
    sql += " ";
    sql += def.type;
    sql += def.options;
    widths[FoldKey(Cleaned(f->TargetName()))] = a2m::WidthOfType(f->DataType());
  }
  if (primary_key) {
    sql += ", PRIMARY KEY (";
    sql += a2m::RenderKeyColumns(*primary_key, widths, server.BytesPerChar(), max_key_bytes);
    sql += ")";
  }
  table.SetIndexesString(a2m::RenderIndexes(indexes, widths, server.BytesPerChar(), max_key_bytes));
  sql += table.IndexesString();
  sql += server.Modern() ? " ) ENGINE=" : " ) Type=";
  AppendEngineName(sql, server.Modern() ? EngineName(table_type_, server) : table_type_);
  // Text is kept in utf8mb4 (with the collation the server gives it) also in
  // a database whose own default is another character set.
  if (server.HasUtf8mb4() && !IsUtf8mb4(limits_.database_charset)) sql += " DEFAULT CHARSET=utf8mb4";
  sql += ";";
  return sql;
}

std::string Access2MySQL::CheckTargetNames() {
  std::map<std::string, std::string> seen;  // folded target name -> source table
  for (const auto& t : *Tables()) {
    if (!t->Selected()) continue;
    const std::string target = Cleaned(t->TargetName());
    auto [it, added] = seen.emplace(FoldKey(target), t->TableName());
    if (!added) {
      return "The tables '" + it->second + "' and '" + t->TableName() + "' would both become the MySQL table '" +
             target + "'; give each table a name of its own. Nothing was converted.";
    }
  }
  return std::string();
}

void Access2MySQL::ReadTargetLimits() {
  limits_ = TargetLimits{};
  if (!mysql_con_ || !mysql_con_->MysqlCnn) return;
  MYSQL_CONNECTION& cnn = *mysql_con_->MysqlCnn;
  auto rs = cnn.Execute("SELECT @@max_allowed_packet");
  if (cnn.Error().Number() == 0 && rs && !rs->IsEOF()) {
    limits_.max_packet = std::atoll(rs->Fields(0).Value().Text().c_str());
  }
  // Servers without InnoDB, or too old to tell, answer with an error.
  rs = cnn.Execute("SELECT @@innodb_page_size");
  if (cnn.Error().Number() == 0 && rs && !rs->IsEOF()) {
    limits_.innodb_page_size = std::atoll(rs->Fields(0).Value().Text().c_str());
  }
  rs = cnn.Execute("SELECT @@innodb_default_row_format");
  if (cnn.Error().Number() == 0 && rs && !rs->IsEOF()) limits_.row_format = rs->Fields(0).Value().Text();
  rs = cnn.Execute("SELECT @@character_set_database");
  if (cnn.Error().Number() == 0 && rs && !rs->IsEOF()) limits_.database_charset = rs->Fields(0).Value().Text();
  rs = cnn.Execute("SELECT @@lower_case_table_names");
  if (cnn.Error().Number() == 0 && rs && !rs->IsEOF()) {
    limits_.names_folded = rs->Fields(0).Value().Text() != "0";
  }
  rs = cnn.Execute("SELECT @@innodb_rollback_on_timeout");
  if (cnn.Error().Number() == 0 && rs && !rs->IsEOF()) {
    const std::string on = Utf8Upper(rs->Fields(0).Value().Text());
    limits_.rollback_on_timeout = on == "1" || on == "ON";
  }
  ClearError();
}

a2m::RowLimits Access2MySQL::TargetRowLimits() const {
  return a2m::RowLimitsFor(table_type_, limits_.innodb_page_size, limits_.row_format);
}

bool Access2MySQL::ConnectionLost() const {
  const int32_t n = ErrorNumber();
  return n == a2m::kErrServerGone || n == a2m::kErrServerLost;
}

bool Access2MySQL::Convert() {
  converted_records_ = 0;
  conversion_start_time_ = Clock::now();
  ClearError();
  if (ConversionStarted) ConversionStarted();
  // Two tables under one name: the second would drop or fill the first.
  if (const std::string clash = CheckTargetNames(); !clash.empty()) {
    RaiseError(clash);
    if (ConversionFinished) ConversionFinished();
    return true;
  }
  if (const std::string refused = CheckTargetDatabase(mysql_con_ ? mysql_con_->DbName() : std::string());
      !refused.empty()) {
    RaiseError(refused);
    if (ConversionFinished) ConversionFinished();
    return true;
  }
  ReadTargetLimits();
  for (const auto& t : *Tables()) t->SetTableType("");
  const a2m::ServerInfo server = Server();
  const int32_t count = Tables()->Count();
  for (int32_t i = 1; i <= count; ++i) {
    if (stop_requested_) break;
    auto table_ptr = Tables()->Item(i);
    if (!table_ptr || !table_ptr->Selected()) continue;
    Table& table = *table_ptr;
    if (ConvertingTable) ConvertingTable(table.TableName());
    try {
      CheckNameCase(table);
      std::vector<IndexDefinition> indexes = BuildIndexesString(table);

      // Primary key: the key columns in their loaded order; none at all
      // when the table has no key or a key column is not converted.
      std::vector<IndexColumn> key;
      bool key_usable = true;
      for (const auto& f : *table.Fields()) {
        if (!f->PrimaryKey()) continue;
        if (!f->Selected()) {
          key_usable = false;
          break;
        }
        key.push_back(IndexColumn{Cleaned(f->TargetName()), false});
      }
      key_usable = key_usable && !key.empty();

      if (replace_symbols_) table.SetTargetName(ModifyStringSpaces(table.TargetName()));
      try {
        table.SortFieldsOrdinally();
      } catch (const std::exception& e) {
        RaiseError(ErrorNumber() == 0 ? e.what() : ErrorText());
      }

      // Types; then, before anything is sent, the widest text columns become
      // TEXT while a row would pass the server's or the table type's row
      // size limit, so that one statement suffices.
      std::vector<field*> selected;
      std::vector<std::string> types;
      for (const auto& f : *table.Fields()) {
        if (!f->Selected()) continue;
        f->SetDataType(a2m::MapCreateType(*f, table.DateTimeType()));
        selected.push_back(f.get());
        types.push_back(f->DataType());
      }
      a2m::RowLimits limits = TargetRowLimits();
      const bool dynamic_rows = a2m::NeedsDynamicRows(types, server.BytesPerChar(), limits);
      for (size_t at : a2m::FitRow(types, {}, server.BytesPerChar(), limits)) selected[at]->SetDataType(types[at]);

      // Build and send; the server's limits on rows and keys may still ask
      // for a second form of the same definition, and a connection the
      // server dropped is opened again once.
      int max_key = a2m::MaxKeyBytes(table_type_, server);
      RowRetry retry(selected);
      bool reconnected = false;
      // A connection closed by a failed attempt to open it again (while an
      // earlier table's rows were copied) is tried once more for this table.
      auto ensure_open = [&]() {
        if (!mysql_con_ || !mysql_con_->MysqlCnn || mysql_con_->MysqlCnn->State() == 0) return true;
        if (!reconnected) {
          reconnected = true;
          return mysql_con_->Reconnect();  // the error of the attempt stays
        }
        mysql_con_->MySQLerr->SetError(a2m::kErrServerGone, "Not connected to the server");
        return false;
      };
      std::string sql;
      auto create = [&](const std::string& name) {
        for (int attempt = 0; attempt < 256; ++attempt) {
          if (!ensure_open()) break;
          sql = CreateStatement(table, name, key_usable ? &key : nullptr, indexes, max_key);
          if (dynamic_rows) sql.insert(sql.size() - 1, " ROW_FORMAT=DYNAMIC");
          ClearError();
          Execute(sql);
          const int32_t err = ErrorNumber();
          if (err == kErrRowTooLarge || err == kErrTooBigFieldLength) {
            retry.Restore();
            if (!retry.DemoteWidest()) break;
            continue;
          }
          if (err == kErrKeyTooLong || err == kErrBlobKeyWithoutLength) {
            auto limit = KeyLimitFromMessage(ErrorText());
            const int next = limit && *limit < max_key ? *limit : max_key * 3 / 4;
            if (next < 16) break;
            retry.Restore();
            max_key = next;
            continue;
          }
          if (ConnectionLost() && !reconnected) {
            reconnected = true;
            if (mysql_con_->Reconnect()) continue;  // else the error of the attempt stays
          }
          break;
        }
      };
      const std::string target = table.TargetName();
      create(target);

      // The rows go into `filled`: the target itself, or, when an existing
      // table is to be replaced, a new table under another name that takes
      // the old one's place only once it is complete. Until then the old
      // table and its rows stay as they were.
      std::string filled = target;
      bool created = ErrorNumber() == 0;
      bool replacing = false;
      if (ErrorNumber() == kErrTableExists) {
        ClearError();
        if (overwrite_tables_) {
          replacing = true;
          // A name the server cannot make a file of (a long name of letters
          // that file names spell in several bytes each) is tried once more
          // cut short.
          size_t max_chars = 64;
          for (int attempt = 0; attempt < 100; ++attempt) {
            filled = a2m::InterimTableName(target, "new", attempt, max_chars);
            create(filled);
            if (ErrorNumber() == kErrTableExists) continue;
            if (ErrorNumber() == 0 || ConnectionLost() || max_chars == a2m::kShortInterimChars) break;
            max_chars = a2m::kShortInterimChars;
          }
          created = ErrorNumber() == 0;
        } else if (!CheckTargetStructure(table)) {
          ModifyTargetTableStructure(table);
        }
      }

      if (ErrorNumber() != 0) {
        RaiseError("The following error occurred while creating table '" + table.TableName() + "' :" + ErrorText());
        if (replacing) RaiseError(KeptOldContents(target, "its replacement could not be created"));
        ++processed_tables_;
      } else {
        if (created) NoteTableType(table, filled);
        // A table whose rows did not all arrive has said so through
        // ConversionError; it exists (and a saved task repeats it), but it
        // does not count as converted.
        const int32_t records_before = converted_records_;
        bool complete = definition_only_ || ConvertTableData(static_cast<int16_t>(i), filled, created);
        if (replacing) {
          Replaced replaced = Replaced::kOldKept;
          if (complete) {
            replaced = PutReplacementInPlace(target, filled);
          } else {
            DiscardReplacement(target, filled, "its replacement was not complete");
          }
          if (replaced != Replaced::kDone) {
            // The rows counted went with the replacement.
            converted_records_ = records_before;
            complete = false;
          }
          if (replaced == Replaced::kStop) return true;
        }
        if (!complete && stop_requested_) {
          // Cut short by a stop: neither converted nor repeated by a task.
          ++processed_tables_;
          break;
        }
        table.SetConverted(true);
        ++processed_tables_;
        if (complete) {
          ++converted_tables_;
          if (TableConverted) TableConverted(table.TableName());
        }
      }
    } catch (const std::exception& e) {
      RaiseError(ErrorNumber() == 0 ? e.what() : ErrorText());
    }
  }
  if (convert_relations_) CreateRelationships();
  if (ConversionFinished) ConversionFinished();
  return true;
}

a2m::TargetTable Access2MySQL::ReadTargetTable(const std::string& name) {
  return a2m::ReadTargetTable(mysql_con_, name, limits_.names_folded);
}

bool Access2MySQL::ConvertTableData(int16_t TableIndex, const std::string& target, bool new_table) {
  auto table = Tables()->Item(TableIndex);
  if (!table) return true;
  std::vector<a2m::CopiedColumn> columns;
  for (const auto& f : *table->Fields()) {
    if (f->Selected()) columns.push_back({f->FieldName(), Cleaned(f->TargetName()), f->DataType()});
  }
  a2m::RowCopy copy(
      {
          .connection = *mysql_con_,
          .server = Server(),
          .limits = limits_,
          .null_to_empty = convert_null_to_empty_,
          .null_to_zero = convert_null_to_zero_,
          .rows_per_statement = rows_per_statement_,
          .source = source_,
          .source_table = table->TableName(),
          .columns = std::move(columns),
          .target = target,
          .new_table = new_table,
      },
      {
          .row_converted =
              [this] {
                ++converted_records_;
                if (RecordConverted) RecordConverted();
              },
          .error = [this](const std::string& text) { RaiseError(text); },
          .yield = [this] { DoYield(); },
          .stop_requested = [this] { return stop_requested_; },
      });
  return copy.Run();
}

void Access2MySQL::RaiseNote(const std::string& text) {
  if (Note) {
    Note(text);
  } else {
    LogInfo(text, true);
  }
}

void Access2MySQL::NoteTableType(Table& table, const std::string& name) {
  const a2m::ServerInfo server = Server();
  std::string used = ReadTargetTable(name).engine;
  if (used.empty()) used = server.Modern() ? EngineName(table_type_, server) : table_type_;
  table.SetTableType(used);
  if (table_type_.empty() || SameTypeName(used, table_type_)) return;
  std::string text = "The table '" + table.TargetName() + "' was created with the table type " + used;
  if (SameTypeName(table_type_, "HEAP") && SameTypeName(used, "MEMORY")) {
    text += ", the name this server gives HEAP tables.";
  } else {
    text += ": this server does not offer the table type " + table_type_ + ".";
  }
  RaiseNote(text);
}

std::string Access2MySQL::TableTypeSummary() const {
  std::vector<std::string> used;
  if (tables_) {
    for (const auto& t : *tables_) {
      if (!t->Selected() || t->TableType().empty()) continue;
      const auto same = [&](const std::string& u) { return SameTypeName(u, t->TableType()); };
      if (std::none_of(used.begin(), used.end(), same)) used.push_back(t->TableType());
    }
  }
  if (used.empty() || (used.size() == 1 && SameTypeName(used[0], table_type_))) return table_type_;
  std::string out;
  for (const auto& u : used) out += (out.empty() ? "" : ", ") + u;
  return out + " (chosen: " + table_type_ + ")";
}

bool Access2MySQL::EnsureConnection() {
  if (!mysql_con_ || !mysql_con_->MysqlCnn) return false;
  return mysql_con_->MysqlCnn->State() == 0 || mysql_con_->Reconnect();
}

void Access2MySQL::DiscardReplacement(const std::string& target, const std::string& replacement,
                                      const std::string& why) {
  // The connection may be what failed the copy.
  ClearError();
  if (EnsureConnection()) {
    Execute("DROP TABLE " + QuoteIdentifier(replacement));
    if (ConnectionLost() && mysql_con_->Reconnect()) Execute("DROP TABLE " + QuoteIdentifier(replacement));
  } else if (ErrorNumber() == 0) {
    mysql_con_->MySQLerr->SetError(a2m::kErrServerGone, "Not connected to the server");
  }
  std::string text = KeptOldContents(target, why);
  if (ErrorNumber() != 0) {
    text.pop_back();
    text += "; its incomplete replacement '" + replacement + "' could not be dropped (" + ErrorText() +
            ") and is still in the database.";
  }
  ClearError();
  RaiseError(text);
}

Access2MySQL::Replaced Access2MySQL::PutReplacementInPlace(const std::string& target, const std::string& replacement) {
  // Both names change in one statement, so the table is never missing. A
  // name the server cannot make a file of is tried once more cut short.
  std::string old;
  size_t max_chars = 64;
  for (int attempt = 0; attempt < 100; ++attempt) {
    old = a2m::InterimTableName(target, "old", attempt, max_chars);
    ClearError();
    Execute("RENAME TABLE " + QuoteIdentifier(target) + " TO " + QuoteIdentifier(old) + ", " +
            QuoteIdentifier(replacement) + " TO " + QuoteIdentifier(target));
    if (ErrorNumber() == kErrTableExists) continue;
    if (ErrorNumber() == 0 || ConnectionLost() || max_chars == a2m::kShortInterimChars) break;
    max_chars = a2m::kShortInterimChars;
  }
  if (ErrorNumber() != 0) {
    DiscardReplacement(target, replacement, "its replacement could not take its place (" + ErrorText() + ")");
    return Replaced::kOldKept;
  }
  ClearError();
  Execute("DROP TABLE " + QuoteIdentifier(old));
  if (ErrorNumber() == 0) return Replaced::kDone;
  // The old table cannot go (other tables' foreign keys may refer to it):
  // it takes its place again, and the run ends as it does when a table to
  // be replaced cannot be dropped.
  const std::string reason = ErrorText();
  ClearError();
  Execute("RENAME TABLE " + QuoteIdentifier(target) + " TO " + QuoteIdentifier(replacement) + ", " +
          QuoteIdentifier(old) + " TO " + QuoteIdentifier(target));
  if (ErrorNumber() == 0) {
    DiscardReplacement(target, replacement, "the old table could not be dropped (" + reason + ")");
  } else {
    RaiseError("The old MySQL table '" + target + "' could not be dropped (" + reason +
               "), nor put back in its place (" + ErrorText() + "): it is now named '" + old +
               "', and its replacement '" + target + "'.");
  }
  ClearError();
  return Replaced::kStop;
}

}  // namespace quillory
