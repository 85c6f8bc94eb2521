#include "mysql2access/module1.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_rs.h"
#include "dbaccess/sql_text.h"
#include "jet/format/property_list.h"

namespace quillory {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsFolded(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// UTF-16 code units of a UTF-8 text (a character outside the BMP takes two).
size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// The parts of a MySQL column type text: "decimal(10,2) unsigned zerofill"
// gives base "decimal", args "10,2", rest " unsigned zerofill".
struct TypeParts {
  std::string base;
  std::string args;
  std::string rest;
  bool has_args = false;
};

TypeParts SplitType(std::string_view text) {
  TypeParts p;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t start = i;
  while (i < text.size() && text[i] != '(' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  p.base = Lower(text.substr(start, i - start));
  // "double precision", "long varchar": the second word belongs to the base.
  size_t j = i;
  while (j < text.size() && text[j] == ' ') ++j;
  if (p.base == "double" && Lower(text.substr(j, 9)) == "precision") {
    i = j + 9;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '(') {
    // The argument list ends at the ")" outside quotes (enum values may
    // hold parentheses and quotes doubled).
    size_t k = i + 1;
    bool quoted = false;
    for (; k < text.size(); ++k) {
      char c = text[k];
      if (quoted) {
        if (c == '\\' && k + 1 < text.size()) {
          ++k;
        } else if (c == '\'') {
          if (k + 1 < text.size() && text[k + 1] == '\'') {
            ++k;
          } else {
            quoted = false;
          }
        }
      } else if (c == '\'') {
        quoted = true;
      } else if (c == ')') {
        break;
      }
    }
    p.args = std::string(text.substr(i + 1, k - i - 1));
    p.has_args = true;
    i = k < text.size() ? k + 1 : k;
  }
  p.rest = Lower(text.substr(std::min(i, text.size())));
  return p;
}

// The quoted values of an enum or set list, unescaped.
std::vector<std::string> ListValues(std::string_view args) {
  std::vector<std::string> values;
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && args[i] != '\'') ++i;
    if (i >= args.size()) break;
    ++i;
    std::string v;
    for (; i < args.size(); ++i) {
      char c = args[i];
      if (c == '\\' && i + 1 < args.size()) {
        v += args[++i];
      } else if (c == '\'') {
        if (i + 1 < args.size() && args[i + 1] == '\'') {
          v += '\'';
          ++i;
        } else {
          break;
        }
      } else {
        v += c;
      }
    }
    ++i;
    values.push_back(std::move(v));
  }
  return values;
}

int64_t NumberAt(std::string_view s, size_t index) {
  // The index-th comma-separated number of s; -1 when missing.
  size_t start = 0;
  for (size_t n = 0; n < index; ++n) {
    start = s.find(',', start);
    if (start == std::string_view::npos) return -1;
    ++start;
  }
  while (start < s.size() && s[start] == ' ') ++start;
  int64_t v = -1;
  auto r = std::from_chars(s.data() + start, s.data() + s.size(), v);
  if (r.ec != std::errc()) return -1;
  return v;
}

std::string Sized(std::string type, int64_t n, std::string* suffix) {
  if (suffix != nullptr) *suffix = "(" + std::to_string(n) + ")";
  return type;
}

std::string Unsized(std::string type, std::string* suffix) {
  if (suffix != nullptr) suffix->clear();
  return type;
}

std::string TextOrMemo(int64_t chars, std::string* suffix) {
  if (chars > 255) return Unsized("memo", suffix);
  return Sized("varchar", std::max<int64_t>(chars, 1), suffix);
}

constexpr int kMaxKeyColumns = 10;  // columns of one Jet index
constexpr size_t kMaxIndexes = 32;  // indexes of one Jet table, the primary key included

std::string Value(MYSQL_RS& rs, int column) { return rs.Fields(column).Value().Text(); }

}  // namespace

std::string FieldEntry::ColumnName() const {
  if (Name.size() >= 2 && Name.front() == '[' && Name.back() == ']') return Name.substr(1, Name.size() - 2);
  return Name;
}

std::string JetName(std::string_view mysqlName) {
  std::string out;
  size_t i = 0;
  while (i < mysqlName.size() && mysqlName[i] == ' ') ++i;
  for (; i < mysqlName.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(mysqlName[i]);
    if (c < 0x20 || c == 0x7F || c == '.' || c == '!' || c == '`' || c == '[' || c == ']') {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  // At most 64 characters (UTF-16 units), cut at a character boundary.
  if (Utf16Units(out) > 64) {
    std::string cut;
    size_t units = 0;
    for (size_t k = 0; k < out.size();) {
      unsigned char c = static_cast<unsigned char>(out[k]);
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      size_t u = len == 4 ? 2 : 1;
      if (units + u > 64) break;
      cut.append(out, k, len);
      units += u;
      k += len;
    }
    out = cut;
  }
  if (out.empty()) out = "_";
  return out;
}

std::string Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

void JetNameSet::Add(const std::string& name) { folded_.insert(jet::FoldCase(name)); }

std::string JetNameSet::Unique(const std::string& name) {
  std::string folded = jet::FoldCase(name);
  if (folded_.insert(folded).second) return name;
  // Suffixes below the counter were taken when last tried, and names are
  // never given back, so the search goes on where it stopped. Names that
  // Jet takes for one give candidates Jet takes for one: one counter serves
  // them all.
  int& next = next_.try_emplace(std::move(folded), 2).first->second;
  for (;; ++next) {
    // The suffix stays whole: from "_1000" on, the name gives way to it
    // (cut to 64 characters, "x_1000" would be "x_100" again).
    const std::string suffix = "_" + std::to_string(next);
    std::string prefix = Utf8Prefix(name, 60);
    while (!prefix.empty() && Utf16Units(prefix) + suffix.size() > 64) {
      while (prefix.size() > 1 && (static_cast<unsigned char>(prefix.back()) & 0xC0) == 0x80) prefix.pop_back();
      prefix.pop_back();
    }
    std::string candidate = JetName(prefix + suffix);
    if (folded_.insert(jet::FoldCase(candidate)).second) {
      ++next;
      return candidate;
    }
  }
}

namespace Module1 {

MYSQL_CONNECTION& SourceConnectionRef() {
  if (!SourceConnection) SourceConnection = std::make_unique<MYSQL_CONNECTION>();
  return *SourceConnection;
}

void Reset() {
  SourceConnection.reset();
  MySqlHost.clear();
  MySqlUser.clear();
  MySqlPassword.clear();
  MySqlPort = 3306;
  MySqlDatabase.clear();
  DbTableNames.clear();
  TableCount = 0;
  TableEntries.clear();
  TotalRecords = 0;
  NullToZero = false;
  NullToEmpty = false;
  SpareOption = false;
  ConvertIndexes = true;
  ConvertAutoIncrement = true;
  IndexStatements.clear();
  TargetDbPath.clear();
  TargetDbFileName.clear();
  TargetDbPassword.clear();
  TaskFileVersion.clear();
  TargetDbConnectionString.clear();
  TargetMode = 0;
  ConversionStart = 0;
}

bool LoadMySqlColumns(const std::string& tableName, int16_t tableIndex) {
  ConversionDirection = 0;  // every statement a result of its own
  MYSQL_CONNECTION& con = SourceConnectionRef();
  if (tableIndex < 0) return false;
  if (TableEntries.size() <= static_cast<size_t>(tableIndex)) TableEntries.resize(tableIndex + 1);
  con.Execute("use " + QuoteIdentifier(MySqlDatabase));
  if (con.Error().Number() != 0) return false;
  auto rs = con.Execute(" show columns from " + QuoteIdentifier(tableName));
  if (con.Error().Number() != 0 || !rs || rs->State() != 0) return false;
  TableEntry& entry = TableEntries[tableIndex];
  const int32_t n = std::min<int32_t>(rs->RecordCount(), INT16_MAX);
  entry.Fields.assign(n + 1, FieldEntry{});
  entry.FieldCount = static_cast<int16_t>(n);
  entry.SelectedFieldCount = static_cast<int16_t>(n);
  rs->MoveFirst();
  for (int32_t j = 0; j < n && !rs->IsEOF(); ++j) {
    entry.Fields[j].Name = "[" + Value(*rs, 0) + "]";
    entry.Fields[j].Selected = true;
    rs->MoveNext();
  }
  return true;
}

std::string MapMySqlType(std::string_view typeText, std::string* sizeSuffix) {
  const TypeParts t = SplitType(typeText);
  const bool is_unsigned = t.rest.find("unsigned") != std::string::npos;
  const std::string& b = t.base;
  if (b == "tinyint" || b == "smallint" || b == "mediumint" || b == "bool" || b == "boolean" || b == "int1" ||
      b == "int2" || b == "int3" || b == "middleint") {
    return Unsized("integer", sizeSuffix);
  }
  if (b == "int" || b == "integer" || b == "int4") {
    if (is_unsigned) {
      if (sizeSuffix != nullptr) *sizeSuffix = "(10,0)";
      return "decimal";
    }
    return Unsized("integer", sizeSuffix);
  }
  if (b == "bigint" || b == "int8" || b == "serial") {
    if (sizeSuffix != nullptr) *sizeSuffix = "(20,0)";
    return "decimal";
  }
  if (b == "float" || b == "double" || b == "real" || b == "float4" || b == "float8") return Unsized("double", sizeSuffix);
  if (b == "decimal" || b == "numeric" || b == "dec" || b == "fixed" || b == "number") {
    int64_t p = t.has_args ? NumberAt(t.args, 0) : 10;
    int64_t s = t.has_args ? NumberAt(t.args, 1) : 0;
    if (p <= 0) p = 10;
    if (s < 0) s = 0;
    if (p <= 28) {
      if (sizeSuffix != nullptr) *sizeSuffix = "(" + std::to_string(p) + "," + std::to_string(s) + ")";
      return "decimal";
    }
    // Wider than Jet's decimals: the exact digits as text (sign and point).
    return Sized("varchar", p + 2, sizeSuffix);
  }
  if (b == "date" || b == "datetime" || b == "timestamp" || b == "time") return Unsized("datetime", sizeSuffix);
  if (b == "year") return Unsized("number", sizeSuffix);
  if (b == "char" || b == "varchar" || b == "nchar" || b == "nvarchar" || b == "character" || b == "varchar2" ||
      b == "nvarchar2" || b == "national") {
    int64_t n = t.has_args ? NumberAt(t.args, 0) : 1;
    return TextOrMemo(n < 0 ? 1 : n, sizeSuffix);
  }
  if (b == "tinytext") return Sized("varchar", 255, sizeSuffix);
  if (b == "text" || b == "mediumtext" || b == "longtext" || b == "json" || b == "long" || b == "clob") {
    return Unsized("memo", sizeSuffix);
  }
  if (b == "tinyblob") return Sized("binary", 255, sizeSuffix);
  if (b == "blob" || b == "mediumblob" || b == "longblob" || b == "vector") return Unsized("longbinary", sizeSuffix);
  if (b == "binary" || b == "varbinary" || b == "raw") {
    int64_t n = t.has_args ? NumberAt(t.args, 0) : 1;
    if (n < 1) n = 1;
    if (n > 255) return Unsized("longbinary", sizeSuffix);
    return Sized("binary", n, sizeSuffix);
  }
  if (b == "bit") {
    int64_t n = t.has_args ? NumberAt(t.args, 0) : 1;
    if (n <= 1) return Unsized("bit", sizeSuffix);
    if (n <= 31) return Unsized("integer", sizeSuffix);
    if (sizeSuffix != nullptr) *sizeSuffix = "(20,0)";
    return "decimal";
  }
  if (b == "enum" || b == "set") {
    const std::vector<std::string> values = ListValues(t.args);
    size_t longest = 0;
    size_t all = 0;
    for (const auto& v : values) {
      longest = std::max(longest, Utf16Units(v));
      all += Utf16Units(v) + 1;
    }
    const size_t n = b == "enum" ? longest : (all > 0 ? all - 1 : 0);
    return TextOrMemo(static_cast<int64_t>(n), sizeSuffix);
  }
  if (b == "geometry" || b == "point" || b == "linestring" || b == "polygon" || b == "multipoint" ||
      b == "multilinestring" || b == "multipolygon" || b == "geometrycollection" || b == "geomcollection") {
    return Unsized("longbinary", sizeSuffix);
  }
  if (b == "uuid") return Sized("varchar", 36, sizeSuffix);
  if (b == "inet4") return Sized("varchar", 15, sizeSuffix);
  if (b == "inet6") return Sized("varchar", 39, sizeSuffix);
  // A type of a newer server: its text form.
  return Unsized("memo", sizeSuffix);
}

std::string PrimaryKeyClause(const TableEntry& table) {
  std::string names;
  bool unselected = false;
  int count = 0;
  for (int j = 0; j < table.FieldCount && j < static_cast<int>(table.Fields.size()); ++j) {
    const FieldEntry& f = table.Fields[j];
    if (f.IsPrimaryKey != '1') continue;
    if (!f.Selected) {
      unselected = true;
      continue;
    }
    if (f.TargetType == "memo" || f.TargetType == "longbinary") return {};  // Jet cannot key these
    if (++count > kMaxKeyColumns) return {};
    if (!names.empty()) names += ",";
    names += "[" + (f.JetColumnName.empty() ? JetName(f.ColumnName()) : f.JetColumnName) + "]";
  }
  // A key on fewer columns would refuse rows the source holds.
  if (names.empty() || unselected || table.KeyColumnNotListed) return {};
  return ",CONSTRAINT PrimaryKey primary key(" + names + ")";
}

bool IsColumnSelected(std::string_view columnName, int16_t tableIndex) {
  if (tableIndex < 0 || static_cast<size_t>(tableIndex) >= TableEntries.size()) return false;
  const TableEntry& t = TableEntries[tableIndex];
  const std::string bracketed = "[" + std::string(columnName) + "]";
  for (int j = 0; j < t.FieldCount && j < static_cast<int>(t.Fields.size()); ++j) {
    if (t.Fields[j].Selected && t.Fields[j].Name == bracketed) return true;
  }
  return false;
}

std::string CreateTableStatement(const TableEntry& table) {
  const std::string jet_table = table.JetTableName.empty() ? JetName(table.Name) : table.JetTableName;
  std::string sql = "CREATE TABLE [" + jet_table + "](";
  bool first = true;
  for (int j = 0; j < table.FieldCount && j < static_cast<int>(table.Fields.size()); ++j) {
    const FieldEntry& f = table.Fields[j];
    if (!f.Selected) continue;
    if (!first) sql += ",";
    first = false;
    sql += "[" + (f.JetColumnName.empty() ? JetName(f.ColumnName()) : f.JetColumnName) + "] " + f.TargetType +
           f.SizeSuffix;
  }
  sql += PrimaryKeyClause(table);
  sql += ");";
  return sql;
}

}  // namespace Module1

}  // namespace quillory

namespace quillory::Module1 {

namespace {

bool Failed(MYSQL_CONNECTION& con, std::string* error) {
  if (con.Error().Number() == 0) return false;
  if (error != nullptr) *error = con.Error().Description();
  return true;
}

bool Unkeyable(const FieldEntry& f) { return f.TargetType == "memo" || f.TargetType == "longbinary"; }

// Bytes a Jet row holds at most (its data page's room for one row).
constexpr int64_t kMaxJetRow = 4060;
// In-row bytes of a memo or OLE value: its 12-byte reference and up to 64
// bytes kept inline.
constexpr int64_t kLongValueInRow = 12 + 64;

// A row of the table as created must fit one Jet data page, or Access refuses
// it ("Record is too large"). The largest row is estimated from the types
// and, for text, from the longest value the data holds (2 bytes per UTF-16
// unit); while it is too large, the widest text or binary column that is not
// part of the primary key (then any) becomes memo or OLE, whose values live
// outside the row.
void FitRow(TableEntry& entry, int field_count, const std::map<const FieldEntry*, int64_t>& longest) {
  struct Wide {
    FieldEntry* f;
    int64_t bytes;
  };
  std::vector<Wide> wide;
  int64_t row = 2 + 2 + 2;  // column count, end of data, variable column count
  int columns = 0;
  for (int j = 0; j < field_count; ++j) {
    FieldEntry& f = entry.Fields[j];
    if (!f.Selected || !f.DefinitionRead) continue;
    ++columns;
    const std::string& t = f.TargetType;
    const int64_t declared = f.SizeSuffix.size() > 2 ? NumberAt(f.SizeSuffix.substr(1), 0) : 0;
    if (t == "integer" || t == "identity") {
      row += 4;
    } else if (t == "double" || t == "number" || t == "datetime") {
      row += 8;
    } else if (t == "decimal") {
      row += 17;
    } else if (t == "bit") {
    } else if (t == "varchar") {
      auto it = longest.find(&f);
      const int64_t bytes = 2 + 2 * (it != longest.end() ? std::min(it->second, declared) : declared);
      row += bytes;
      wide.push_back({&f, bytes});
    } else if (t == "binary") {
      row += 2 + declared;
      wide.push_back({&f, 2 + declared});
    } else {
      row += 2 + kLongValueInRow;
    }
  }
  row += (columns + 7) / 8;  // null mask
  while (row > kMaxJetRow && !wide.empty()) {
    auto pick = std::max_element(wide.begin(), wide.end(), [](const Wide& a, const Wide& b) {
      const bool a_key = a.f->IsPrimaryKey == '1';
      const bool b_key = b.f->IsPrimaryKey == '1';
      return a_key != b_key ? a_key : a.bytes < b.bytes;
    });
    FieldEntry& f = *pick->f;
    row += 2 + kLongValueInRow - pick->bytes;
    f.TargetType = f.TargetType == "varchar" ? "memo" : "longbinary";
    f.SizeSuffix.clear();
    entry.Notes.push_back("Column '" + f.ColumnName() + "' of table '" + entry.Name + "' becomes " + f.TargetType +
                          ": with it in the row, a row of the table could pass the 4060 bytes Access allows");
    wide.erase(pick);
  }
}

struct KeyColumn {
  std::string column;
  bool non_unique = false;
};

}  // namespace

bool ReadMySqlTableDefinition(const std::string& tableName, int16_t tableIndex, std::string* error) {
  // The column list stays open while the other statements run.
  ConversionDirection = 0;
  MYSQL_CONNECTION& con = SourceConnectionRef();
  IndexStatements.assign(2, std::string());
  if (tableIndex < 0 || static_cast<size_t>(tableIndex) >= TableEntries.size()) {
    if (error != nullptr) *error = "no such table entry";
    return false;
  }
  TableEntry& entry = TableEntries[tableIndex];
  entry.Notes.clear();
  entry.KeyColumnNotListed = false;
  if (entry.JetTableName.empty()) entry.JetTableName = JetName(entry.Name);
  const std::string quoted_table = QuoteIdentifier(tableName);

  con.Execute("use " + QuoteIdentifier(MySqlDatabase));
  if (Failed(con, error)) return false;
  auto columns = con.Execute(" show columns from " + quoted_table);
  if (Failed(con, error) || !columns || columns->State() != 0) return false;

  const int field_count = std::min<int>(entry.FieldCount, static_cast<int>(entry.Fields.size()));
  for (int j = 0; j < field_count; ++j) entry.Fields[j].DefinitionRead = false;

  // Rows are matched to the listed columns by name. The server's columns,
  // in its order, listed or not: a task lists only the columns it converts,
  // and every decision taken from the unconverted ones (a key left out, the
  // Access names) must come out as in the wizard, which lists them all.
  std::vector<std::pair<std::string, FieldEntry*>> server_columns;
  columns->MoveFirst();
  while (!columns->IsEOF()) {
    const std::string name = Value(*columns, 0);
    FieldEntry* f = nullptr;
    for (int j = 0; j < field_count && f == nullptr; ++j) {
      if (entry.Fields[j].ColumnName() == name) f = &entry.Fields[j];
    }
    for (int j = 0; j < field_count && f == nullptr; ++j) {
      if (EqualsFolded(entry.Fields[j].ColumnName(), name)) f = &entry.Fields[j];
    }
    if (f != nullptr) {
      const std::string type = Value(*columns, 1);
      const std::string null_text = Value(*columns, 2);
      const std::string key = Value(*columns, 3);
      const SqlValue def = columns->Fields(4).Value();
      const std::string extra = Value(*columns, 5);
      f->SourceType = type;
      f->DefinitionRead = true;
      f->AutoIncrement = Lower(extra).find("auto_increment") != std::string::npos;
      f->TargetType = MapMySqlType(type, &f->SizeSuffix);
      f->DefaultValue = def.IsText() ? def.Text() : std::string();
      f->NotNull = (null_text == "No" || null_text == "N") ? '1' : '0';
      const std::string lower_type = Lower(type);
      f->IsUnique = (lower_type.find("unique") != std::string::npos || Lower(extra).find("unique") != std::string::npos) ? '1' : '0';
      f->IsPrimaryKey = key == "PRI" ? '1' : '0';
      f->IsUnsigned = lower_type.find("unsigned") != std::string::npos ? '1' : '0';
      f->IsZerofill = lower_type.find("zerofill") != std::string::npos ? '1' : '0';
      f->IsBinary = lower_type.find("binary") != std::string::npos ? '1' : '0';
    } else if (Value(*columns, 3) == "PRI") {
      entry.KeyColumnNotListed = true;
    }
    server_columns.emplace_back(name, f);
    columns->MoveNext();
  }

  // Jet names of the columns, unique within the table: the server's columns
  // in its order, then listed columns the server no longer has.
  JetNameSet taken;
  for (const auto& [name, f] : server_columns) {
    const std::string jet = taken.Unique(JetName(f != nullptr ? f->ColumnName() : name));
    if (f != nullptr) f->JetColumnName = jet;
  }
  for (int j = 0; j < field_count; ++j) {
    FieldEntry& f = entry.Fields[j];
    if (!f.DefinitionRead) f.JetColumnName = taken.Unique(JetName(f.ColumnName()));
    if (f.Selected && f.JetColumnName != f.ColumnName()) {
      entry.Notes.push_back("Column '" + f.ColumnName() + "' of table '" + entry.Name + "' is named '" +
                            f.JetColumnName + "' in Access");
    }
  }

  // Values the data needs: auto-numbers whose values fit 32 bits, text
  // whose longest value takes more UTF-16 units than its declared size, and
  // Nulls in single bits (a Yes/No column holds none). The result's columns
  // come in that order: all auto-numbers, then all texts, then all bits.
  std::string probe_auto;
  std::string probe_text;
  std::string probe_bits;
  std::vector<FieldEntry*> probed_text;
  std::vector<FieldEntry*> probed_auto;
  std::vector<FieldEntry*> probed_bits;
  auto add = [](std::string& list, const std::string& item) {
    if (!list.empty()) list += ",";
    list += item;
  };
  for (int j = 0; j < field_count; ++j) {
    FieldEntry& f = entry.Fields[j];
    if (!f.Selected || !f.DefinitionRead) continue;
    const std::string quoted = QuoteIdentifier(f.ColumnName());
    if (f.AutoIncrement && ConvertAutoIncrement) {
      if (f.TargetType == "integer") {
        f.TargetType = "identity";
        f.SizeSuffix.clear();
      } else if (f.TargetType == "decimal") {
        add(probe_auto, "MIN(" + quoted + "),MAX(" + quoted + ")");
        probed_auto.push_back(&f);
      }
    }
    const TypeParts parts = SplitType(f.SourceType);
    const std::string& base = parts.base;
    // ENUM and SET too: the server lists their values with characters
    // outside the BMP as "?", so the values can be longer than the list says.
    if (f.TargetType == "varchar" && (base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar" ||
                                      base == "character" || base == "national" || base == "enum" || base == "set")) {
      add(probe_text, "MAX(LENGTH(CONVERT(" + quoted + " USING utf16)))");
      probed_text.push_back(&f);
    }
    if (f.TargetType == "bit" && f.NotNull != '1') {
      add(probe_bits, "SUM(" + quoted + " IS NULL)");
      probed_bits.push_back(&f);
    }
    if ((base == "decimal" || base == "numeric" || base == "dec" || base == "fixed" || base == "number") &&
        f.TargetType != "decimal") {
      entry.Notes.push_back("Column '" + f.ColumnName() + "' of table '" + entry.Name + "' is " + f.SourceType +
                            ", wider than the decimals of Access (28 digits): its exact values are kept as text");
    }
  }
  // The longest value of each probed text column, in UTF-16 units.
  std::map<const FieldEntry*, int64_t> longest;
  std::string probe = probe_auto;
  if (!probe_text.empty()) add(probe, probe_text);
  if (!probe_bits.empty()) add(probe, probe_bits);
  if (!probe.empty()) {
    auto rs = con.Execute("SELECT " + probe + " FROM " + quoted_table);
    if (Failed(con, error) || !rs || rs->State() != 0) return false;
    rs->MoveFirst();
    int col = 0;
    // A 32-bit number, or false (beyond that range, or no number at all).
    auto fits32 = [](const std::string& text) {
      int64_t n = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), n);
      return r.ec == std::errc() && r.ptr == text.data() + text.size() && n >= INT32_MIN && n <= INT32_MAX;
    };
    for (FieldEntry* f : probed_auto) {
      const SqlValue min = rs->Fields(col++).Value();
      const SqlValue max = rs->Fields(col++).Value();
      if (max.IsNull() || (fits32(min.Text()) && fits32(max.Text()))) {
        f->TargetType = "identity";
        f->SizeSuffix.clear();
      } else {
        entry.Notes.push_back("Column '" + f->ColumnName() + "' of table '" + entry.Name +
                              "' holds values beyond an Access AutoNumber; it becomes a plain number");
      }
    }
    for (FieldEntry* f : probed_text) {
      const std::string text = rs->Fields(col++).Value().Text();
      int64_t bytes = 0;
      std::from_chars(text.data(), text.data() + text.size(), bytes);
      const int64_t units = bytes / 2;
      longest[f] = units;
      const int64_t declared = NumberAt(f->SizeSuffix.substr(1), 0);
      if (units > declared) {
        f->TargetType = TextOrMemo(units, &f->SizeSuffix);
        entry.Notes.push_back("Column '" + f->ColumnName() + "' of table '" + entry.Name + "' becomes " +
                              f->TargetType + f->SizeSuffix + ": its values take more than " +
                              std::to_string(declared) + " UTF-16 characters");
      }
    }
    for (FieldEntry* f : probed_bits) {
      const SqlValue v = rs->Fields(col++).Value();
      if (!v.IsNull() && v.Text() != "0") {
        // A Yes/No column would store Null as No; a number keeps 0, 1 and Null apart.
        f->TargetType = "integer";
        f->SizeSuffix.clear();
        entry.Notes.push_back("Column '" + f->ColumnName() + "' of table '" + entry.Name +
                              "' holds Nulls, which a Yes/No column of Access cannot: it becomes a number (0, 1 or Null)");
      }
    }
  }

  FitRow(entry, field_count, longest);

  // Notes on the primary key when it cannot be carried.
  {
    int key_columns = entry.KeyColumnNotListed ? 1 : 0;
    bool unselected = entry.KeyColumnNotListed;
    bool unkeyable = false;
    for (int j = 0; j < field_count; ++j) {
      const FieldEntry& f = entry.Fields[j];
      if (f.IsPrimaryKey != '1') continue;
      ++key_columns;
      unselected = unselected || !f.Selected;
      unkeyable = unkeyable || (f.Selected && Unkeyable(f));
    }
    if (key_columns > 0 && (unselected || unkeyable || key_columns > kMaxKeyColumns)) {
      entry.Notes.push_back("The primary key of table '" + entry.Name + "' is left out: " +
                            (unselected ? std::string("one of its columns is not converted")
                             : unkeyable ? std::string("Access cannot index one of its columns")
                                         : std::string("it has more than 10 columns")));
    }
  }

  // The indexes other than the primary key, in the order the server lists them.
  auto keys = con.Execute("SHOW KEYS FROM " + quoted_table);
  if (Failed(con, error) || !keys || keys->State() != 0) return false;
  std::vector<std::pair<std::string, std::vector<KeyColumn>>> indexes;
  std::map<std::string, std::string> index_types;
  keys->MoveFirst();
  while (!keys->IsEOF()) {
    const std::string key_name = Value(*keys, 2);
    if (key_name != "PRIMARY") {
      if (indexes.empty() || indexes.back().first != key_name) indexes.push_back({key_name, {}});
      indexes.back().second.push_back({Value(*keys, 4), Value(*keys, 1) != "0"});
      if (keys->FieldCount() > 10) index_types[key_name] = Value(*keys, 10);
    }
    keys->MoveNext();
  }
  bool has_primary = !PrimaryKeyClause(entry).empty();
  JetNameSet index_names;
  index_names.Add("PrimaryKey");
  std::vector<std::string> statements;
  for (const auto& [key_name, key_columns] : indexes) {
    const std::string what = "Index '" + key_name + "' of table '" + entry.Name + "'";
    const std::string type = index_types[key_name];
    if (type == "FULLTEXT" || type == "SPATIAL") {
      entry.Notes.push_back(what + " is left out: Access has no " + type + " index");
      continue;
    }
    std::string cols;
    bool unique = !key_columns.empty() && !key_columns.front().non_unique;
    bool partial = false;
    bool unkeyable = false;
    int n = 0;
    for (const auto& kc : key_columns) {
      // The listed column the server's column was matched to (its name may
      // differ in letter case), when it is converted.
      const FieldEntry* f = nullptr;
      for (const auto& [name, listed] : server_columns) {
        if (name == kc.column && listed != nullptr && listed->Selected) f = listed;
      }
      if (f == nullptr) {
        partial = true;
        continue;
      }
      if (Unkeyable(*f)) unkeyable = true;
      cols += std::string(n == 0 ? " ( [" : ", [") + f->JetColumnName + "]";
      ++n;
    }
    if (n == 0) continue;
    if (unkeyable) {
      entry.Notes.push_back(what + " is left out: Access cannot index a memo or OLE column");
      continue;
    }
    if (n > kMaxKeyColumns) {
      entry.Notes.push_back(what + " is left out: Access indexes take at most 10 columns");
      continue;
    }
    if (statements.size() + (has_primary ? 1 : 0) >= kMaxIndexes) {
      entry.Notes.push_back(what + " is left out: Access tables take at most 32 indexes");
      continue;
    }
    if (partial && unique) {
      // Unique over fewer columns would refuse rows the source holds.
      unique = false;
      entry.Notes.push_back(what + " is not unique in Access: some of its columns are not converted");
    }
    std::string jet_index = index_names.Unique(JetName(key_name));
    if (jet_index != key_name) {
      entry.Notes.push_back(what + " is named '" + jet_index + "' in Access");
    }
    statements.push_back(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX [" + jet_index + "] ON [" +
                         entry.JetTableName + "]" + cols + ");");
  }
  if (!statements.empty()) {
    IndexStatements = std::move(statements);
    IndexStatements.emplace_back();
  }
  return true;
}

}  // namespace quillory::Module1
