// mdbdump: prints what our reader sees in an .mdb file as JSON lines, for
// tests and benchmarks.
//
//   mdbdump [--password PW] [--table NAME] [--schema-only] [--rows-only]
//           [--system] [--count] FILE
//
// Lines: {"table":...}, {"column":...}, {"index":...}, {"relationship":...}
// and one {"row":TABLE,"values":{...}} per row. Values are typed: numbers
// exactly as stored (Currency and Decimal as exact decimal numbers), dates
// as "YYYY-MM-DD HH:MM:SS[.mmm]", binary as lower-case hex, GUIDs in braces.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "jet/ado/schema.h"
#include "jet/format/database.h"

using namespace quillory::jet;

namespace {

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          // The escape takes six characters and a terminating NUL, so seven of the eight bytes are
          // used.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// Kinds without a case of their own go out as bare text, so a new kind whose text is not a valid
// JSON number needs a case here.
std::string Json(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::kEmpty: case Variant::Kind::kNull: return "null";
    case Variant::Kind::kBool: return v.AsBool() ? "true" : "false";
    case Variant::Kind::kSingle: case Variant::Kind::kDouble: {
      double d = v.AsDouble();
      // JSON has no literal for NaN or the infinities, so these go out as strings.
      if (!std::isfinite(d)) return Quote(v.ToText());
      return v.ToText();
    }
    case Variant::Kind::kDate: case Variant::Kind::kText: case Variant::Kind::kGuid: return Quote(v.ToText());
    case Variant::Kind::kBinary: {
      static const char* hex = "0123456789abcdef";
      std::string out = "\"";
      for (unsigned char c : v.binary().bytes) {
        // High half first: the byte 0xAF gives "af".
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return out + "\"";
    }
    default: return v.ToText();
  }
}

const char* KindName(TableKind k) {
  switch (k) {
    case TableKind::kUser: return "TABLE";
    case TableKind::kSystem: return "SYSTEM TABLE";
    case TableKind::kAccess: return "ACCESS TABLE";
    case TableKind::kLinked: return "LINK";
    case TableKind::kQuery: return "VIEW";
  }
  // Reached only by a value outside the cases above. With no default label, compilers can warn
  // about an enumerator that has no case.
  return "";
}

// Returns the exit status, so main can leave with "return Fail(s)". Status 1 means the database
// could not be read, 2 a wrong command line.
int Fail(const Status& s) {
  std::fprintf(stderr, "mdbdump: error 0x%08X: %s\n", s.code(), s.description().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path, password, only_table;
  bool schema = true, rows = true, system = false, count = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that needs a value but stands last fails its test and falls through to the usage
    // message, because it starts with '-'. Of several file names the last one counts.
    if (a == "--password" && i + 1 < argc) password = argv[++i];
    else if (a == "--table" && i + 1 < argc) only_table = argv[++i];
    else if (a == "--schema-only") rows = false;
    else if (a == "--rows-only") schema = false;
    else if (a == "--system") system = true;
    else if (a == "--count") count = true;
    else if (!a.empty() && a[0] != '-') path = a;
    else {
      std::fprintf(stderr, "usage: mdbdump [--password PW] [--table NAME] [--schema-only|--rows-only] [--system] [--count] FILE\n");
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "mdbdump: no file given\n");
    return 2;
  }
  std::unique_ptr<Database> db;
  Status s = Database::Open(path, password, &db);
  if (!s.ok()) return Fail(s);
  std::string out;
  // Lines gather in out and reach stdout only here. A return through Fail leaves out what was
  // gathered since the last flush.
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  if (schema) {
    const DatabaseHeader& h = db->header();
    // Every version but kJet3 is printed as 4. has_password tells what the file's header holds,
    // not whether --password was given.
    out += "{\"database\":" + Quote(path) + ",\"version\":" + (h.version == JetVersion::kJet3 ? "3" : "4") +
           ",\"code_page\":" + std::to_string(h.code_page) + ",\"sort_order\":" + std::to_string(h.sort_lcid) +
           ",\"has_password\":" + (h.password.empty() ? "false" : "true") + "}\n";
  }
  for (const CatalogEntry* e : db->TableEntries()) {
    TableKind kind = Database::KindOf(*e);
    // With --table the name alone decides, so a system table can be dumped without --system.
    // Otherwise user tables pass, and --system lets in all other kinds, links and queries
    // included.
    if (!only_table.empty() ? !NamesEqual(e->name, only_table) : (kind != TableKind::kUser && !system)) continue;
    // Links and queries get at most their table line: they are never opened, counted or scanned.
    if (kind == TableKind::kQuery || kind == TableKind::kLinked) {
      if (schema) out += "{\"table\":" + Quote(e->name) + ",\"type\":\"" + KindName(kind) + "\"}\n";
      continue;
    }
    std::shared_ptr<const TableInfo> t;
    s = db->GetTable(e->name, &t);
    if (!s.ok()) return Fail(s);
    if (schema) {
      out += "{\"table\":" + Quote(t->name) + ",\"type\":\"" + KindName(kind) +
             "\",\"row_count\":" + std::to_string(t->def.row_count) + "}\n";
      for (const ColumnSchema& c : DescribeColumns(*t, db->version())) {
        out += "{\"column\":" + Quote(c.column_name) + ",\"table\":" + Quote(c.table_name) +
               ",\"ordinal_position\":" + std::to_string(c.ordinal_position) +
               ",\"data_type\":" + std::to_string(c.data_type) +
               ",\"field_type\":" + std::to_string(c.field_type) +
               ",\"character_maximum_length\":" + Json(c.character_maximum_length) +
               ",\"numeric_precision\":" + Json(c.numeric_precision) +
               ",\"numeric_scale\":" + Json(c.numeric_scale) +
               ",\"column_hasdefault\":" + (c.has_default ? "true" : "false") +
               ",\"column_default\":" + Json(c.column_default) +
               ",\"is_nullable\":" + (c.is_nullable ? "true" : "false") +
               ",\"autoincrement\":" + (c.autoincrement ? "true" : "false") +
               ",\"jet_type\":" + std::to_string(int(c.def->type)) + "}\n";
      }
      for (const IndexSchema& ix : DescribeIndexes(*t, true)) {
        out += "{\"index\":" + Quote(ix.name) + ",\"table\":" + Quote(t->name) +
               ",\"primary_key\":" + (ix.primary_key ? "true" : "false") +
               ",\"unique\":" + (ix.unique ? "true" : "false") +
               ",\"foreign_key\":" + (ix.foreign_key ? "true" : "false") + ",\"columns\":[";
        for (size_t i = 0; i < ix.columns.size(); ++i)
          out += std::string(i ? "," : "") + Quote(ix.columns[i]);
        out += "],\"descending\":[";
        // The loop index can't place the commas here, since ascending columns are skipped: for A
        // ascending, B and C descending, the first name written is at index 1.
        bool first = true;
        for (size_t i = 0; i < ix.columns.size(); ++i)
          if (!ix.ascending[i]) {
            out += std::string(first ? "" : ",") + Quote(ix.columns[i]);
            first = false;
          }
        out += "]}\n";
      }
    }
    if (count) {
      // This count comes from walking the table, while row_count above is the number in its
      // definition, so the two can be compared. The rows below get a scan of their own and start
      // from the beginning.
      auto scan = db->Scan(*t);
      uint64_t n = 0;
      s = scan->CountRows(&n);
      if (!s.ok()) return Fail(s);
      out += "{\"count\":" + Quote(t->name) + ",\"rows\":" + std::to_string(n) + "}\n";
    }
    if (rows) {
      auto scan = db->Scan(*t);
      auto cols = t->def.ColumnsInOrder();
      std::vector<size_t> index;
      // Value takes a position in def.columns, not in display order. The subtraction needs
      // pointers into that same vector: if it holds B, A and the order is A, B, index becomes 1,
      // 0.
      for (const ColumnDef* c : cols) index.push_back(size_t(c - t->def.columns.data()));
      for (;;) {
        bool has_row = false;
        // An error and the end of the table are told apart: the status reports the first, has_row
        // staying false the second.
        s = scan->Next(&has_row);
        if (!s.ok()) return Fail(s);
        if (!has_row) break;
        out += "{\"row\":" + Quote(t->name) + ",\"values\":{";
        for (size_t i = 0; i < cols.size(); ++i) {
          Variant v;
          s = scan->Value(index[i], &v);
          if (!s.ok()) return Fail(s);
          if (i) out += ',';
          out += Quote(cols[i]->name);
          out += ':';
          out += Json(v);
        }
        out += "}}\n";
        // Checked after a whole row, so memory stays near 64 KiB plus one row however large the
        // table is.
        if (out.size() > (1 << 16)) flush();
      }
    }
    flush();
  }
  if (schema) {
    // Relationships are listed for the whole database; --table and --system don't narrow them.
    std::vector<Relationship> rels;
    s = db->Relationships(&rels);
    if (!s.ok()) return Fail(s);
    for (const Relationship& r : rels) {
      out += "{\"relationship\":" + Quote(r.name) + ",\"table\":" + Quote(r.table) +
             ",\"referenced_table\":" + Quote(r.referenced_table) + ",\"grbit\":" + std::to_string(r.grbit) +
             ",\"columns\":[";
      for (size_t i = 0; i < r.columns.size(); ++i) out += std::string(i ? "," : "") + Quote(r.columns[i]);
      out += "],\"referenced_columns\":[";
      for (size_t i = 0; i < r.referenced_columns.size(); ++i)
        out += std::string(i ? "," : "") + Quote(r.referenced_columns[i]);
      out += "]}\n";
    }
  }
  // Also writes link and query lines that came after the last opened table, since their continue
  // skips the flush in the loop.
  flush();
  return 0;
}
