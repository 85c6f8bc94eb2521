// Converts a generated table of many rows (1,000,000 by default) from an
// Access file into MySQL, and the same file with `mdb-export -I mysql` piped
// into the mariadb client; prints rows per second and peak memory of both.
// The server is warmed up by one untimed load before the timed ones.
//
//   a2m_bench [rows]
//
// The server comes from QUILLORY_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD
// (scripts/bench_a2m.sh starts a private one). The generated file is kept in
// the temporary folder and reused by later runs of the same size.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/bench/conversion_bench.h"
#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_target.h"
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

fs::path BenchFile(long rows) {
  return fs::temp_directory_path() / ("quillory-a2m-bench-" + std::to_string(rows) + ".mdb");
}

fs::path Generate(long rows) {
  const fs::path path = BenchFile(rows);
  if (fs::exists(path)) return path;
  const fs::path partial = path.string() + ".part";
  fs::remove(partial);
  std::printf("generating %ld rows into %s ...\n", rows, path.c_str());
  std::fflush(stdout);
  Check(jet::CreateEmptyDatabase(partial.string()), "create database");
  std::unique_ptr<jet::DatabaseWriter> w;
  Check(jet::DatabaseWriter::Open(partial.string(), "", &w), "open database");
  // Kept narrow: the writer keeps its usage map of the file in one page.
  Check(w->Execute("CREATE TABLE [Big] ([ID] COUNTER, [Name] TEXT(30), [Amount] DOUBLE, [Price] CURRENCY, "
                   "[Qty] LONG, [Created] DATETIME, [Flag] BIT, CONSTRAINT [pk] PRIMARY KEY ([ID]))"),
        "create table");
  std::vector<jet::Variant> values(7);
  for (long i = 0; i < rows; ++i) {
    values[0] = jet::Variant::MakeNull();
    values[1] = jet::Variant((i % 7 == 0 ? "O'Neil \\ " : "c ") + std::to_string(i));
    values[2] = jet::Variant(static_cast<double>(i) * 1.25 + 0.1);
    values[3] = jet::Variant(jet::Currency{i * 10000 + 1234});
    values[4] = jet::Variant(static_cast<int32_t>(i % 100000));
    values[5] = jet::Variant(jet::OleDate{36526.0 + static_cast<double>(i % 9000) + 0.5});
    values[6] = jet::Variant(i % 2 == 0);
    Check(w->InsertRow("Big", values), "insert row");
    if ((i + 1) % 100000 == 0) Check(w->Commit(), "commit");
  }
  Check(w->Close(), "close");
  fs::rename(partial, path);
  return path;
}

int Convert(const Server& s, const fs::path& mdb, const std::string& db, bool definition_only) {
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
  engine->DropDatabase(db);
  if (!engine->CreateDatabase()) {
    std::fprintf(stderr, "database: %s\n", engine->LastError().c_str());
    return 1;
  }
  engine->ReadTables();
  engine->LoadTablesData({"Big", ""}, true, true);
  engine->SetTableType("InnoDB");
  engine->SetDefinitionOnly(definition_only);
  int errors = 0;
  engine->ConversionError = [&](const std::string& text) {
    std::fprintf(stderr, "conversion error: %s\n", text.c_str());
    ++errors;
  };
  engine->Convert();
  if (!definition_only) std::printf("  rows converted: %d\n", engine->ConvertedRecords());
  return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const Server server = ServerFromEnvironment("scripts/bench_a2m.sh");
  // Every phase runs in a child of its own, so each peak is its own.
  const fs::path mdb = BenchFile(rows);
  InChild([&] {
    Generate(rows);
    return 0;
  });
  if (!fs::exists(mdb)) return 1;

  // The same table made by the engine (definition only), then filled by
  // mdb-export through the mariadb client with its multi-row INSERTs.
  auto export_into = [&](const std::string& db) {
    InChild([&] { return Convert(server, mdb, db, true); });
    const std::string client = "mariadb " + ClientOptions(server) + " --default-character-set=utf8mb4 " + db;
    const std::string pipeline = "mdb-export -I mysql -D '%Y-%m-%d %H:%M:%S' " + ShellQuote(mdb.string()) +
                                 " Big | " + client;
    return InChild([&] { return std::system(pipeline.c_str()) == 0 ? 0 : 1; });
  };

  // A new server is slower at first (its files grow, its buffer pool fills);
  // one untimed load first, so that neither side runs on a cold server.
  std::printf("warming the server up ...\n");
  export_into("a2m_bench_warmup");

  std::printf("Quillory engine: %ld rows from %s\n", rows, mdb.c_str());
  const Result ours = InChild([&] { return Convert(server, mdb, "a2m_bench_engine", false); });

  std::printf("mdb-export -I mysql | mariadb\n");
  const Result theirs = export_into("a2m_bench_export");

  std::printf("\n");
  Report("Quillory Access2MySQL", 34, rows, ours);
  Report("mdb-export -I mysql | mariadb", 34, rows, theirs);
  return ours.status == 0 && theirs.status == 0 ? 0 : 1;
}
