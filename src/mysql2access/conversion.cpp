#include "mysql2access/conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "dbaccess/mysql_rs.h"
#include "dbaccess/mysql_stream.h"
#include "dbaccess/sql_text.h"
#include "jet/format/database.h"
#include "jet/format/property_list.h"
#include "jet/format/variant.h"
#include "jet/write/write_store.h"
#include "jet/write/writer.h"
#include "mysql2access/module1.h"
#include "platform/file_text.h"

namespace quillory {

namespace {

using jet::ColumnType;
using jet::Status;
using JetVariant = jet::Variant;

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Reads digits at `p`; false when there are none.
bool Digits(std::string_view s, size_t& p, int64_t* value, size_t max_digits = 18) {
  size_t start = p;
  int64_t v = 0;
  while (p < s.size() && p - start < max_digits && s[p] >= '0' && s[p] <= '9') v = v * 10 + (s[p++] - '0');
  if (p == start) return false;
  *value = v;
  return true;
}

// A linear day count (days and fraction from 1899-12-30) as an OLE date,
// whose negative values keep the time of day running forward.
double LinearToOle(double linear) {
  if (linear >= 0) return linear;
  const double day = std::floor(linear);
  const double time = linear - day;
  return time == 0 ? day : day - time;
}

// "HH:MM:SS[.ffffff]" after `p` as seconds (with fraction).
bool ParseClock(std::string_view s, size_t& p, double* seconds, bool long_hours) {
  int64_t h = 0, mi = 0, se = 0;
  if (!Digits(s, p, &h, long_hours ? 4 : 2)) return false;
  if (p >= s.size() || s[p] != ':') return false;
  ++p;
  if (!Digits(s, p, &mi, 2) || mi > 59) return false;
  if (p >= s.size() || s[p] != ':') return false;
  ++p;
  if (!Digits(s, p, &se, 2) || se > 59) return false;
  if (!long_hours && h > 23) return false;
  double frac = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    double scale = 0.1;
    size_t start = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      frac += (s[p++] - '0') * scale;
      scale /= 10;
    }
    if (p == start) return false;
  }
  *seconds = static_cast<double>(h * 3600 + mi * 60 + se) + frac;
  return true;
}

}  // namespace

bool MySqlDateToOle(std::string_view text, double* oleDate) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  size_t p = 0;
  // A time alone: [-]H..H:MM:SS[.f], counted from 1899-12-30.
  if (text.find('-', 1) == std::string_view::npos && text.find(':') != std::string_view::npos) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) ++p;
    double seconds = 0;
    if (!ParseClock(text, p, &seconds, true) || p != text.size()) return false;
    *oleDate = LinearToOle((negative ? -seconds : seconds) / 86400.0);
    return true;
  }
  int64_t y = 0, m = 0, d = 0;
  if (!Digits(text, p, &y, 4) || p >= text.size() || text[p] != '-') return false;
  ++p;
  if (!Digits(text, p, &m, 2) || p >= text.size() || text[p] != '-') return false;
  ++p;
  if (!Digits(text, p, &d, 2)) return false;
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(static_cast<int>(y), static_cast<int>(m))) {
    return false;
  }
  double seconds = 0;
  if (p < text.size()) {
    if (text[p] != ' ' && text[p] != 'T') return false;
    ++p;
    if (!ParseClock(text, p, &seconds, false) || p != text.size()) return false;
  }
  const double days = static_cast<double>(jet::DaysFromCivil(y, static_cast<int>(m), static_cast<int>(d)) -
                                          jet::DaysFromCivil(1899, 12, 30));
  *oleDate = LinearToOle(days + seconds / 86400.0);
  return true;
}

namespace {

// How one source column goes into its Access column.
enum class Kind { kLong, kDecimal, kDouble, kDate, kBool, kText, kMemo, kBinary, kBitNumber };

struct CopyColumn {
  const FieldEntry* field = nullptr;
  size_t target = 0;  // position in the Access table's column order
  Kind kind = Kind::kText;
  double nulled = 0;  // zero or invalid dates, or dates Access cannot hold, stored as Null
  std::string first_bad_date;
  bool is_time = false;     // a MySQL TIME column
  double beyond_day = 0;    // TIME values below 0 or from 24 hours on
  std::string first_beyond_day;
};

// The dates a Jet date column holds: 100-01-01 to 9999-12-31 23:59:59
// (the writer's own limits).
constexpr double kFirstJetDate = -657434.0;
constexpr double kLastJetDate = 2958465.999999;

struct Run {
  Run(const ConversionOptions& o, const ConversionEvents& e) : options(o), events(e) {}
  const ConversionOptions& options;
  const ConversionEvents& events;
  ConversionResult result;
  std::unique_ptr<jet::DatabaseWriter> writer;
  bool existing = false;
  bool replaces_file = false;  // a new database that takes the place of a file
  std::string first_error;
  bool overwrite_all = false;
  bool skip_all = false;
  bool cancelled = false;
  std::string lost;  // the source connection broke: the run stops and writes nothing
  std::string target_failed;  // the Access file cannot be written (disk full, ...): the run stops

  // Notes a failure of the file itself, which no later table or row escapes.
  bool TargetBroken(const Status& s) {
    if (s.description().rfind("Disk or network error", 0) != 0) return false;
    if (target_failed.empty()) target_failed = s.description();
    return true;
  }
  double rows_so_far = 0;

  // Every text names tables and columns of the server (or carries its
  // errors, which do): each is one line of a log or report, whatever the
  // names hold.
  void Warn(const std::string& text) const {
    if (events.Warning) events.Warning(EscapeControls(text));
  }
  void Error(const std::string& text) {
    if (first_error.empty()) first_error = text;
    if (events.ConversionError) events.ConversionError(EscapeControls(text));
  }
  bool Stop() {
    if (!cancelled && events.Yield && events.Yield()) cancelled = true;
    return cancelled;
  }
};

// Errors after which the source connection is gone: the server went away,
// the connection was lost, killed or the server shuts down.
bool ConnectionLost(int32_t number) {
  return number == 2006 || number == 2013 || number == 2055 || number == 1927 || number == 1053;
}

bool IsNumericKind(Kind k) { return k == Kind::kLong || k == Kind::kDecimal || k == Kind::kDouble || k == Kind::kBitNumber; }

// The first word of a MySQL type text, in lower case ("time" of "time(6)").
std::string BaseType(const std::string& type) {
  std::string b;
  for (char ch : type) {
    if (ch == '(' || ch == ' ') break;
    b += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return b;
}

// `base`: BaseType of the source column's type.
Kind KindOf(const std::string& base, const jet::ColumnDef& c) {
  switch (c.type) {
    case ColumnType::kBoolean:
      return Kind::kBool;
    case ColumnType::kLong:
    case ColumnType::kInteger:
    case ColumnType::kByte:
      return base == "bit" ? Kind::kBitNumber : Kind::kLong;
    case ColumnType::kDecimal:
      return base == "bit" ? Kind::kBitNumber : Kind::kDecimal;
    case ColumnType::kDouble:
    case ColumnType::kSingle:
    case ColumnType::kCurrency:
      return Kind::kDouble;
    case ColumnType::kDateTime:
      return Kind::kDate;
    case ColumnType::kText:
      return Kind::kText;
    case ColumnType::kMemo:
      return Kind::kMemo;
    default:
      return Kind::kBinary;
  }
}

// The rows of one table, streamed from the server into the Access table
// jet_table of `width` columns. False when the rows could not all be read.
bool CopyRows(Run& run, TableEntry& entry, const std::string& jet_table, std::vector<CopyColumn> cols, size_t width,
              double* rejected) {
  MYSQL_CONNECTION& con = Module1::SourceConnectionRef();
  std::string query = "select ";
  for (size_t k = 0; k < cols.size(); ++k) {
    if (k != 0) query += ",";
    // The server's text of a FLOAT has six significant digits (16777216
    // reads 16777200); as a DOUBLE it has every digit of the float.
    const bool single = BaseType(cols[k].field->SourceType) == "float";
    if (single) query += "(";
    AppendQuotedIdentifier(query, cols[k].field->ColumnName());
    if (single) query += " * 1e0)";
  }
  query += " from ";
  AppendQuotedIdentifier(query, entry.Name);

  MYSQL_STREAM stream(con);
  if (!stream.Open(query)) {
    run.Error("Table '" + entry.Name + "': the rows cannot be read: " + con.Error().Description());
    return false;
  }
  std::vector<JetVariant> row(width);
  std::string first_refusal;
  // Rows count as copied once their commit succeeded: a commit that fails
  // takes the rows added since the last one with it.
  double copied = 0;
  const bool null_to_zero = Module1::NullToZero;
  const bool null_to_empty = Module1::NullToEmpty;
  while (stream.Next()) {
    if (run.Stop()) return false;
    for (size_t k = 0; k < cols.size(); ++k) {
      CopyColumn& c = cols[k];
      JetVariant& v = row[c.target];
      if (stream.IsNull(static_cast<int>(k))) {
        if (null_to_zero && IsNumericKind(c.kind)) {
          v = JetVariant(int32_t{0});
        } else if (null_to_empty && c.kind == Kind::kText) {
          v = JetVariant(std::string());
        } else {
          v = JetVariant::MakeNull();
        }
        continue;
      }
      const std::string_view text = stream.Value(static_cast<int>(k));
      switch (c.kind) {
        case Kind::kLong: {
          int32_t n = 0;
          auto r = std::from_chars(text.data(), text.data() + text.size(), n);
          v = r.ec == std::errc() && r.ptr == text.data() + text.size() ? JetVariant(n) : JetVariant(std::string(text));
          break;
        }
        case Kind::kDouble: {
          double d = 0;
          auto r = std::from_chars(text.data(), text.data() + text.size(), d);
          v = r.ec == std::errc() && r.ptr == text.data() + text.size() ? JetVariant(d) : JetVariant(std::string(text));
          break;
        }
        case Kind::kDate: {
          double d = 0;
          if (MySqlDateToOle(text, &d) && d >= kFirstJetDate && d <= kLastJetDate) {
            v = JetVariant(jet::OleDate{d});
            if (c.is_time && (d < 0 || d >= 1)) {
              if (c.beyond_day == 0) c.first_beyond_day = std::string(text);
              ++c.beyond_day;
            }
          } else {
            if (c.nulled == 0) c.first_bad_date = std::string(text);
            ++c.nulled;
            v = JetVariant::MakeNull();
          }
          break;
        }
        case Kind::kBool:
        case Kind::kBitNumber: {
          uint64_t n = 0;
          for (unsigned char b : text) n = (n << 8) | b;
          if (c.kind == Kind::kBool) {
            v = JetVariant(n != 0);
          } else {
            v = JetVariant(std::to_string(n));
          }
          break;
        }
        case Kind::kBinary:
          v = JetVariant(jet::Binary{std::string(text)});
          break;
        case Kind::kDecimal:
        case Kind::kText:
        case Kind::kMemo:
          v = JetVariant(std::string(text));
          break;
      }
    }
    Status s = run.writer->InsertRow(jet_table, row);
    if (!s && run.TargetBroken(s)) return false;
    ++run.rows_so_far;
    if (s) {
      ++copied;
    } else {
      if (*rejected == 0) first_refusal = s.description();
      ++*rejected;
    }
    if (run.events.RecordConverted) run.events.RecordConverted(run.rows_so_far);
  }
  bool complete = !stream.Failed();
  if (!complete) {
    run.Error("Table '" + entry.Name + "': reading the rows failed: " + con.Error().Description());
    if (ConnectionLost(con.Error().Number())) run.lost = con.Error().Description();
  }
  stream.Close();
  for (const CopyColumn& c : cols) {
    if (c.nulled == 0) continue;
    run.result.ValuesNulled += c.nulled;
    run.Warn("Table '" + entry.Name + "', column '" + c.field->ColumnName() + "': " +
             std::to_string(static_cast<int64_t>(c.nulled)) +
             " zero or invalid dates or dates outside 100-01-01 to 9999-12-31 23:59:59 (first: '" + c.first_bad_date +
             "') stored as Null");
  }
  for (const CopyColumn& c : cols) {
    if (c.beyond_day == 0) continue;
    run.Warn("Table '" + entry.Name + "', column '" + c.field->ColumnName() + "': " +
             std::to_string(static_cast<int64_t>(c.beyond_day)) +
             " times outside 00:00:00 to 23:59:59 (first: '" + c.first_beyond_day +
             "') are stored as 1899-12-30 plus the time, which Access shows with a date");
  }
  if (*rejected > 0) {
    // Said of the table's own name, not of the one it is built under.
    const size_t at = first_refusal.find("'" + jet_table + ".");
    if (jet_table != entry.JetTableName && at != std::string::npos) {
      first_refusal.replace(at + 1, jet_table.size(), entry.JetTableName);
    }
    run.Error("Table '" + entry.Name + "': " + std::to_string(static_cast<int64_t>(*rejected)) +
              " rows were refused by Access (first: " + first_refusal + ")");
  }
  if (Status s = run.writer->Commit(); !s) {
    if (run.TargetBroken(s)) return false;
    run.Error("Table '" + entry.Name + "': the rows could not be written: " + s.description());
    return false;
  }
  run.result.RowsCopied += copied;
  return complete;
}

// The catalog entry of a table, query or linked table of that name
// (compared as Jet compares names), or null.
const jet::CatalogEntry* NameTaken(jet::Database& db, const std::string& name) {
  for (const jet::CatalogEntry* e : db.TableEntries()) {
    if (jet::NamesEqual(e->name, name)) return e;
  }
  return nullptr;
}

// Drops a table of the existing database, with the relationships on
// either side of it (said in the log).
bool DropTable(Run& run, const std::string& jet_table) {
  std::vector<jet::Relationship> rels;
  if (Status s = run.writer->database().Relationships(&rels); !s) {
    run.Error("Can't Overwrite table '" + jet_table + "': " + s.description());
    return false;
  }
  auto same = [](const std::string& a, const std::string& b) { return jet::NamesEqual(a, b); };
  for (const jet::Relationship& r : rels) {
    if (!same(r.table, jet_table) && !same(r.referenced_table, jet_table)) continue;
    if (Status s = run.writer->Execute("ALTER TABLE [" + r.table + "] DROP CONSTRAINT [" + r.name + "]"); !s) {
      run.Error("Can't Overwrite table '" + jet_table + "': " + s.description());
      return false;
    }
    run.Warn("Relationship '" + r.name + "' between '" + r.referenced_table + "' and '" + r.table +
             "' was dropped with table '" + jet_table + "'");
  }
  if (Status s = run.writer->Execute("DROP TABLE [" + jet_table + "]"); !s) {
    run.Error("Can't Overwrite table '" + jet_table + "': " + s.description());
    return false;
  }
  return true;
}

enum class TableOutcome { kDone, kFailed, kSkipped, kStop };

// A name for a table under construction that nothing in the file has.
std::string FreeTableName(jet::Database& db) {
  for (int n = 1;; ++n) {
    const std::string name = "~quillory" + std::to_string(n);
    if (NameTaken(db, name) == nullptr) return name;
  }
}

// Runs a statement of the table on the Access table of that name.
Status ExecuteOn(jet::DatabaseWriter& writer, const std::string& sql, const std::string& jet_table) {
  jet::SqlStatement statement;
  if (Status s = jet::ParseJetSql(sql, &statement); !s) return s;
  statement.table = jet_table;
  return writer.Execute(statement);
}

// Creates the table as jet_table, with its indexes, and copies its rows
// (unless definitions only). kDone when all of it succeeded.
TableOutcome BuildTable(Run& run, TableEntry& entry, const std::vector<const FieldEntry*>& fields,
                        const std::string& jet_table) {
  if (Status s = ExecuteOn(*run.writer, Module1::CreateTableStatement(entry), jet_table); !s) {
    if (run.TargetBroken(s)) return TableOutcome::kStop;
    run.Error("Table '" + entry.Name + "' cannot be created: " + s.description());
    return TableOutcome::kFailed;
  }
  bool ok = true;
  if (Module1::ConvertIndexes) {
    for (const std::string& statement : Module1::IndexStatements) {
      if (statement.empty()) continue;
      if (Status s = ExecuteOn(*run.writer, statement, jet_table); !s) {
        run.Error("Table '" + entry.Name + "': an index cannot be created (" + s.description() + "): " + statement);
        ok = false;
      }
    }
  }

  if (!run.options.DefinitionOnly) {
    std::shared_ptr<const jet::TableInfo> info;
    if (Status s = run.writer->database().GetTable(jet_table, &info); !s) {
      run.Error("Table '" + entry.Name + "': " + s.description());
      return TableOutcome::kFailed;
    }
    const std::vector<const jet::ColumnDef*> order = info->def.ColumnsInOrder();
    std::vector<CopyColumn> cols;
    for (const FieldEntry* f : fields) {
      CopyColumn c;
      c.field = f;
      auto it = std::find_if(order.begin(), order.end(), [&](const jet::ColumnDef* d) { return d->name == f->JetColumnName; });
      if (it == order.end()) {
        run.Error("Table '" + entry.Name + "': the Access column of '" + f->ColumnName() + "' is missing");
        return TableOutcome::kFailed;
      }
      c.target = static_cast<size_t>(it - order.begin());
      const std::string base = BaseType(f->SourceType);
      c.kind = KindOf(base, **it);
      c.is_time = c.kind == Kind::kDate && base == "time";
      cols.push_back(std::move(c));
    }
    double rejected = 0;
    bool copied = CopyRows(run, entry, jet_table, std::move(cols), order.size(), &rejected);
    if (run.cancelled || !run.lost.empty() || !run.target_failed.empty()) return TableOutcome::kStop;
    run.result.RowsRejected += rejected;
    ok = ok && copied && rejected == 0;
  } else if (Status s = run.writer->Commit(); !s) {
    if (run.TargetBroken(s)) return TableOutcome::kStop;
    run.Error("Table '" + entry.Name + "': " + s.description());
    return TableOutcome::kFailed;
  }
  return ok ? TableOutcome::kDone : TableOutcome::kFailed;
}

TableOutcome ConvertTable(Run& run, int index) {
  TableEntry& entry = Module1::TableEntries[index];
  entry.Converted = false;
  if (run.Stop()) return TableOutcome::kStop;

  std::string error;
  if (!Module1::ReadMySqlTableDefinition(entry.Name, static_cast<int16_t>(index), &error)) {
    run.Error("Table '" + entry.Name + "': its definition cannot be read: " + error);
    MYSQL_CONNECTION& con = Module1::SourceConnectionRef();
    if (con.State() != 0 || ConnectionLost(con.Error().Number())) {
      run.lost = error;
      return TableOutcome::kStop;
    }
    return TableOutcome::kFailed;
  }
  for (const std::string& note : entry.Notes) run.Warn(note);

  std::vector<const FieldEntry*> fields;
  for (int j = 0; j < entry.FieldCount && j < static_cast<int>(entry.Fields.size()); ++j) {
    const FieldEntry& f = entry.Fields[j];
    if (!f.Selected) continue;
    if (!f.DefinitionRead) {
      run.Error("Table '" + entry.Name + "': the column '" + f.ColumnName() + "' is not in the MySQL table");
      return TableOutcome::kFailed;
    }
    fields.push_back(&f);
  }
  if (fields.empty()) {
    run.Error("Table '" + entry.Name + "': no column to convert");
    return TableOutcome::kFailed;
  }
  if (fields.size() > static_cast<size_t>(jet::kMaxTableColumns)) {
    run.Error("Table '" + entry.Name + "': Access tables take at most 255 columns");
    return TableOutcome::kFailed;
  }

  // "Table exists" is asked of the catalog, never read from an error.
  std::string replaced;  // the existing table this one replaces
  if (const jet::CatalogEntry* taken = run.existing ? NameTaken(run.writer->database(), entry.JetTableName) : nullptr) {
    if (jet::Database::KindOf(*taken) != jet::TableKind::kUser) {
      // Nothing is dropped on its way to a refusal.
      run.Error("Can't Overwrite table '" + entry.JetTableName + "': it is a system table, a query or a linked table");
      return TableOutcome::kFailed;
    }
    if (run.skip_all) return TableOutcome::kSkipped;
    if (!run.overwrite_all) {
      TableExistsAnswer a = run.events.TableExists ? run.events.TableExists(entry.JetTableName)
                                                   : TableExistsAnswer::kSkip;
      switch (a) {
        case TableExistsAnswer::kOverwriteAll:
          run.overwrite_all = true;
          break;
        case TableExistsAnswer::kOverwrite:
          break;
        case TableExistsAnswer::kSkipAll:
          run.skip_all = true;
          return TableOutcome::kSkipped;
        case TableExistsAnswer::kSkip:
          return TableOutcome::kSkipped;
        case TableExistsAnswer::kCancel:
          run.cancelled = true;
          return TableOutcome::kStop;
      }
    }
    // The name the file has for it (its letter case may differ); a copy,
    // as every statement replaces the catalog.
    replaced = taken->name;
  }

  if (run.events.ConvertingTable) run.events.ConvertingTable(entry.Name);
  if (replaced.empty()) {
    const TableOutcome built = BuildTable(run, entry, fields, entry.JetTableName);
    if (built != TableOutcome::kDone) return built;
  } else {
    // The replacement is built under a free name of its own; the old table
    // (with its rows and relationships) goes only once the new one is
    // complete.
    const std::string building = FreeTableName(run.writer->database());
    const double copied_before = run.result.RowsCopied;
    const TableOutcome built = BuildTable(run, entry, fields, building);
    if (built == TableOutcome::kStop) return built;
    if (built != TableOutcome::kDone || !DropTable(run, replaced)) {
      // Its rows go with it: none of them reached the file.
      run.result.RowsCopied = copied_before;
      if (NameTaken(run.writer->database(), building)) {
        if (Status s = run.writer->Execute("DROP TABLE [" + building + "]"); !s) {
          if (run.TargetBroken(s)) return TableOutcome::kStop;
          run.Error("Table '" + entry.Name + "': its incomplete copy '" + building + "' cannot be removed: " +
                    s.description());
        }
      }
      run.Error("Table '" + replaced + "' was not replaced: it keeps its old contents");
      return TableOutcome::kFailed;
    }
    if (Status s = run.writer->RenameTable(building, entry.JetTableName); !s) {
      if (run.TargetBroken(s)) return TableOutcome::kStop;
      run.Error("Table '" + entry.Name + "': the new table cannot take the name '" + entry.JetTableName +
                "' and is named '" + building + "' (" + s.description() + ")");
      return TableOutcome::kFailed;
    }
  }
  entry.Converted = true;
  if (run.events.TableConverted) run.events.TableConverted(entry.Name);
  return TableOutcome::kDone;
}

// Jet names of the run's tables, unique without regard to case.
void NameTables() {
  JetNameSet taken;
  for (int i = 0; i < Module1::TableCount && i < static_cast<int>(Module1::TableEntries.size()); ++i) {
    TableEntry& e = Module1::TableEntries[i];
    e.JetTableName = taken.Unique(JetName(e.Name));
  }
}

void ConvertTables(Run& run) {
  NameTables();
  for (int i = 0; i < Module1::TableCount && i < static_cast<int>(Module1::TableEntries.size()); ++i) {
    TableEntry& e = Module1::TableEntries[i];
    if (e.JetTableName != e.Name) run.Warn("Table '" + e.Name + "' is named '" + e.JetTableName + "' in Access");
    switch (ConvertTable(run, i)) {
      case TableOutcome::kDone:
        ++run.result.TablesConverted;
        break;
      case TableOutcome::kFailed:
        ++run.result.TablesFailed;
        break;
      case TableOutcome::kSkipped:
        ++run.result.TablesSkipped;
        break;
      case TableOutcome::kStop:
        return;
    }
    if (run.options.DefinitionOnly && run.events.TableDone) run.events.TableDone(i);
  }
}

// Nothing of the run reached the target: no table counts as converted.
void NoneConverted(Run& run) {
  for (TableEntry& e : Module1::TableEntries) e.Converted = false;
  run.result.TablesConverted = 0;
}

ConversionResult Finish(Run& run) {
  if (!run.lost.empty() || !run.target_failed.empty()) {
    // Half a conversion is not written: the target stays as it was.
    run.writer->Abort();
    run.writer.reset();
    NoneConverted(run);
    run.result.Status = ConversionStatus::kFailed;
    run.result.Message = run.lost.empty() ? "The Access database cannot be written: " + run.target_failed
                                          : "The connection to the MySQL server was lost: " + run.lost;
    return run.result;
  }
  if (run.cancelled) {
    run.writer->Abort();
    run.writer.reset();
    NoneConverted(run);
    run.result.Status = ConversionStatus::kCancelled;
    return run.result;
  }
  if (run.replaces_file && run.result.TablesFailed > 0) {
    // The file it would replace keeps its complete tables.
    run.writer->Abort();
    run.writer.reset();
    NoneConverted(run);
    run.result.Status = ConversionStatus::kFailed;
    const int failed = run.result.TablesFailed;
    run.result.Message = "The database '" + run.options.TargetPath +
                         "' was not replaced, as the new one is not complete: " + std::to_string(failed) +
                         (failed == 1 ? " table" : " tables") + " failed (first: " + run.first_error +
                         "); it keeps its old contents";
    return run.result;
  }
  Status s = run.writer->Close();
  run.writer.reset();
  if (!s) {
    NoneConverted(run);
    run.result.Status = ConversionStatus::kFailed;
    run.result.Message = run.TargetBroken(s) ? "The Access database cannot be written: " + s.description() : s.description();
  }
  return run.result;
}

}  // namespace

ConversionResult ConvertToNewDatabase(const ConversionOptions& options, const ConversionEvents& events) {
  Run run(options, events);
  namespace fs = std::filesystem;
  const fs::path target(options.TargetPath);
  std::error_code ec;
  if (fs::exists(target, ec) && !fs::is_regular_file(target, ec)) {
    // Only a file is replaced (never a folder, a device or a pipe), and that
    // is known before anything is converted.
    run.result.Status = ConversionStatus::kFailed;
    run.result.Message = "The database '" + options.TargetPath + "' cannot be created: a folder or another object "
                         "that is no file has that name";
    return run.result;
  }
  // An existing file of that name is locked for the run and replaced only
  // once the new database is complete (every table converted whole),
  // keeping its owner, mode and password protection.
  run.replaces_file = fs::exists(target, ec);
  if (Status s = jet::DatabaseWriter::Replace(options.TargetPath, options.TargetPassword, &run.writer); !s) {
    run.result.Status = jet::FileInUse(s) ? ConversionStatus::kFileInUse : ConversionStatus::kFailed;
    run.result.Message = jet::FileInUse(s) ? s.description()
                                           : "The database '" + options.TargetPath + "' cannot be created: " +
                                                 s.description();
    return run.result;
  }
  ConvertTables(run);
  return Finish(run);
}

ConversionResult ConvertIntoExistingDatabase(const ConversionOptions& options, const ConversionEvents& events) {
  Run run(options, events);
  run.existing = true;
  run.overwrite_all = options.OverwriteAll;
  if (Status s = jet::DatabaseWriter::Open(options.TargetPath, options.TargetPassword, &run.writer); !s) {
    run.result.Status = s.code() == jet::kErrAuthFailed ? ConversionStatus::kWrongPassword
                        : jet::FileInUse(s)              ? ConversionStatus::kFileInUse
                                                         : ConversionStatus::kFailed;
    run.result.Message = s.description();
    return run.result;
  }
  ConvertTables(run);
  return Finish(run);
}

}  // namespace quillory
