// The Access-to-MySQL conversion beside its peers, on the same generated
// files into the same server: our engine (as a task run does it), the
// mdbtools pipeline (mdb-schema and `mdb-export -I mysql -e` piped into the
// mariadb client) and LOAD DATA LOCAL of a TSV holding the same rows. Two
// shapes of rows: narrow (4 columns) and wide (10 columns, a memo of about
// 700 characters). Each loader runs into a database of its own, made anew
// before each run (untimed); the three run in turn, `--rounds` times (2 by
// default), and the fastest run of each is reported, with the ratios.
//
//   a2m_bench [--rounds N] [--rows-per-statement N] [--only narrow|wide] [--ours-only] [rows]
//
// --rows-per-statement sets the engine's rows per INSERT (its default
// otherwise); --ours-only runs our engine alone (for profiling and for
// finding the best rows per statement).
//
// The server comes from QUILLORY_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD
// (scripts/bench_a2m.sh starts a private one). The generated files are kept
// in the temporary folder and reused by later runs of the same size.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access2mysql/engine.h"
#include "access2mysql/statements.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/bench/conversion_bench.h"
#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/sql_text.h"
#include "jet/write/new_database.h"
#include "jet/write/writer.h"

namespace {

namespace fs = std::filesystem;
using namespace quillory;
using namespace quillory::bench;

void Check(const jet::Status& st, const char* what) {
  if (!st.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, st.description().c_str());
    std::exit(1);
  }
}

struct Shape {
  const char* name;
  const char* create;  // the Jet table [Big]
  size_t columns;
};

const Shape kNarrow{"narrow",
                    "CREATE TABLE [Big] ([ID] LONG NOT NULL, [Name] TEXT(30), [Amount] DOUBLE, [Created] DATETIME, "
                    "CONSTRAINT [pk] PRIMARY KEY ([ID]))",
                    4};
const Shape kWide{"wide",
                  "CREATE TABLE [Big] ([ID] LONG NOT NULL, [Name] TEXT(50), [City] TEXT(30), [Code] TEXT(10), "
                  "[Amount] DOUBLE, [Price] CURRENCY, [Qty] LONG, [Created] DATETIME, [Flag] BIT, [Notes] MEMO, "
                  "CONSTRAINT [pk] PRIMARY KEY ([ID]))",
                  10};

// About 700 characters of text for the memo of row i: quotes, a backslash
// and letters beyond ASCII, and now and then a tab and a line break.
std::string Memo(long i) {
  static const std::string kText =
      "Delivered to the \"north\" gate; the driver's note says: fragile\\handle with care. Ünïcode façade, "
      "crème brûlée and naïve coöperation are spelled as the customer wrote them. ";
  std::string out;
  while (out.size() < 680) out += kText;
  out.resize(680);
  if (i % 11 == 0) out += "\ttabbed\r\nnext line";
  return out + " #" + std::to_string(i);
}

std::vector<jet::Variant> RowValues(const Shape& shape, long i) {
  static const char* const kCities[] = {"Berlin", "Zürich", "São Paulo", "Oslo", "New York"};
  const std::string name = (i % 7 == 0 ? "O'Neil \\ " : "c ") + std::to_string(i);
  const jet::Variant created(jet::OleDate{36526.0 + static_cast<double>(i % 9000) + 0.5});
  if (&shape == &kNarrow) {
    return {jet::Variant(static_cast<int32_t>(i)), jet::Variant(name),
            jet::Variant(static_cast<double>(i) * 1.25 + 0.1), created};
  }
  return {jet::Variant(static_cast<int32_t>(i)),
          jet::Variant(name),
          jet::Variant(std::string(kCities[i % 5])),
          jet::Variant("K" + std::to_string(i % 1000)),
          jet::Variant(static_cast<double>(i) * 1.25 + 0.1),
          jet::Variant(jet::Currency{static_cast<int64_t>(i) * 10000 + 1234}),
          jet::Variant(static_cast<int32_t>(i % 100000)),
          created,
          jet::Variant(i % 2 == 0),
          jet::Variant(Memo(i))};
}

// One value as LOAD DATA reads it by default (tab-separated, backslash
// escapes, \N for null), in the form MySQL gives the column.
void AppendTsv(std::string& out, const jet::Variant& v) {
  using K = jet::Variant::Kind;
  std::string text;
  switch (v.kind()) {
    case K::kNull:
    case K::kEmpty:
      out += "\\N";
      return;
    case K::kBool:
      out += v.AsBool() ? '1' : '0';
      return;
    case K::kDouble: {
      char buf[64];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.AsDouble()).ptr);
      return;
    }
    case K::kCurrency: {
      const int64_t s = v.currency().scaled;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%lld.%04lld", static_cast<long long>(s / 10000),
                    static_cast<long long>(s % 10000));
      out += buf;
      return;
    }
    case K::kDate:
      out += a2m::FormatDateTime(a2m::DateFromOle(v.date().days));
      return;
    case K::kText:
      text = v.text();
      break;
    default:
      text = v.ToText();
      break;
  }
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
}

fs::path BenchFile(const Shape& shape, long rows, const char* extension) {
  return fs::temp_directory_path() /
         ("quillory-a2m-bench-" + std::string(shape.name) + "-" + std::to_string(rows) + extension);
}

// The .mdb and the .tsv of `rows` rows of `shape`.
int Generate(const Shape& shape, long rows) {
  const fs::path mdb = BenchFile(shape, rows, ".mdb"), tsv = BenchFile(shape, rows, ".tsv");
  if (fs::exists(mdb) && fs::exists(tsv)) return 0;
  const fs::path partial = mdb.string() + ".part", partial_tsv = tsv.string() + ".part";
  fs::remove(partial);
  std::printf("generating %ld %s rows into %s ...\n", rows, shape.name, mdb.c_str());
  std::fflush(stdout);
  Check(jet::CreateEmptyDatabase(partial.string()), "create database");
  std::unique_ptr<jet::DatabaseWriter> w;
  Check(jet::DatabaseWriter::Open(partial.string(), "", &w), "open database");
  Check(w->Execute(shape.create), "create table");
  std::ofstream out(partial_tsv, std::ios::binary | std::ios::trunc);
  std::string line;
  for (long i = 1; i <= rows; ++i) {
    const std::vector<jet::Variant> values = RowValues(shape, i);
    Check(w->InsertRow("Big", values), "insert row");
    line.clear();
    for (size_t c = 0; c < values.size(); ++c) {
      if (c) line += '\t';
      AppendTsv(line, values[c]);
    }
    line += '\n';
    out << line;
    if (i % 100000 == 0) Check(w->Commit(), "commit");
  }
  Check(w->Close(), "close");
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", partial_tsv.c_str());
    return 1;
  }
  fs::rename(partial, mdb);
  fs::rename(partial_tsv, tsv);
  return 0;
}

// Our engine as a task run uses it: the source opened and read, the table
// created and filled in `db`, which exists and is empty. With
// `definition_only` only the table is made.
int Convert(const Server& s, const fs::path& mdb, const std::string& db, bool definition_only, int rows_per_statement) {
  ConversionDirection = 1;
  AccessConnection access;
  access.DBPath(mdb.string());
  if (!access.Connect()) {
    std::fprintf(stderr, "source: %s\n", access.LastError().c_str());
    return 1;
  }
  MySQLConnection mysql;
  if (!mysql.Connect(s.port, s.host, s.user, s.password)) {
    std::fprintf(stderr, "server: %s\n", mysql.LastError().c_str());
    return 1;
  }
  mysql.SetDbName(db);
  auto engine = std::make_shared<Access2MySQL>();
  AccessToMySQLEngine = engine;
  engine->SetAccessCon(&access);
  engine->SetMySQLCon(&mysql);
  if (!engine->UseDatabase()) {
    std::fprintf(stderr, "database: %s\n", engine->LastError().c_str());
    return 1;
  }
  engine->ReadTables();
  engine->LoadTablesData({"Big", ""}, true, true);
  engine->SetTableType("InnoDB");
  engine->SetDefinitionOnly(definition_only);
  if (rows_per_statement > 0) engine->SetRowsPerStatement(rows_per_statement);
  int errors = 0;
  engine->ConversionError = [&](const std::string& text) {
    std::fprintf(stderr, "conversion error: %s\n", text.c_str());
    ++errors;
  };
  engine->Convert();
  return errors == 0 ? 0 : 1;
}

// Runs one statement on the server through the mariadb client; its status.
int Client(const Server& s, const std::string& db, const std::string& sql, const char* extra = "") {
  const std::string cmd = "mariadb " + ClientOptions(s) + " --default-character-set=utf8mb4 " + extra + " " +
                          ShellQuote(db) + " -e " + ShellQuote(sql);
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

// The first value the client prints for `sql` (untimed checks).
std::string ClientValue(const Server& s, const std::string& sql) {
  const std::string cmd =
      "mariadb " + ClientOptions(s) + " --batch --skip-column-names -e " + ShellQuote(sql);
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// An empty database `db` (untimed).
void Fresh(const Server& s, const std::string& db) {
  const std::string name = QuoteIdentifier(db);
  if (Client(s, "mysql", "DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name) != 0) std::exit(1);
}

struct Options {
  long rows = 1000000;
  int rounds = 2;
  int rows_per_statement = 0;
  bool ours_only = false;
  std::string only;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--rounds") {
      o.rounds = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--rows-per-statement") {
      o.rows_per_statement = std::atoi(next().c_str());
    } else if (a == "--only") {
      o.only = next();
    } else if (a == "--ours-only") {
      o.ours_only = true;
    } else {
      o.rows = std::atol(a.c_str());
    }
  }
  return o;
}

// Keeps the fastest run in `best`; a failed run fails the result.
void Keep(Result& best, const Result& r) {
  if (best.seconds == 0 || (r.status == 0 && r.seconds < best.seconds)) {
    const int failed = best.status;
    best = r;
    best.status |= failed;
  } else {
    best.status |= r.status;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = Parse(argc, argv);
  const Server server = ServerFromEnvironment("scripts/bench_a2m.sh");
  std::vector<const Shape*> shapes;
  for (const Shape* s : {&kNarrow, &kWide}) {
    if (opt.only.empty() || opt.only == s->name) shapes.push_back(s);
  }
  for (const Shape* s : shapes) {
    if (InChild([&] { return Generate(*s, opt.rows); }).status != 0) return 1;
  }

  const std::string ours_db = "a2m_bench_ours", mdb_db = "a2m_bench_mdbtools", load_db = "a2m_bench_load";
  auto ours = [&](const Shape& s) {
    Fresh(server, ours_db);
    const fs::path mdb = BenchFile(s, opt.rows, ".mdb");
    return InChild([&] { return Convert(server, mdb, ours_db, false, opt.rows_per_statement); });
  };
  auto mdbtools = [&](const Shape& s) {
    Fresh(server, mdb_db);
    const std::string file = ShellQuote(BenchFile(s, opt.rows, ".mdb").string());
    const std::string client =
        "mariadb " + ClientOptions(server) + " --default-character-set=utf8mb4 " + ShellQuote(mdb_db);
    const std::string pipeline = "set -o pipefail; mdb-schema -T Big " + file + " mysql 2>/dev/null | " + client +
                                 " && mdb-export -I mysql -e -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' " +
                                 file + " Big | " + client;
    const std::string cmd = "bash -c " + ShellQuote(pipeline);
    Result r = InChild([&] { return std::system(cmd.c_str()) == 0 ? 0 : 1; });
    if (ClientValue(server, "SELECT COUNT(*) FROM `" + mdb_db + "`.`Big`") != std::to_string(opt.rows)) r.status = 1;
    return r;
  };
  auto load_data = [&](const Shape& s) {
    Fresh(server, load_db);
    // The same table as ours, made by the engine.
    if (InChild([&] { return Convert(server, BenchFile(s, opt.rows, ".mdb"), load_db, true, 0); }).status != 0) {
      Result failed;
      failed.status = 1;
      return failed;
    }
    const std::string sql = "LOAD DATA LOCAL INFILE " + QuoteText(BenchFile(s, opt.rows, ".tsv").string()) +
                            " INTO TABLE `Big` CHARACTER SET utf8mb4";
    return InChild([&] { return Client(server, load_db, sql, "--local-infile=1"); });
  };

  // A new server is slower at first (its files grow, its buffer pool fills):
  // one untimed load first.
  std::printf("warming the server up ...\n");
  std::fflush(stdout);
  load_data(*shapes.front());

  struct Line {
    const Shape* shape;
    Result ours, mdbtools, load;
    std::string same_as_load;
  };
  std::vector<Line> lines;
  for (const Shape* s : shapes) lines.push_back(Line{s, {}, {}, {}, {}});
  for (int round = 1; round <= opt.rounds; ++round) {
    for (Line& l : lines) {
      std::printf("round %d, %s rows: Quillory ...\n", round, l.shape->name);
      Keep(l.ours, ours(*l.shape));
      if (opt.ours_only) continue;
      std::printf("round %d, %s rows: mdbtools ...\n", round, l.shape->name);
      Keep(l.mdbtools, mdbtools(*l.shape));
      std::printf("round %d, %s rows: LOAD DATA ...\n", round, l.shape->name);
      Keep(l.load, load_data(*l.shape));
      // Our table and LOAD DATA's have one definition: equal rows give equal
      // checksums.
      const std::string a = ClientValue(server, "CHECKSUM TABLE `" + ours_db + "`.`Big`");
      const std::string b = ClientValue(server, "CHECKSUM TABLE `" + load_db + "`.`Big`");
      l.same_as_load = a.substr(a.find('\t') + 1) == b.substr(b.find('\t') + 1) ? "yes" : "NO";
    }
  }

  const std::string statements =
      opt.rows_per_statement > 0 ? ", " + std::to_string(opt.rows_per_statement) + " rows per statement" : "";
  std::printf("\n%ld rows, fastest of %d run(s) each%s\n", opt.rows, opt.rounds, statements.c_str());
  int status = 0;
  for (const Line& l : lines) {
    std::printf("\n%s rows (%zu columns)\n", l.shape->name, l.shape->columns);
    Report("Quillory Access2MySQL", 34, opt.rows, l.ours);
    std::printf("%-34s %8.2f s client CPU\n", "", l.ours.cpu_seconds);
    status |= l.ours.status;
    if (opt.ours_only) continue;
    Report("mdb-schema + mdb-export | mariadb", 34, opt.rows, l.mdbtools);
    Report("LOAD DATA LOCAL of a TSV", 34, opt.rows, l.load);
    std::printf("speed against mdbtools: %.2f x, against LOAD DATA: %.2f x; same rows as LOAD DATA: %s\n",
                l.mdbtools.seconds / l.ours.seconds, l.load.seconds / l.ours.seconds, l.same_as_load.c_str());
    status |= l.mdbtools.status | l.load.status | (l.same_as_load == "yes" ? 0 : 1);
  }
  return status == 0 ? 0 : 1;
}
