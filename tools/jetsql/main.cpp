// jetsql: runs Jet SQL statements against an Access 2000-2003 database.
//
//   jetsql [--password PW] [--new] [--import TABLE FILE] DATABASE [STATEMENT ...]
//
//   --new            create DATABASE as a new empty database first
//   --password PW    the database password (also given to a new database)
//   --import T FILE  add the rows of FILE to table T: one row per line,
//                    values separated by tabs, \N for NULL, in column order;
//                    empty lines are skipped (they hold no row)
//
// Without statements on the command line, statements are read from standard
// input, one per line (empty lines and lines starting with "--" skipped).
// CREATE TABLE, CREATE [UNIQUE] INDEX, DROP TABLE, ALTER TABLE ... DROP
// CONSTRAINT and DELETE FROM change the file; SELECT prints the rows as
// tab-separated lines after a header line. The file changes only when every
// statement of the run succeeded; a failure leaves it as it was (and a new
// database absent).
// Errors go to standard error as "error 0xCODE: description"; the exit
// status is then 1 (2 for a wrong command line).

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "jet/write/jet_sql.h"
#include "jet/write/new_database.h"
#include "jet/write/writer.h"

using namespace quillory::jet;

namespace {

const char kUsage[] =
    "usage: jetsql [--password PW] [--new] [--import TABLE FILE] DATABASE [STATEMENT ...]\n"
    "  --import: one row per line, values separated by tabs, \\N for NULL; empty lines are skipped\n";

int Fail(const Status& s) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", unsigned(s.code()));
  std::cerr << "error " << code << ": " << s.description() << "\n";
  return 1;
}

std::string Field(const Variant& v) {
  if (v.null() || v.empty()) return "\\N";
  std::string text = v.kind() == Variant::Kind::kBinary ? std::string() : v.ToText();
  if (v.kind() == Variant::Kind::kBinary) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : v.binary().bytes) {
      text.push_back(hex[c >> 4]);
      text.push_back(hex[c & 15]);
    }
  }
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

Status Select(DatabaseWriter& w, const SqlStatement& st) {
  std::shared_ptr<const TableInfo> table;
  if (Status s = w.database().GetTable(st.table, &table); !s) return s;
  std::vector<size_t> columns;
  if (st.select_all || st.select_count)
    for (const ColumnDef* c : table->def.ColumnsInOrder()) columns.push_back(size_t(c - table->def.columns.data()));
  for (const std::string& name : st.select_columns) {
    int i = FindColumn(table->def, name.c_str());
    if (i < 0) return Status::Error(kErrInCommand, "No value given for one or more required parameters.");
    columns.push_back(size_t(i));
  }
  auto scan = w.database().Scan(*table);
  if (st.select_count) {
    uint64_t n = 0;
    if (Status s = scan->CountRows(&n); !s) return s;
    std::cout << (st.count_alias.empty() ? std::string("Expr1000") : st.count_alias) << "\n" << n << "\n";
    return {};
  }
  for (size_t i = 0; i < columns.size(); ++i) std::cout << (i ? "\t" : "") << table->def.columns[columns[i]].name;
  std::cout << "\n";
  for (bool has = false;;) {
    if (Status s = scan->Next(&has); !s) return s;
    if (!has) break;
    for (size_t i = 0; i < columns.size(); ++i) {
      Variant v;
      if (Status s = scan->Value(columns[i], &v); !s) return s;
      std::cout << (i ? "\t" : "") << Field(v);
    }
    std::cout << "\n";
  }
  return {};
}

Status Run(DatabaseWriter& w, const std::string& sql) {
  SqlStatement st;
  if (Status s = ParseJetSql(sql, &st); !s) return s;
  if (st.kind == SqlKind::kSelect) return Select(w, st);
  long affected = 0;
  if (Status s = w.Execute(st, &affected); !s) return s;
  if (st.kind == SqlKind::kDeleteAll) std::cout << affected << " rows deleted\n";
  return {};
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
  }
  return out;
}

Status Import(DatabaseWriter& w, const std::string& table, const std::string& file) {
  std::ifstream in(file);
  if (!in) return Status::Error(kErrFail, "Could not open '" + file + "'.");
  std::string line;
  long n = 0, rows = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<Variant> row;
    size_t start = 0;
    while (true) {
      size_t tab = line.find('\t', start);
      std::string field = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      row.push_back(field == "\\N" ? Variant::MakeNull() : Variant(Unescape(field)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (Status s = w.InsertRow(table, row); !s)
      return Status::Error(s.code(), "line " + std::to_string(n) + ": " + s.description());
    ++rows;
  }
  if (Status s = w.Commit(); !s) return s;
  std::cout << rows << " rows imported\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string password, path, import_table, import_file;
  bool create = false;
  std::vector<std::string> statements;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else if (a == "--new") {
      create = true;
    } else if (a == "--import" && i + 2 < argc) {
      import_table = argv[++i];
      import_file = argv[++i];
    } else if (a.rfind("--", 0) == 0 || (path.empty() && a.empty())) {
      std::cerr << kUsage;
      return 2;
    } else if (path.empty()) {
      path = a;
    } else {
      statements.push_back(a);
    }
  }
  if (path.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::unique_ptr<DatabaseWriter> w;
  if (create) {
    NewDatabaseOptions options;
    options.password = password;
    if (Status s = DatabaseWriter::Create(path, options, &w); !s) return Fail(s);
  } else {
    if (Status s = DatabaseWriter::Open(path, password, &w); !s) return Fail(s);
  }
  if (!import_table.empty()) {
    if (Status s = Import(*w, import_table, import_file); !s) {
      w->Abort();
      return Fail(s);
    }
  }
  if (statements.empty() && import_table.empty()) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty() || line.rfind("--", 0) == 0) continue;
      statements.push_back(line);
    }
  }
  for (const std::string& sql : statements) {
    if (Status s = Run(*w, sql); !s) {
      w->Abort();
      return Fail(s);
    }
  }
  if (Status s = w->Close(); !s) return Fail(s);
  return 0;
}
