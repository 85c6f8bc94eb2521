/*
 * Offers an ADO and ADOX style interface over a reader for Jet database files: connection strings,
 * simple queries, schema rowsets, filters and a catalog of tables. A connection parses its string,
 * opens the database or joins an existing writer, and then produces record sets. A record set owns
 * one record source, which either streams rows from a table scan or holds finished rows in memory,
 * and moves, reads and filters are passed on to it. The layer below reports failures as status
 * values, which are turned into thrown errors here. Connections must be open before record sets or
 * catalogs can use them.
 */
#include "jet/ado/ado.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "jet/ado/schema.h"
#include "jet/format/property_list.h"

namespace quillory::ADODB {

using jet::FoldCase;
using jet::NamesEqual;

namespace {

// The casts to unsigned char matter: std::isspace is undefined for negative values, which bytes
// from 0x80 up become where char is signed.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Marked noreturn so that callers need no return value after a failure.
[[noreturn]] void Throw(const jet::Status& s) { throw ComError(s); }

}  // namespace

// ---------------------------------------------------------------------------
// Connection strings

ConnectionString ConnectionString::Parse(const std::string& text) {
  // Reads key, '=', value and ';' in turn. Keys are trimmed and folded, so the lookups further
  // down spell them in lower case. A key given twice keeps its last value.
  ConnectionString cs;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    // A ';' ahead of the next '=' means the current part has no value. In "foo;Mode=Read" the ';'
    // is at 3 and the '=' at 8, so reading resumes at 4.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      // A part without '=' is ignored.
      if (semi == std::string::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key = FoldCase(Trim(std::string_view(text).substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
    std::string value;
    // Inside quotes a ';' is ordinary text, and a doubled quote stands for one: "a""b" yields a"b.
    // Either kind of quote may be used, but the closing one must match.
    if (j < n && (text[j] == '"' || text[j] == '\'')) {
      char q = text[j++];
      for (; j < n; ++j) {
        if (text[j] == q) {
          if (j + 1 < n && text[j + 1] == q) {
            value += q;
            ++j;
          } else {
            ++j;
            break;
          }
        } else {
          value += text[j];
        }
      }
      // Whatever stands between the closing quote and the next ';' is skipped. A quote that is
      // never closed takes the rest of the text as its value.
      size_t next = text.find(';', j);
      i = next == std::string::npos ? n : next + 1;
    } else {
      // Only ';' ends an unquoted value, so it may contain '=' itself: "key=a=b" yields a=b.
      size_t end = text.find(';', j);
      if (end == std::string::npos) end = n;
      value = text.substr(j, end - j);
      // Trailing blanks of an unquoted value are not part of it.
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      i = end == n ? n : end + 1;
    }
    // A part such as "=x" has no key and is dropped.
    if (!key.empty()) cs.all[key] = value;
  }
  // A missing key reads as an empty string, so from here on absent and empty entries look the
  // same.
  auto get = [&](const char* k) {
    auto it = cs.all.find(k);
    return it == cs.all.end() ? std::string() : it->second;
  };
  cs.provider = get("provider");
  cs.data_source = get("data source");
  cs.database_password = get("jet oledb:database password");
  std::string mode = FoldCase(get("mode"));
  // Without a mode entry, cs.mode keeps the value it was created with.
  if (!mode.empty()) {
    int m = adModeUnknown;
    auto has = [&](const char* w) { return mode.find(w) != std::string::npos; };
    if (has("readwrite")) m |= adModeReadWrite;
    else if (has("read")) m |= adModeRead;
    else if (has("write")) m |= adModeWrite;
    if (has("share deny none")) m |= adModeShareDenyNone;
    else if (has("share deny read")) m |= adModeShareDenyRead;
    else if (has("share deny write")) m |= adModeShareDenyWrite;
    else if (has("share exclusive")) m |= adModeShareExclusive;
    cs.mode = m;
  }
  return cs;
}

// Quotes a value only if Parse would otherwise misread it: a blank at either end, a quote at the
// start, or a ';' anywhere. For example a;b"c becomes "a;b""c", and Parse turns that back into
// a;b"c.
std::string ConnectionString::QuoteValue(const std::string& value) {
  bool needs = !value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '"' ||
                                  value.front() == '\'');
  needs = needs || value.find(';') != std::string::npos;
  if (!needs) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------
// Record sources: where a record set's rows come from.

class RecordSource {
 public:
  // Sources move forward only and have one current row, which Value reads. The base class is not
  // filterable and its SetFilter does nothing, so callers must ask Filterable() first or a filter
  // would be silently ignored.
  virtual ~RecordSource() = default;
  virtual size_t FieldCount() const = 0;
  virtual const std::string& FieldName(size_t i) const = 0;
  virtual int FieldType(size_t i) const = 0;
  virtual int64_t FieldSize(size_t) const { return 0; }
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  virtual bool Eof() const = 0;
  // Both sources in this file answer true just when they have no rows; it does not mean "before
  // the first row".
  virtual bool Bof() const = 0;
  virtual Variant Value(size_t i) = 0;
  virtual bool Filterable() const { return false; }
  virtual void SetFilter(std::function<bool(const std::vector<Variant>&)>) {}
};

namespace {

struct ColumnSpec {
  std::string name;
  int type;
  int64_t size = 0;
};

// Rows held in memory: schema rowsets and computed results.
class MemorySource : public RecordSource {
 public:
  MemorySource(std::vector<ColumnSpec> columns, std::vector<std::vector<Variant>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {
    // Fills visible_ with every row. Without this call a new source would look empty.
    SetFilter(nullptr);
  }
  size_t FieldCount() const override { return columns_.size(); }
  const std::string& FieldName(size_t i) const override { return columns_[i].name; }
  int FieldType(size_t i) const override { return columns_[i].type; }
  int64_t FieldSize(size_t i) const override { return columns_[i].size; }
  void MoveFirst() override { pos_ = 0; }
  void MoveNext() override {
    // The position may reach the size of visible_, which is the end, but never go past it.
    if (pos_ >= visible_.size()) throw ComError(kErrBofOrEof);
    ++pos_;
  }
  bool Eof() const override { return pos_ >= visible_.size(); }
  bool Bof() const override { return visible_.empty(); }
  Variant Value(size_t i) override {
    if (Eof()) throw ComError(kErrBofOrEof);
    // Two steps: pos_ selects an entry of visible_, and that entry is the index into rows_. The
    // column index is not checked here; Recordset checks it when it makes a Field.
    return rows_[visible_[pos_]][i];
  }
  bool Filterable() const override { return true; }
  // Tests the full set of rows each time, so a new filter replaces the previous one instead of
  // narrowing it. An empty function keeps all rows.
  void SetFilter(std::function<bool(const std::vector<Variant>&)> keep) override {
    visible_.clear();
    for (size_t r = 0; r < rows_.size(); ++r)
      if (!keep || keep(rows_[r])) visible_.push_back(r);
    // The old position counted within the old list of visible rows and means nothing in the new
    // one.
    pos_ = 0;
  }

 private:
  std::vector<ColumnSpec> columns_;
  std::vector<std::vector<Variant>> rows_;
  // Indexes into rows_ of the rows that pass the filter, in their original order. Hidden rows stay
  // in rows_ and can come back.
  std::vector<size_t> visible_;
  size_t pos_ = 0;
};

// Rows streamed from a table, page by page; values decoded when read. A pass
// that reaches the end with another number of rows than the table
// definition counts is told to `info` once.
class ScanSource : public RecordSource {
 public:
  // The scan is created from the members db_ and table_, not the parameters, which have been moved
  // from by then. This relies on scan_ being declared after both.
  ScanSource(std::shared_ptr<jet::Database> db, std::shared_ptr<const jet::TableInfo> table,
             std::vector<size_t> projection, std::function<void(const std::string&)> info)
      : db_(std::move(db)),
        table_(std::move(table)),
        projection_(std::move(projection)),
        info_(std::move(info)),
        scan_(db_->Scan(*table_)) {
    for (size_t index : projection_) {
      const jet::ColumnDef& c = table_->def.columns[index];
      ColumnSpec spec{c.name, jet::FieldTypeOf(c), c.length};
      // Jet 4 defines text lengths in bytes at two bytes per character, so a length of 100 is
      // reported as 50 characters.
      if (c.type == jet::ColumnType::kText && db_->version() == jet::JetVersion::kJet4) spec.size = c.length / 2;
      columns_.push_back(std::move(spec));
    }
    // Reads the first row at once, so Eof, Bof and Value are valid as soon as the source exists. A
    // read failure therefore surfaces from the constructor.
    MoveFirst();
  }
  size_t FieldCount() const override { return columns_.size(); }
  const std::string& FieldName(size_t i) const override { return columns_[i].name; }
  int FieldType(size_t i) const override { return columns_[i].type; }
  int64_t FieldSize(size_t i) const override { return columns_[i].size; }
  void MoveFirst() override {
    jet::Status s = scan_->Reset();
    if (!s.ok()) Throw(s);
    Advance();
    // Recorded only here, after the first row was tried, so Bof stays false when a pass over a
    // table with rows runs out.
    empty_ = eof_;
  }
  void MoveNext() override {
    if (eof_) throw ComError(kErrBofOrEof);
    Advance();
  }
  bool Eof() const override { return eof_; }
  bool Bof() const override { return empty_; }
  Variant Value(size_t i) override {
    if (eof_) throw ComError(kErrBofOrEof);
    Variant v;
    // The caller counts within the projection while the scan counts within the table definition;
    // projection_ translates. With projection {2, 0}, field 0 reads table column 2.
    jet::Status s = scan_->Value(projection_[i], &v);
    if (!s.ok()) Throw(s);
    return v;
  }

 private:
  void Advance() {
    bool has_row = false;
    jet::Status s = scan_->Next(&has_row);
    if (!s.ok()) Throw(s);
    eof_ = !has_row;
    if (eof_ && scan_->at_end() && scan_->rows_read() != table_->def.row_count && info_ && !told_) {
      // Not cleared by MoveFirst, so a second pass over the same source stays silent. It is set
      // before the callback runs.
      told_ = true;
      info_("The table '" + table_->name + "' holds " + std::to_string(scan_->rows_read()) +
            " rows, but its definition counts " + std::to_string(table_->def.row_count) + ".");
    }
  }
  // Held for as long as the source lives, so the scan keeps its database even if the connection
  // lets go of it. Members are destroyed in reverse order, so the scan goes before the database.
  std::shared_ptr<jet::Database> db_;
  std::shared_ptr<const jet::TableInfo> table_;
  std::vector<size_t> projection_;
  std::function<void(const std::string&)> info_;
  bool told_ = false;
  std::unique_ptr<jet::TableScan> scan_;
  std::vector<ColumnSpec> columns_;
  bool eof_ = true;
  bool empty_ = true;
};

// ---------------------------------------------------------------------------
// Statements: the few SELECT forms the converter sends.

struct Select {
  // After ParseSelect exactly one form holds: count is set, star is set, or columns has at least
  // one name.
  bool count = false;
  std::string count_alias;
  bool star = false;
  std::vector<std::string> columns;
  std::string table;
};

[[noreturn]] void SyntaxError(const std::string& what) { throw ComError(jet::kErrInCommand, what); }

// Splits a statement into words on demand. A test that fails consumes nothing but leading blanks,
// so alternatives can be tried one after another at the same place. It holds only a view, so the
// text must outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  void SkipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool AtEnd() {
    SkipSpace();
    return i_ >= s_.size();
  }
  // The word must be passed in lower case, since only the statement's text is folded.
  bool Keyword(const char* word) {
    SkipSpace();
    size_t n = std::char_traits<char>::length(word);
    if (i_ + n > s_.size()) return false;
    for (size_t k = 0; k < n; ++k)
      if (std::tolower(static_cast<unsigned char>(s_[i_ + k])) != word[k]) return false;
    // The word must end here, so "counter" is not taken for "count".
    if (i_ + n < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_ + n])) || s_[i_ + n] == '_'))
      return false;
    i_ += n;
    return true;
  }
  bool Punct(char c) {
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // A name: [anything but ]] or a run of letters, digits and '_'.
  std::optional<std::string> Name() {
    // Bracketed names are taken as written, blanks included. A bracket that is never closed gives
    // no name and leaves the position where it was.
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == '[') {
      size_t end = s_.find(']', i_ + 1);
      if (end == std::string_view::npos) return std::nullopt;
      std::string name(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
      return name;
    }
    // Bytes from 0x80 up count as letters, so names with non-ASCII letters work without brackets.
    size_t start = i_;
    while (i_ < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || static_cast<unsigned char>(s_[i_]) >= 0x80))
      ++i_;
    if (i_ == start) return std::nullopt;
    return std::string(s_.substr(start, i_ - start));
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Accepts count(*), '*' or a list of names, then FROM and a single table. WHERE, ORDER BY or a
// join is left over at the end and raises a syntax error.
Select ParseSelect(const std::string& text) {
  Lexer lx(text);
  Select sel;
  if (!lx.Keyword("select")) SyntaxError("Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.");
  // Tried before the column list, so a column called count has to be written as [count].
  if (lx.Keyword("count")) {
    if (!lx.Punct('(') || !lx.Punct('*') || !lx.Punct(')')) SyntaxError("Syntax error in query expression 'count'.");
    sel.count = true;
    // Names the single result column when no alias follows.
    sel.count_alias = "Expr1000";
    if (lx.Keyword("as")) {
      auto alias = lx.Name();
      if (!alias) SyntaxError("Syntax error in query expression.");
      sel.count_alias = *alias;
    }
  } else if (lx.Punct('*')) {
    sel.star = true;
  } else {
    // The body runs before the comma test, so a list has at least one name, and a comma at its end
    // fails for want of the next name.
    do {
      auto name = lx.Name();
      if (!name) SyntaxError("Syntax error in query expression.");
      sel.columns.push_back(*name);
    } while (lx.Punct(','));
  }
  if (!lx.Keyword("from")) SyntaxError("Syntax error in query expression; FROM expected.");
  auto table = lx.Name();
  if (!table) SyntaxError("Syntax error in FROM clause.");
  sel.table = *table;
  // The closing semicolon is optional, so the result is ignored.
  lx.Punct(';');
  if (!lx.AtEnd()) SyntaxError("Syntax error in FROM clause.");
  return sel;
}

// The whole text must be one name: [Order Details] is accepted, while Order Details without
// brackets leaves a word over and throws.
std::string TableNameOf(const std::string& source) {
  Lexer lx(source);
  auto name = lx.Name();
  lx.Punct(';');
  if (!name || !lx.AtEnd()) SyntaxError("Syntax error in FROM clause.");
  return *name;
}

std::shared_ptr<const jet::TableInfo> FindTable(jet::Database& db, const std::string& name) {
  std::shared_ptr<const jet::TableInfo> t;
  jet::Status s = db.GetTable(name, &t);
  if (!s.ok()) Throw(s);
  return t;
}

// Decides whether the text is a table or a statement. The table options force a table. Otherwise
// text that does not begin with SELECT is taken as a table name, unless adCmdText was given, in
// which case ParseSelect rejects it.
std::unique_ptr<RecordSource> OpenSource(const std::shared_ptr<jet::Database>& db, const std::string& source,
                                         long options, const std::function<void(const std::string&)>& info) {
  Lexer probe(source);
  bool is_select = probe.Keyword("select");
  if (options == adCmdTable || options == adCmdTableDirect || (!is_select && options != adCmdText)) {
    auto t = FindTable(*db, TableNameOf(source));
    std::vector<size_t> all;
    // ColumnsInOrder sets the order in which fields appear, but the scan needs indexes into
    // def.columns, so each pointer is turned into its distance from the start of that vector.
    for (const jet::ColumnDef* c : t->def.ColumnsInOrder()) all.push_back(size_t(c - t->def.columns.data()));
    return std::make_unique<ScanSource>(db, t, std::move(all), info);
  }
  Select sel = ParseSelect(source);
  auto t = FindTable(*db, sel.table);
  if (sel.count) {
    uint64_t n = 0;
    auto scan = db->Scan(*t);
    // Counts through a scan and not from def.row_count, because the two can differ, as ScanSource
    // reports.
    jet::Status s = scan->CountRows(&n);
    if (!s.ok()) Throw(s);
    // One row with one column, held in memory, so unlike a table scan this result can be filtered.
    std::vector<std::vector<Variant>> rows{{Variant(int32_t(n))}};
    return std::make_unique<MemorySource>(std::vector<ColumnSpec>{{sel.count_alias, jet::adtype::kInteger, 4}},
                                          std::move(rows));
  }
  std::vector<size_t> projection;
  if (sel.star) {
    for (const jet::ColumnDef* c : t->def.ColumnsInOrder()) projection.push_back(size_t(c - t->def.columns.data()));
  } else {
    for (const std::string& name : sel.columns) {
      // Matching ignores case, and the field later carries the table's spelling, not the query's.
      // Naming a column twice yields two fields.
      auto it = std::find_if(t->def.columns.begin(), t->def.columns.end(),
                             [&](const jet::ColumnDef& c) { return NamesEqual(c.name, name); });
      if (it == t->def.columns.end())
        throw ComError(jet::kErrInCommand, "No value given for one or more required parameters: unknown column '" +
                                               name + "'.");
      projection.push_back(size_t(it - t->def.columns.begin()));
    }
  }
  return std::make_unique<ScanSource>(db, t, std::move(projection), info);
}

// ---------------------------------------------------------------------------
// Schema rowsets

Variant Text(const std::string& s) { return Variant(s); }
// Narrows to 32 bits to fit the rowset columns declared as kInteger.
Variant Int(int64_t v) { return Variant(int32_t(v)); }
const Variant kNull = Variant::MakeNull();

const char* TableTypeName(jet::TableKind k) {
  switch (k) {
    case jet::TableKind::kUser: return "TABLE";
    case jet::TableKind::kSystem: return "SYSTEM TABLE";
    case jet::TableKind::kAccess: return "ACCESS TABLE";
    case jet::TableKind::kLinked: return "LINK";
    case jet::TableKind::kQuery: return "VIEW";
  }
  // Reached only for a value outside the listed kinds.
  return "TABLE";
}

// Sizes are set to 0, so DefinedSize reports 0 for the fields of schema rowsets.
std::vector<ColumnSpec> Specs(std::initializer_list<std::pair<const char*, int>> cols) {
  std::vector<ColumnSpec> out;
  for (auto& [name, type] : cols) out.push_back(ColumnSpec{name, type, 0});
  return out;
}

// Local tables (user, system and Access tables), ordered by type and name.
std::vector<const jet::CatalogEntry*> OrderedTables(jet::Database& db, bool local_only) {
  // With local_only set, queries and linked tables are left out, because the callers that set it
  // go on to load the definition of each table.
  std::vector<const jet::CatalogEntry*> out;
  for (const jet::CatalogEntry* e : db.TableEntries()) {
    jet::TableKind k = jet::Database::KindOf(*e);
    if (local_only && (k == jet::TableKind::kQuery || k == jet::TableKind::kLinked)) continue;
    out.push_back(e);
  }
  // Types sort by their names, which puts ACCESS TABLE first, then LINK, SYSTEM TABLE, TABLE and
  // VIEW; within a type, names sort without regard to case. The type names are compared as
  // std::string, since comparing the raw pointers would order them by address.
  std::stable_sort(out.begin(), out.end(), [](const jet::CatalogEntry* a, const jet::CatalogEntry* b) {
    std::string ta = TableTypeName(jet::Database::KindOf(*a)), tb = TableTypeName(jet::Database::KindOf(*b));
    if (ta != tb) return ta < tb;
    return FoldCase(a->name) < FoldCase(b->name);
  });
  return out;
}

// Gives one row per catalog entry, queries and linked tables included. Values are matched to
// columns by position alone, here and in the other rowsets, so a change to the column list needs
// the same change in the row.
std::unique_ptr<RecordSource> TablesRowset(jet::Database& db) {
  using namespace jet::adtype;
  auto cols = Specs({{"TABLE_CATALOG", kVarWChar}, {"TABLE_SCHEMA", kVarWChar}, {"TABLE_NAME", kVarWChar},
                     {"TABLE_TYPE", kVarWChar}, {"TABLE_GUID", kGuid}, {"DESCRIPTION", kVarWChar},
                     {"TABLE_PROPID", kInteger}, {"DATE_CREATED", kDate}, {"DATE_MODIFIED", kDate}});
  std::vector<std::vector<Variant>> rows;
  for (const jet::CatalogEntry* e : OrderedTables(db, false)) {
    // Stays null when the entry has no such property.
    Variant description = kNull;
    jet::PropertySet props;
    jet::Status s = jet::Database::TableProperties(*e, db.version(), db.header().code_page, &props);
    if (!s.ok()) Throw(s);
    if (const jet::Property* p = props.Find("", "Description")) description = Text(p->value.ToText());
    rows.push_back({kNull, kNull, Text(e->name), Text(TableTypeName(jet::Database::KindOf(*e))), kNull, description,
                    kNull, Variant(jet::OleDate{e->date_create}), Variant(jet::OleDate{e->date_update})});
  }
  return std::make_unique<MemorySource>(std::move(cols), std::move(rows));
}

// Gives one row per column of each local table, with 28 values to match the 28 columns declared
// below.
std::unique_ptr<RecordSource> ColumnsRowset(jet::Database& db) {
  using namespace jet::adtype;
  auto cols = Specs({{"TABLE_CATALOG", kVarWChar}, {"TABLE_SCHEMA", kVarWChar}, {"TABLE_NAME", kVarWChar},
                     {"COLUMN_NAME", kVarWChar}, {"COLUMN_GUID", kGuid}, {"COLUMN_PROPID", kInteger},
                     {"ORDINAL_POSITION", kInteger}, {"COLUMN_HASDEFAULT", kBoolean}, {"COLUMN_DEFAULT", kVarWChar},
                     {"COLUMN_FLAGS", kInteger}, {"IS_NULLABLE", kBoolean}, {"DATA_TYPE", kSmallInt},
                     {"TYPE_GUID", kGuid}, {"CHARACTER_MAXIMUM_LENGTH", kInteger},
                     {"CHARACTER_OCTET_LENGTH", kInteger}, {"NUMERIC_PRECISION", kSmallInt},
                     {"NUMERIC_SCALE", kSmallInt}, {"DATETIME_PRECISION", kInteger},
                     {"CHARACTER_SET_CATALOG", kVarWChar}, {"CHARACTER_SET_SCHEMA", kVarWChar},
                     {"CHARACTER_SET_NAME", kVarWChar}, {"COLLATION_CATALOG", kVarWChar},
                     {"COLLATION_SCHEMA", kVarWChar}, {"COLLATION_NAME", kVarWChar}, {"DOMAIN_CATALOG", kVarWChar},
                     {"DOMAIN_SCHEMA", kVarWChar}, {"DOMAIN_NAME", kVarWChar}, {"DESCRIPTION", kVarWChar}});
  std::vector<std::vector<Variant>> rows;
  for (const jet::CatalogEntry* e : OrderedTables(db, true)) {
    std::shared_ptr<const jet::TableInfo> t;
    jet::Status s = db.GetTable(e->name, &t);
    if (!s.ok()) Throw(s);
    for (const jet::ColumnSchema& c : jet::DescribeColumns(*t, db.version())) {
      Variant description = kNull;
      if (const jet::Property* p = t->properties.Find(c.column_name, "Description")) description = Text(p->value.ToText());
      // Lengths, precision and scale arrive as variants and are passed on unchanged, so null still
      // marks a column to which they do not apply.
      rows.push_back({kNull, kNull, Text(c.table_name), Text(c.column_name), kNull, kNull, Int(c.ordinal_position),
                      Variant(c.has_default), c.column_default, Int(c.column_flags), Variant(c.is_nullable),
                      Variant(int16_t(c.data_type)), kNull, c.character_maximum_length, c.character_octet_length,
                      c.numeric_precision, c.numeric_scale, c.datetime_precision, kNull, kNull, kNull, kNull, kNull,
                      kNull, kNull, kNull, kNull, description});
    }
  }
  return std::make_unique<MemorySource>(std::move(cols), std::move(rows));
}

// Gives one row per key column, not per key. A key on two columns appears as ORDINAL 1 and 2 under
// the same PK_NAME, and a table without a primary key adds no row.
std::unique_ptr<RecordSource> PrimaryKeysRowset(jet::Database& db) {
  using namespace jet::adtype;
  auto cols = Specs({{"TABLE_CATALOG", kVarWChar}, {"TABLE_SCHEMA", kVarWChar}, {"TABLE_NAME", kVarWChar},
                     {"COLUMN_NAME", kVarWChar}, {"COLUMN_GUID", kGuid}, {"COLUMN_PROPID", kInteger},
                     {"ORDINAL", kInteger}, {"PK_NAME", kVarWChar}});
  std::vector<std::vector<Variant>> rows;
  for (const jet::CatalogEntry* e : OrderedTables(db, true)) {
    std::shared_ptr<const jet::TableInfo> t;
    jet::Status s = db.GetTable(e->name, &t);
    if (!s.ok()) Throw(s);
    for (const jet::IndexSchema& ix : jet::DescribeIndexes(*t, false)) {
      if (!ix.primary_key) continue;
      for (size_t i = 0; i < ix.columns.size(); ++i)
        rows.push_back({kNull, kNull, Text(t->name), Text(ix.columns[i]), kNull, kNull, Int(int64_t(i) + 1),
                        Text(ix.name)});
    }
  }
  return std::make_unique<MemorySource>(std::move(cols), std::move(rows));
}

// Gives one row per pair of related columns. Relationships that are not enforced are skipped.
std::unique_ptr<RecordSource> ForeignKeysRowset(jet::Database& db) {
  using namespace jet::adtype;
  auto cols = Specs({{"PK_TABLE_CATALOG", kVarWChar}, {"PK_TABLE_SCHEMA", kVarWChar}, {"PK_TABLE_NAME", kVarWChar},
                     {"PK_COLUMN_NAME", kVarWChar}, {"PK_COLUMN_GUID", kGuid}, {"PK_COLUMN_PROPID", kInteger},
                     {"FK_TABLE_CATALOG", kVarWChar}, {"FK_TABLE_SCHEMA", kVarWChar}, {"FK_TABLE_NAME", kVarWChar},
                     {"FK_COLUMN_NAME", kVarWChar}, {"FK_COLUMN_GUID", kGuid}, {"FK_COLUMN_PROPID", kInteger},
                     {"ORDINAL", kInteger}, {"UPDATE_RULE", kVarWChar}, {"DELETE_RULE", kVarWChar},
                     {"PK_NAME", kVarWChar}, {"FK_NAME", kVarWChar}, {"DEFERRABILITY", kSmallInt}});
  std::vector<jet::Relationship> rels;
  jet::Status s = db.Relationships(&rels);
  if (!s.ok()) Throw(s);
  std::vector<std::vector<Variant>> rows;
  for (const jet::Relationship& r : rels) {
    if (!r.enforced()) continue;
    // Stays null if the referenced table has no primary key or cannot be looked up.
    Variant pk_name = kNull;
    std::shared_ptr<const jet::TableInfo> ref;
    jet::Status found = db.GetTable(r.referenced_table, &ref);
    if (found.ok()) {
      for (const jet::IndexSchema& ix : jet::DescribeIndexes(*ref, false))
        if (ix.primary_key) pk_name = Text(ix.name);
    } else if (found.code() != jet::kErrInCommand) {
      // Only kErrInCommand is tolerated, and then the relationship is still listed, without a key
      // name. Other failures end the whole rowset.
      Throw(found);
    }
    const char* update = r.cascade_updates() ? "CASCADE" : "NO ACTION";
    // Cascading is tested first, so it wins if both settings are present.
    const char* del = r.cascade_deletes() ? "CASCADE" : (r.grbit & 0x2000) ? "SET NULL" : "NO ACTION";
    // Walks columns and referenced_columns side by side, so the second must be at least as long as
    // the first.
    for (size_t i = 0; i < r.columns.size(); ++i)
      rows.push_back({kNull, kNull, Text(r.referenced_table), Text(r.referenced_columns[i]), kNull, kNull, kNull,
                      kNull, Text(r.table), Text(r.columns[i]), kNull, kNull, Int(int64_t(i) + 1), Text(update),
                      Text(del), pk_name, Text(r.name), Variant(int16_t(3))});
  }
  return std::make_unique<MemorySource>(std::move(cols), std::move(rows));
}

// Built from the fixed list of provider types alone, which is why it takes no database.
std::unique_ptr<RecordSource> ProviderTypesRowset() {
  using namespace jet::adtype;
  auto cols = Specs({{"TYPE_NAME", kVarWChar}, {"DATA_TYPE", kSmallInt}, {"COLUMN_SIZE", kInteger},
                     {"LITERAL_PREFIX", kVarWChar}, {"LITERAL_SUFFIX", kVarWChar}, {"CREATE_PARAMS", kVarWChar},
                     {"IS_NULLABLE", kBoolean}, {"CASE_SENSITIVE", kBoolean}, {"SEARCHABLE", kInteger},
                     {"UNSIGNED_ATTRIBUTE", kBoolean}, {"FIXED_PREC_SCALE", kBoolean},
                     {"AUTO_UNIQUE_VALUE", kBoolean}, {"LOCAL_TYPE_NAME", kVarWChar}, {"MINIMUM_SCALE", kSmallInt},
                     {"MAXIMUM_SCALE", kSmallInt}, {"GUID", kGuid}, {"TYPELIB", kVarWChar}, {"VERSION", kVarWChar},
                     {"IS_LONG", kBoolean}, {"BEST_MATCH", kBoolean}, {"IS_FIXEDLENGTH", kBoolean}});
  std::vector<std::vector<Variant>> rows;
  for (const jet::ProviderType& t : jet::ProviderTypes()) {
    bool text = t.data_type == kWChar;
    bool binary = t.data_type == kBinary;
    // Shows how a literal is written: text as 'x', dates as #x#, and binary with a leading 0x and
    // no suffix.
    Variant prefix = text ? Text("'") : binary ? Text("0x") : t.data_type == kDate ? Text("#") : kNull;
    Variant suffix = text ? Text("'") : t.data_type == kDate ? Text("#") : kNull;
    // Long types take no maximum length, so they get no parameter even when they hold text or
    // binary data.
    Variant params = (text || binary) && !t.is_long ? Text("max length")
                     : t.data_type == kNumeric   ? Text("precision,scale")
                                                 : kNull;
    // Being unsigned makes sense for numbers only. Other types report null there, and among the
    // numeric ones only kUnsignedTinyInt reports true.
    bool numeric = t.data_type == kSmallInt || t.data_type == kInteger || t.data_type == kSingle ||
                   t.data_type == kDouble || t.data_type == kCurrency || t.data_type == kNumeric ||
                   t.data_type == kUnsignedTinyInt;
    rows.push_back({Text(t.name), Variant(int16_t(t.data_type)), Int(t.column_size), prefix, suffix, params,
                    Variant(true), Variant(false), Int(t.is_long ? 1 : 4),
                    numeric ? Variant(t.data_type == kUnsignedTinyInt) : kNull,
                    Variant(t.data_type == kCurrency), Variant(false), kNull,
                    t.data_type == kNumeric ? Variant(int16_t(0)) : kNull,
                    t.data_type == kNumeric ? Variant(int16_t(28)) : kNull, kNull, kNull, kNull, Variant(t.is_long),
                    Variant(true), Variant(t.fixed_length)});
  }
  return std::make_unique<MemorySource>(std::move(cols), std::move(rows));
}

// ---------------------------------------------------------------------------
// Filters

struct Clause {
  // One comparison of a filter. The value is text for a literal in quotes or '#', a double for a
  // bare number, and null for the word NULL.
  std::string field;
  std::string op;  // = <> < > <= >= like
  Variant value;
};

// Reads a filter into groups in which AND binds tighter than OR: "a=1 AND b=2 OR c=3" gives one
// group with a and b and another with c. Parentheses are not understood and raise an error. Only a
// view is held, so the text must outlive the parser.
class FilterParser {
 public:
  explicit FilterParser(std::string_view s) : s_(s) {}

  // OR of AND-groups.
  std::vector<std::vector<Clause>> Parse() {
    // Starts with one group so that back() is valid for the first clause.
    std::vector<std::vector<Clause>> groups(1);
    for (;;) {
      groups.back().push_back(ParseClause());
      SkipSpace();
      if (i_ >= s_.size()) break;
      // The next clause joins the current group; only OR opens a new one.
      if (Word("and")) continue;
      if (Word("or")) {
        groups.emplace_back();
        continue;
      }
      Fail();
    }
    return groups;
  }

 private:
  [[noreturn]] void Fail() {
    throw ComError(kErrWrongArguments);
  }
  void SkipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool Word(const char* w) {
    SkipSpace();
    size_t n = std::char_traits<char>::length(w);
    if (i_ + n > s_.size()) return false;
    for (size_t k = 0; k < n; ++k)
      if (std::tolower(static_cast<unsigned char>(s_[i_ + k])) != w[k]) return false;
    // Keeps a longer word such as "order" from being read as "or".
    if (i_ + n < s_.size() && std::isalnum(static_cast<unsigned char>(s_[i_ + n]))) return false;
    i_ += n;
    return true;
  }
  Clause ParseClause() {
    SkipSpace();
    Clause c;
    if (i_ < s_.size() && s_[i_] == '[') {
      size_t end = s_.find(']', i_);
      if (end == std::string_view::npos) Fail();
      c.field = std::string(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
    } else {
      size_t start = i_;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
      c.field = std::string(s_.substr(start, i_ - start));
    }
    // Also catches an opening parenthesis, a dangling AND or OR, and empty text, none of which
    // begins with a name.
    if (c.field.empty()) Fail();
    SkipSpace();
    if (Word("like")) {
      c.op = "like";
    } else {
      // The longer operators come first. Were "<" tried before "<=", the '=' would be left over
      // and fail as a value.
      static const char* ops[] = {"<>", "<=", ">=", "=", "<", ">"};
      for (const char* op : ops) {
        size_t n = std::char_traits<char>::length(op);
        if (s_.substr(i_, n) == op) {
          c.op = op;
          i_ += n;
          break;
        }
      }
      if (c.op.empty()) Fail();
    }
    SkipSpace();
    if (i_ >= s_.size()) Fail();
    if (s_[i_] == '\'' || s_[i_] == '#') {
      char q = s_[i_++];
      std::string v;
      for (;;) {
        if (i_ >= s_.size()) Fail();
        if (s_[i_] == q) {
          // A doubled single quote stands for one, so 'it''s' gives it's. Between '#' marks there
          // is no such doubling.
          if (q == '\'' && i_ + 1 < s_.size() && s_[i_ + 1] == q) {
            v += q;
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        v += s_[i_++];
      }
      c.value = Variant(v);
    } else if (Word("null")) {
      c.value = Variant::MakeNull();
    } else {
      size_t start = i_;
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == '-' ||
                                s_[i_] == '+' || s_[i_] == 'e' || s_[i_] == 'E'))
        ++i_;
      // An unquoted word fails here: in "State = Open" the 'O' cannot begin a number.
      if (i_ == start) Fail();
      c.value = Variant(std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr));
    }
    return c;
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool LikeMatch(const std::string& text, const std::string& pattern) {
  // '*' or '%' as wildcards at either end; the rest compared literally.
  std::string p = FoldCase(pattern), t = FoldCase(text);
  // "ab*" asks for a beginning, "*ab" for an ending and "*ab*" for any place; without a wildcard
  // the texts must be equal. A lone "*" leaves an empty ending, which fits any text.
  bool lead = !p.empty() && (p.front() == '*' || p.front() == '%');
  if (lead) p.erase(0, 1);
  bool trail = !p.empty() && (p.back() == '*' || p.back() == '%');
  if (trail) p.pop_back();
  if (lead && trail) return t.find(p) != std::string::npos;
  // The size test has to come first: for a text shorter than the pattern the subtraction would
  // wrap around.
  if (lead) return t.size() >= p.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
  if (trail) return t.compare(0, p.size(), p) == 0;
  return t == p;
}

// Decides a single clause for one value. Against NULL only "=" and "<>" can hold.
bool Matches(const Variant& v, const Clause& c) {
  if (c.value.null()) return c.op == "=" ? v.null() : c.op == "<>" ? !v.null() : false;
  // A null value fails any other clause, even "<>", so Name <> 'x' also drops rows without a name.
  if (v.null() || v.empty()) return false;
  int cmp;
  if (c.op == "like") return LikeMatch(v.ToText(), c.value.ToText());
  // Text on either side makes it a comparison of folded texts, where "10" comes before "9". Only
  // when neither side is text are the values compared as numbers.
  if (c.value.is_text() || v.is_text()) {
    std::string a = FoldCase(v.ToText()), b = FoldCase(c.value.ToText());
    cmp = a < b ? -1 : a > b ? 1 : 0;
  } else {
    double a = v.AsDouble(), b = c.value.AsDouble();
    cmp = a < b ? -1 : a > b ? 1 : 0;
  }
  if (c.op == "=") return cmp == 0;
  if (c.op == "<>") return cmp != 0;
  if (c.op == "<") return cmp < 0;
  if (c.op == ">") return cmp > 0;
  if (c.op == "<=") return cmp <= 0;
  // The parser lets no other operator through, so what remains is ">=".
  return cmp >= 0;
}

}  // namespace

// Numbers not listed get the general text, which is why Recordset::Filter supplies its own message
// with kErrNotSupported.
std::string ComError::StandardText(uint32_t number) {
  switch (number) {
    case kErrBofOrEof:
      return "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a "
             "current record.";
    case kErrItemNotFound:
      return "Item cannot be found in the collection corresponding to the requested name or ordinal.";
    case kErrObjectClosed: return "Operation is not allowed when the object is closed.";
    case kErrObjectOpen: return "Operation is not allowed when the object is open.";
    case kErrWrongArguments:
      return "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.";
    case kErrProviderNotFound: return "Provider cannot be found. It may not be properly installed.";
    default: return "Unspecified error";
  }
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection() = default;
Connection::~Connection() {
  // An exception leaving a destructor would end the program, so the error is dropped. Callers who
  // need to know whether the writer was released properly should call Close, which lets the error
  // through.
  try {
    ReleaseWriter();
  } catch (const ComError&) {
  }
}

// The separate user, password and option arguments are ignored; the database password is taken
// from the connection string.
void Connection::Open(const std::string& connection_string, const std::string&, const std::string&, long) {
  if (db_ || writer_) throw ComError(kErrObjectOpen);
  ADODB::ConnectionString cs = ADODB::ConnectionString::Parse(connection_string);
  // Folded and trimmed, so case and surrounding blanks in the provider name do not matter.
  std::string provider = FoldCase(Trim(cs.provider));
  if (provider != "microsoft.jet.oledb.4.0")
    throw ComError(kErrProviderNotFound);
  if (cs.data_source.empty()) throw ComError(jet::kErrFail, "Could not find file ''.");
  path_ = cs.data_source;
  password_ = cs.database_password;
  // When a writer for this file can be joined, no database is opened here. This is why State,
  // Close and the other methods look at writer_ as well as db_.
  if (AttachExistingWriter(cs.data_source, cs.database_password)) {
    connection_string_ = connection_string;
    mode_ = cs.mode;
    return;
  }
  // Opened into a local first, so a failure leaves db_ empty and the connection still closed.
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(cs.data_source, cs.database_password, &db);
  if (!s.ok()) Throw(s);
  db_ = std::move(db);
  connection_string_ = connection_string;
  mode_ = cs.mode;
}

int Connection::State() const { return db_ || writer_ ? adStateOpen : adStateClosed; }

void Connection::Close() {
  // Closing twice is an error, not a no-op.
  if (!db_ && !writer_) throw ComError(kErrObjectClosed);
  db_.reset();
  ReleaseWriter();
}

std::shared_ptr<Recordset> Connection::OpenSchema(SchemaEnum schema) {
  if (!db_ && !writer_) throw ComError(kErrObjectClosed);
  // The local shared pointer keeps the database alive while the rows are gathered. They end up in
  // memory, so the resulting record set no longer depends on the connection.
  std::shared_ptr<jet::Database> db = database();
  std::unique_ptr<RecordSource> source;
  switch (schema) {
    case adSchemaTables: source = TablesRowset(*db); break;
    case adSchemaColumns: source = ColumnsRowset(*db); break;
    case adSchemaPrimaryKeys: source = PrimaryKeysRowset(*db); break;
    case adSchemaForeignKeys: source = ForeignKeysRowset(*db); break;
    case adSchemaProviderTypes: source = ProviderTypesRowset(); break;
    default:
      throw ComError(jet::kErrFail, "Object or provider is not capable of performing requested operation.");
  }
  auto rs = std::make_shared<Recordset>();
  rs->Attach(std::move(source));
  return rs;
}

// A SELECT or a table option gives a record set; anything else is run as a change. A bare table
// name without a table option therefore goes to ExecuteChange, whereas Recordset::Open would read
// that table.
std::shared_ptr<Recordset> Connection::Execute(const std::string& command_text, long* records_affected, long options) {
  if (!db_ && !writer_) throw ComError(kErrObjectClosed);
  // Set to zero up front, so the caller has a defined value after a query too.
  if (records_affected) *records_affected = 0;
  Lexer probe(command_text);
  if (!probe.Keyword("select") && options != adCmdTable && options != adCmdTableDirect)
    return ExecuteChange(command_text, records_affected);
  auto rs = std::make_shared<Recordset>();
  rs->Attach(OpenSource(database(), command_text, options, InfoMessage));
  return rs;
}

// ---------------------------------------------------------------------------
// Recordset and Field

Recordset::Recordset() = default;
Recordset::~Recordset() {
  // Finishing a pending row can fail, and an exception must not leave the destructor. Close
  // reports such an error instead.
  try {
    FinishAdding();
  } catch (const ComError&) {
  }
}

void Recordset::Attach(std::unique_ptr<RecordSource> source) {
  source_ = std::move(source);
  // A filter belongs to the rows it was set on, so its text does not carry over to a new source.
  filter_text_.clear();
}

void Recordset::Open(const std::string& source, Connection& connection, int, int lock_type, long options) {
  if (source_) throw ComError(kErrObjectOpen);
  if (!connection.database()) throw ComError(kErrObjectClosed);
  // Leaving the lock type unspecified keeps the one already stored in the record set.
  if (lock_type != adLockUnspecified) lock_type_ = lock_type;
  // A table opened for changes takes the writer first, so that the rows
  // are read through it.
  PrepareForAdding(connection, source, lock_type_, options);
  Attach(OpenSource(connection.database(), source, options, connection.InfoMessage));
}

void Recordset::Close() {
  CheckOpen();
  // Comes before the source is dropped, so if finishing the pending row fails, the record set is
  // still open.
  FinishAdding();
  source_.reset();
}

int Recordset::State() const { return source_ ? adStateOpen : adStateClosed; }

// Guards the methods that use source_, which is null before Attach and after Close.
void Recordset::CheckOpen() const {
  if (!source_) throw ComError(kErrObjectClosed);
}

bool Recordset::Eof() const {
  CheckOpen();
  return source_->Eof();
}

bool Recordset::Bof() const {
  CheckOpen();
  return source_->Bof();
}

void Recordset::MoveFirst() {
  CheckOpen();
  source_->MoveFirst();
}

void Recordset::MoveNext() {
  CheckOpen();
  if (source_->Eof()) throw ComError(kErrBofOrEof);
  source_->MoveNext();
}

size_t Recordset::FieldCount() const {
  CheckOpen();
  return source_->FieldCount();
}

size_t Recordset::FieldIndex(const std::string& name) const {
  CheckOpen();
  // The exact spelling first: the common case, and no case folding needed.
  for (size_t i = 0; i < source_->FieldCount(); ++i)
    if (source_->FieldName(i) == name) return i;
  // Reached only when no spelling matches exactly. Where two names differ in case alone, the exact
  // one therefore wins; otherwise the first match is taken.
  for (size_t i = 0; i < source_->FieldCount(); ++i)
    if (NamesEqual(source_->FieldName(i), name)) return i;
  throw ComError(kErrItemNotFound);
}

Field Recordset::Fields(size_t index) {
  CheckOpen();
  if (index >= source_->FieldCount())
    throw ComError(kErrItemNotFound);
  // The Field stores this record set and an index, not a value. It follows the current row as the
  // record set moves and must not outlive the record set.
  return Field(this, index);
}

Field Recordset::Fields(const std::string& name) { return Field(this, FieldIndex(name)); }

Variant Recordset::ValueAt(size_t index) {
  CheckOpen();
  // While a row is being added, reads come from its pending values and not from the source's
  // current row.
  if (adding_ && index < new_row_.size()) return new_row_[index];
  return source_->Value(index);
}

void Recordset::Filter(std::string_view criteria) {
  CheckOpen();
  std::string text = Trim(criteria);
  // Blank text and "0" both mean no filter.
  if (text.empty() || text == "0") {
    Filter(0);
    return;
  }
  if (!source_->Filterable())
    throw ComError(kErrNotSupported, "Current provider does not support the necessary interface for filtering.");
  auto groups = FilterParser(text).Parse();
  // Resolve field names once.
  std::vector<std::vector<std::pair<size_t, Clause>>> resolved;
  // An unknown field name throws in this loop, before the source is touched, so the previous
  // filter stays in force.
  for (auto& g : groups) {
    resolved.emplace_back();
    for (auto& c : g) resolved.back().emplace_back(FieldIndex(c.field), c);
  }
  // A row passes as soon as all clauses of one group hold. The resolved clauses are captured by
  // copy, because the locals are gone once this call returns.
  source_->SetFilter([resolved](const std::vector<Variant>& row) {
    for (const auto& g : resolved) {
      bool all = true;
      for (const auto& [index, clause] : g)
        if (!Matches(row[index], clause)) {
          all = false;
          break;
        }
      if (all) return true;
    }
    return false;
  });
  // Stored last, so a filter that fails to parse or resolve leaves the old text in place.
  filter_text_ = text;
}

// Zero, the only number accepted, removes the filter. A source that cannot be filtered is rewound
// instead, so either way the record set ends up on its first row.
void Recordset::Filter(int zero) {
  CheckOpen();
  if (zero != 0) throw ComError(kErrWrongArguments);
  if (source_->Filterable()) source_->SetFilter(nullptr);
  else source_->MoveFirst();
  filter_text_.clear();
}

const std::string& Field::Name() const { return rs_->source_->FieldName(index_); }
int Field::Type() const { return rs_->source_->FieldType(index_); }
int64_t Field::DefinedSize() const { return rs_->source_->FieldSize(index_); }
// Goes through ValueAt, not straight to the source, so that it sees the values of a row being
// added.
Variant Field::Value() const { return rs_->ValueAt(index_); }

}  // namespace quillory::ADODB

// ---------------------------------------------------------------------------
// ADOX

namespace quillory::ADOX {

// Positions start at 0 here. The result refers to the stored item, so changes made through it
// reach the collection.
template <typename T>
T& Collection<T>::Item(size_t index) {
  if (index >= items_.size())
    throw ComError(ADODB::kErrItemNotFound);
  return items_[index];
}

// Searches in order without regard to case and returns the first match; a missing name throws.
template <typename T>
T& Collection<T>::Item(const std::string& name) {
  for (T& item : items_)
    if (jet::NamesEqual(item.Name, name)) return item;
  throw ComError(ADODB::kErrItemNotFound);
}

// The two Item templates are defined in this source file, so each item type has to be instantiated
// here, or code elsewhere that uses it would not link.
template class Collection<Property>;
template class Collection<Column>;
template class Collection<Index>;
template class Collection<Table>;

// Reads the whole structure at once into tables_. The result is a snapshot: later changes to the
// database show only after the connection is assigned again.
void Catalog::ActiveConnection(ADODB::Connection& connection) {
  auto db = connection.database();
  if (!db) throw ComError(ADODB::kErrObjectClosed);
  db_ = std::move(db);
  tables_ = Collection<Table>();
  for (const jet::CatalogEntry* e : ADODB::OrderedTables(*db_, false)) {
    Table t;
    t.Name = e->name;
    t.Type = ADODB::TableTypeName(jet::Database::KindOf(*e));
    // Other entries keep just their name and type, with no columns or indexes.
    if (e->type == jet::kObjectTable) {
      std::shared_ptr<const jet::TableInfo> info;
      jet::Status s = db_->GetTable(e->name, &info);
      if (!s.ok()) throw ComError(s);
      for (const jet::ColumnSchema& c : jet::DescribeColumns(*info, db_->version())) {
        Column col;
        col.Name = c.column_name;
        col.Type = c.field_type;
        // Uses the character length where the column has one, otherwise the length from its
        // definition.
        col.DefinedSize = c.character_maximum_length.null() ? int64_t(c.def->length) : c.character_maximum_length.AsInt64();
        // Precision and scale are plain numbers here, so null turns into 0.
        col.Precision = c.numeric_precision.null() ? 0 : int(c.numeric_precision.AsInt64());
        col.NumericScale = c.numeric_scale.null() ? 0 : int(c.numeric_scale.AsInt64());
        const jet::Property* azl = info->properties.Find(c.column_name, "AllowZeroLength");
        const jet::Property* desc = info->properties.Find(c.column_name, "Description");
        const jet::Property* rule = info->properties.Find(c.column_name, "ValidationRule");
        const jet::Property* rule_text = info->properties.Find(c.column_name, "ValidationText");
        // A property that is not set reads as empty text rather than null.
        auto text_or_empty = [](const jet::Property* p) { return p ? Variant(p->value.ToText()) : Variant(std::string()); };
        // Each property is added even when it has nothing to say, so looking it up by name does
        // not throw.
        col.properties_.Append(Property{"Autoincrement", Variant(c.autoincrement)});
        col.properties_.Append(Property{"Default", c.column_default});
        col.properties_.Append(Property{"Description", text_or_empty(desc)});
        col.properties_.Append(Property{"Nullable", Variant(c.is_nullable)});
        col.properties_.Append(Property{"Fixed Length", Variant(c.def->fixed())});
        // The seed is the next number to be given out: after a last value of 41 it is 42. Columns
        // that do not count up report 1.
        col.properties_.Append(Property{"Seed", Variant(int32_t(c.autoincrement ? info->def.autonumber_last + 1 : 1))});
        col.properties_.Append(Property{"Increment", Variant(int32_t(1))});
        col.properties_.Append(Property{"Jet OLEDB:Column Validation Text", text_or_empty(rule_text)});
        col.properties_.Append(Property{"Jet OLEDB:Column Validation Rule", text_or_empty(rule)});
        col.properties_.Append(Property{"Jet OLEDB:Allow Zero Length", Variant(azl ? azl->value.AsBool() : false)});
        col.properties_.Append(Property{"Jet OLEDB:Compressed UNICODE Strings", Variant(c.def->compressed_unicode())});
        col.properties_.Append(Property{"Jet OLEDB:Hyperlink", Variant(c.def->hyperlink())});
        col.properties_.Append(Property{"Jet OLEDB:AutoGenerate", Variant(c.def->auto_guid())});
        t.columns_.Append(std::move(col));
      }
      // Has to follow the column loop, because the index columns take their type and size from
      // t.columns_.
      for (const jet::IndexSchema& ix : jet::DescribeIndexes(*info, false)) {
        Index index;
        index.Name = ix.name;
        index.PrimaryKey = ix.primary_key;
        index.Unique = ix.unique;
        index.IgnoreNulls = ix.ignore_nulls;
        for (const std::string& name : ix.columns) {
          // A reduced copy with name, type and size; its property collection stays empty. If the
          // table has no column of that exact name, type and size keep their initial values.
          Column col;
          col.Name = name;
          for (Column& tc : t.columns_)
            if (tc.Name == name) {
              col.Type = tc.Type;
              col.DefinedSize = tc.DefinedSize;
            }
          index.columns_.Append(std::move(col));
        }
        t.indexes_.Append(std::move(index));
      }
    }
    tables_.Append(std::move(t));
  }
}

// Needs ActiveConnection to have been called. The next call to that method replaces the contents
// of the returned collection, so references to its items should not be kept across it.
Collection<Table>& Catalog::Tables() {
  if (!db_) throw ComError(ADODB::kErrObjectClosed);
  return tables_;
}

}  // namespace quillory::ADOX
