// Converts a generated MySQL table of many rows (1,000,000 by default; a
// primary key and one more index) into a new Access file, and the same
// table in two steps: `mariadb --batch` exporting it to TSV, then
// `jetsql --import` loading the TSV into a file with the same table; prints
// rows per second and peak memory of both (of the two steps, jetsql's: the
// writer's, not the client's).
//
//   m2a_bench [rows]
//
// The server comes from QUILLORY_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD
// (scripts/bench_m2a.sh starts a private one). The generated table is kept
// in the database m2a_bench and reused while it has the size asked for.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbaccess/bench/conversion_bench.h"
#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_rs.h"
#include "mysql2access/conversion.h"
#include "mysql2access/module1.h"

namespace {

namespace fs = std::filesystem;
using namespace quillory;
using namespace quillory::bench;

constexpr const char* kDatabase = "m2a_bench";

bool Run(MYSQL_CONNECTION& c, const std::string& sql) {
  c.Execute(sql);
  if (c.Error().Number() == 0) return true;
  std::fprintf(stderr, "%s: %s\n", sql.c_str(), c.Error().Description().c_str());
  return false;
}

// The table `big`, made once per size on the server.
int Generate(const Server& s, long rows) {
  ConversionDirection = 0;
  MYSQL_CONNECTION c;
  if (c.OpenConnection(s.host, s.user, s.password, "", s.port) != 0) {
    std::fprintf(stderr, "server: %s\n", c.Error().Description().c_str());
    return 1;
  }
  if (!Run(c, std::string("CREATE DATABASE IF NOT EXISTS ") + kDatabase + " CHARACTER SET utf8mb4")) return 1;
  c.SelectDb(kDatabase);
  auto rs = c.Execute("SELECT COUNT(*) FROM big");
  if (c.Error().Number() == 0 && rs->Fields(0).Value().Text() == std::to_string(rows)) return 0;
  std::printf("generating %ld rows ...\n", rows);
  std::fflush(stdout);
  return Run(c, "DROP TABLE IF EXISTS big") &&
                 Run(c, "CREATE TABLE big (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(30), amount DOUBLE, "
                        "price DECIMAL(19,4), qty INT, created DATETIME, flag TINYINT, code CHAR(8), "
                        "note VARCHAR(100), ratio FLOAT, KEY by_qty (qty))") &&
                 Run(c, "INSERT INTO big SELECT seq, CONCAT(IF(seq % 7 = 0, 'O''Neil \\\\ ', 'c '), seq), "
                        "seq * 1.25 + 0.1, seq + 0.1234, seq % 100000, "
                        "'2000-01-01 12:00:00' + INTERVAL (seq % 9000) DAY, seq % 2, LPAD(seq % 100000, 8, '0'), "
                        "CONCAT('note ', seq, ' ', REPEAT('x', seq % 40)), (seq % 1000) / 8 FROM seq_1_to_" +
                            std::to_string(rows))
             ? 0
             : 1;
}

int Convert(const Server& s, const fs::path& target, bool definition_only) {
  ConversionDirection = 0;
  Module1::Reset();
  Module1::MySqlDatabase = kDatabase;
  if (Module1::SourceConnectionRef().OpenConnection(s.host, s.user, s.password, kDatabase, s.port) != 0) {
    std::fprintf(stderr, "server: %s\n", Module1::SourceConnectionRef().Error().Description().c_str());
    return 1;
  }
  Module1::TableEntries.assign(2, TableEntry{});
  Module1::TableEntries[0].Name = "big";
  Module1::TableEntries[0].Selected = true;
  if (!Module1::LoadMySqlColumns("big", 0)) return 1;
  Module1::TableCount = 1;
  fs::remove(target);
  ConversionOptions options;
  options.TargetPath = target.string();
  options.DefinitionOnly = definition_only;
  ConversionEvents events;
  int errors = 0;
  events.ConversionError = [&](const std::string& text) {
    std::fprintf(stderr, "conversion error: %s\n", text.c_str());
    ++errors;
  };
  const ConversionResult r = ConvertToNewDatabase(options, events);
  if (r.Status != ConversionStatus::kDone) std::fprintf(stderr, "conversion: %s\n", r.Message.c_str());
  if (!definition_only) std::printf("  rows copied: %.0f\n", r.RowsCopied);
  return r.Succeeded() && errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const Server server = ServerFromEnvironment("scripts/bench_m2a.sh");
  if (InChild([&] { return Generate(server, rows); }).status != 0) return 1;
  const fs::path dir = fs::temp_directory_path();
  const fs::path ours_file = dir / "quillory-m2a-bench.mdb";
  const fs::path theirs_file = dir / "quillory-m2a-bench-tsv.mdb";
  const fs::path tsv = dir / "quillory-m2a-bench.tsv";

  // The two steps: the same Access table (made by the conversion, definition
  // only), the server's rows exported by the client as TSV, loaded by jetsql.
  // Each step is a child of its own: the time is both steps', the memory
  // the writer's (jetsql's), as the client keeps the whole result in memory.
  auto two_steps = [&] {
    const Result made = InChild([&] { return Convert(server, theirs_file, true); });
    const Result exported = InChild([&] {
      const std::string client = "mariadb --batch --skip-column-names " + ClientOptions(server) +
                                 " --default-character-set=utf8mb4 " + kDatabase;
      const std::string command =
          client + " -e 'SELECT id, name, amount, price, qty, created, flag, code, note, ratio FROM big' > " +
          ShellQuote(tsv.string());
      return std::system(command.c_str()) == 0 ? 0 : 1;
    });
    const Result imported = InChild([&] {
      const std::string command = ShellQuote(QUILLORY_JETSQL) + " --import big " + ShellQuote(tsv.string()) + " " +
                                  ShellQuote(theirs_file.string()) + " >/dev/null";
      return std::system(command.c_str()) == 0 ? 0 : 1;
    });
    Result r = imported;
    r.seconds = made.seconds + exported.seconds + imported.seconds;
    r.cpu_seconds = made.cpu_seconds + exported.cpu_seconds + imported.cpu_seconds;
    r.status = made.status != 0 ? made.status : exported.status != 0 ? exported.status : imported.status;
    return r;
  };

  // One untimed run first, so that neither side meets a cold server or cache.
  std::printf("warming up ...\n");
  two_steps();

  std::printf("Quillory MySQL-to-Access: %ld rows\n", rows);
  const Result ours = InChild([&] { return Convert(server, ours_file, false); });
  std::printf("mariadb --batch > TSV; jetsql --import\n");
  const Result theirs = two_steps();

  std::printf("\n");
  Report("Quillory MySQL2Access", 38, rows, ours);
  Report("mariadb --batch | jetsql --import", 38, rows, theirs);
  fs::remove(tsv);
  return ours.status == 0 && theirs.status == 0 ? 0 : 1;
}
