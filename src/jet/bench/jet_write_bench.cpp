// Writing speed: rows added through the writer (one transaction, two
// indexes) against SQLite doing the same in one transaction. Peak memory is
// reported as a counter.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "jet/ado/ado.h"
#include "jet/write/new_database.h"
#include "jet/write/writer.h"

namespace {

using quillory::jet::CreateEmptyDatabase;
using quillory::jet::DatabaseWriter;
using quillory::jet::Variant;

// The process id keeps parallel runs apart. A file left under the same name is removed, so the
// caller starts without one.
std::string BenchPath(const char* name) {
  std::filesystem::path p = std::filesystem::temp_directory_path() / (std::string("quillory-bench-") +
                                                                      std::to_string(getpid()) + "-" + name);
  std::filesystem::remove(p);
  return p.string();
}

// Linux gives ru_maxrss in kilobytes, hence the division. It is the high-water mark of the whole
// process and never falls, so a benchmark reports at least the peak reached by those run before
// it.
double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// Creating the file, the table and the index is done with the timer paused. The timed part is the
// inserts plus Close.
void BM_JetInsert(benchmark::State& state) {
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = BenchPath("jet.mdb");
    if (!CreateEmptyDatabase(path).ok()) state.SkipWithError("create failed");
    std::unique_ptr<DatabaseWriter> w;
    if (!DatabaseWriter::Open(path, "", &w).ok()) state.SkipWithError("open failed");
    w->Execute("CREATE TABLE [t]([id] integer,[name] varchar(50),[score] double,CONSTRAINT PrimaryKey primary key([id]))");
    w->Execute("CREATE INDEX [byname] ON [t] ( [name]);");
    state.ResumeTiming();
    std::vector<Variant> row(3);
    for (int64_t i = 0; i < rows; ++i) {
      row[0] = Variant(int32_t(i));
      // Scatters the names so that the name index is not filled in sorted order. 7919 is prime and
      // divides neither row count used below, so the names stay distinct: with 100000 rows, i = 13
      // gives 102947 % 100000 = 2947.
      row[1] = Variant("name " + std::to_string(i * 7919 % rows));
      row[2] = Variant(double(i) * 1.5);
      if (!w->InsertRow("t", row).ok()) {
        state.SkipWithError("insert failed");
        break;
      }
    }
    // Close belongs to the timed part because the rows are committed there.
    if (!w->Close().ok()) state.SkipWithError("commit failed");
    state.PauseTiming();
    // The size is read after Close, when the rows have been committed, and before the file is
    // removed.
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    w.reset();
    std::filesystem::remove(path);
    // The timer must run again when the loop body ends, since the library stops it itself after
    // the last iteration.
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = PeakRssMb();
  state.SetItemsProcessed(state.iterations() * rows);
}

// The converter's path: a record set on the table, AddNew, text values set
// field by field, Update.
void BM_AdoInsert(benchmark::State& state) {
  namespace ado = quillory::ADODB;
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = BenchPath("ado.mdb");
    if (!CreateEmptyDatabase(path).ok()) state.SkipWithError("create failed");
    ado::Connection cnn;
    cnn.Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path + ";Persist Security Info=False");
    cnn.Execute("CREATE TABLE [t]([id] integer,[name] varchar(50),[score] double,CONSTRAINT PrimaryKey primary key([id]))");
    cnn.Execute("CREATE INDEX [byname] ON [t] ( [name]);");
    state.ResumeTiming();
    ado::Recordset rs;
    rs.LockType(ado::adLockOptimistic);
    rs.Open("[t]", cnn, ado::adOpenUnspecified, ado::adLockUnspecified, ado::adCmdTable);
    for (int64_t i = 0; i < rows; ++i) {
      rs.AddNew();
      // Numbers are handed over as text here, while BM_JetInsert passes typed values. The cast
      // selects the lookup by position; a bare 0 is also a null pointer constant and could match a
      // lookup by name.
      rs.Fields(size_t(0)).Value(Variant(std::to_string(i)));
      rs.Fields(size_t(1)).Value(Variant("name " + std::to_string(i * 7919 % rows)));
      rs.Fields(size_t(2)).Value(Variant(std::to_string(double(i) * 1.5)));
      rs.Update();
    }
    // Closing the record set and the connection is timed, as Close is in BM_JetInsert.
    rs.Close();
    cnn.Close();
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = PeakRssMb();
  state.SetItemsProcessed(state.iterations() * rows);
}

// Uses the same row values and the same scattered names as the other two, so that the times can be
// compared.
void BM_SqliteInsert(benchmark::State& state) {
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = BenchPath("sqlite.db");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(50), score DOUBLE);"
                     "CREATE INDEX byname ON t(name);", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    // Without an explicit transaction SQLite would commit after each INSERT, and the commits would
    // dominate the time.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr);
    for (int64_t i = 0; i < rows; ++i) {
      std::string name = "name " + std::to_string(i * 7919 % rows);
      sqlite3_bind_int64(st, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because name is destroyed at
      // the end of each round.
      sqlite3_bind_text(st, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 3, double(i) * 1.5);
      sqlite3_step(st);
      // A statement that has been stepped must be reset before it can take new values.
      sqlite3_reset(st);
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// The argument is the row count. One iteration is enough, as each fills a complete new file.
BENCHMARK(BM_JetInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AdoInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
