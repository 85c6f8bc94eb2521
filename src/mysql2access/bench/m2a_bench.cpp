// Converts a generated MySQL table of many rows (1,000,000 by default; a
// primary key and one more index) into a new Access file, and the same
// table in two steps: `mariadb --batch` exporting it to TSV, then
// `jetsql --import` loading the TSV into a file with the same table; prints
// rows per second and peak memory of both.
//
//   m2a_bench [rows]
//
// The server comes from QUILLORY_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD
// (scripts/bench_m2a.sh starts a private one). The generated table is kept
// in the database m2a_bench and reused while it has the size asked for.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "dbaccess/app_state.h"
#include "dbaccess/mysql_rs.h"
#include "mysql2access/conversion.h"
#include "mysql2access/module1.h"

namespace {

namespace fs = std::filesystem;
using namespace quillory;

struct Server {
  std::string host, user, password;
  int port = 0;
};

Server FromEnvironment() {
  Server s;
  const char* h = std::getenv("QUILLORY_TEST_MYSQL_HOST");
  const char* p = std::getenv("QUILLORY_TEST_MYSQL_PORT");
  const char* u = std::getenv("QUILLORY_TEST_MYSQL_USER");
  const char* w = std::getenv("QUILLORY_TEST_MYSQL_PASSWORD");
  if (!h || !p || !u || !w) {
    std::fprintf(stderr, "set QUILLORY_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD (scripts/bench_m2a.sh does)\n");
    std::exit(2);
  }
  s.host = h;
  s.port = std::atoi(p);
  s.user = u;
  s.password = w;
  return s;
}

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

struct Result {
  double seconds = 0;
  long peak_kb = 0;
  int status = 0;
};

// Runs `body` in a child process; its wall time and peak resident memory.
Result InChild(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    const int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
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

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const Server server = FromEnvironment();
  if (InChild([&] { return Generate(server, rows); }).status != 0) return 1;
  const fs::path dir = fs::temp_directory_path();
  const fs::path ours_file = dir / "quillory-m2a-bench.mdb";
  const fs::path theirs_file = dir / "quillory-m2a-bench-tsv.mdb";
  const fs::path tsv = dir / "quillory-m2a-bench.tsv";

  // The two steps: the same Access table (made by the conversion, definition
  // only), the server's rows exported by the client as TSV, loaded by jetsql.
  auto two_steps = [&] {
    return InChild([&] {
      if (Convert(server, theirs_file, true) != 0) return 1;
      const std::string client = "mariadb --batch --skip-column-names --host=" + ShellQuote(server.host) +
                                 " --port=" + std::to_string(server.port) + " --user=" + ShellQuote(server.user) +
                                 " --password=" + ShellQuote(server.password) + " --default-character-set=utf8mb4 " +
                                 kDatabase;
      const std::string pipeline =
          client +
          " -e 'SELECT id, name, amount, price, qty, created, flag, code, note, ratio FROM big' > " +
          ShellQuote(tsv.string()) + " && " + ShellQuote(QUILLORY_JETSQL) + " --import big " +
          ShellQuote(tsv.string()) + " " + ShellQuote(theirs_file.string()) + " >/dev/null";
      return std::system(pipeline.c_str()) == 0 ? 0 : 1;
    });
  };

  // One untimed run first, so that neither side meets a cold server or cache.
  std::printf("warming up ...\n");
  two_steps();

  std::printf("Quillory MySQL-to-Access: %ld rows\n", rows);
  const Result ours = InChild([&] { return Convert(server, ours_file, false); });
  std::printf("mariadb --batch > TSV; jetsql --import\n");
  const Result theirs = two_steps();

  auto report = [&](const char* name, const Result& r) {
    std::printf("%-38s %8.2f s %12.0f rows/s  peak %8.1f MB%s\n", name, r.seconds,
                static_cast<double>(rows) / r.seconds, static_cast<double>(r.peak_kb) / 1024.0,
                r.status == 0 ? "" : "  (FAILED)");
  };
  std::printf("\n");
  report("Quillory MySQL2Access", ours);
  report("mariadb --batch | jetsql --import", theirs);
  fs::remove(tsv);
  return ours.status == 0 && theirs.status == 0 ? 0 : 1;
}
