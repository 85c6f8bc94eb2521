// Reading speed of the jet layer on a table of a million rows (made from a
// real table by jet/tests/big_table.h): the raw scan, the ADO record set the
// row copy uses, and the row count.
//
//   jet_read_bench [--rows N] [benchmark options]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "jet/ado/ado.h"
#include "jet/format/database.h"
#include "jet/tests/big_table.h"
#include "jet/tests/test_files.h"

namespace {

using namespace quillory;

// Holds the requested number until MakeFile replaces it with the count that MakeBigTable reports.
// BM_CountRows compares its result with that final value.
uint64_t g_rows = 1000000;
std::string g_path;

// Must run before any benchmark, as they all open g_path. The environment variable takes
// precedence over the fixture directory set at build time.
void MakeFile() {
  std::string fixtures = std::getenv("QUILLORY_FIXTURES") ? std::getenv("QUILLORY_FIXTURES") : QUILLORY_FIXTURES_DIR;
  std::string original = jet::testing::ReadFileBytes(fixtures + "/jet4/compIndexTest.mdb");
  uint64_t rows = 0;
  std::string file = jet::testing::MakeBigTable(original, "Table1", g_rows, &rows);
  // An empty result signals failure. The program ends here because there would be nothing to
  // measure.
  if (file.empty()) {
    std::fprintf(stderr, "could not build the test file\n");
    std::exit(1);
  }
  g_rows = rows;
  g_path = (std::filesystem::temp_directory_path() / "quillory-jet-bench.mdb").string();
  jet::testing::WriteFileBytes(g_path, file);
}

// Opening the database and finding the table happen once, outside the timed loop. Each iteration
// starts a new scan and fetches every column of every row.
void BM_ScanAllValues(benchmark::State& state) {
  std::unique_ptr<jet::Database> db;
  if (!jet::Database::Open(g_path, "", &db).ok()) state.SkipWithError("open failed");
  std::shared_ptr<const jet::TableInfo> t;
  db->GetTable("Table1", &t);
  for (auto _ : state) {
    auto scan = db->Scan(*t);
    uint64_t n = 0;
    for (;;) {
      bool has_row = false;
      if (!scan->Next(&has_row).ok() || !has_row) break;
      for (size_t i = 0; i < t->def.columns.size(); ++i) {
        jet::Variant v;
        scan->Value(i, &v);
        // Keeps the compiler from removing the fetch of a value that nothing else uses.
        benchmark::DoNotOptimize(v);
      }
      ++n;
    }
    // Adds to the running total, so the reported rate covers all iterations.
    state.SetItemsProcessed(state.items_processed() + int64_t(n));
  }
}
BENCHMARK(BM_ScanAllValues)->Unit(benchmark::kMillisecond);

// The connection is shared, but the query is opened inside the loop, so its cost is part of each
// iteration. Summing the text lengths gives the conversions a result that is used.
void BM_RecordsetAsText(benchmark::State& state) {
  ADODB::Connection cnn;
  cnn.Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + g_path);
  for (auto _ : state) {
    ADODB::Recordset rs;
    rs.Open("SELECT [CD_AGENTE],[RS_AGENTE],[DC_AGENTE] FROM [Table1]", cnn, ADODB::adOpenKeyset,
            ADODB::adLockOptimistic);
    uint64_t n = 0;
    size_t bytes = 0;
    for (; !rs.Eof(); rs.MoveNext()) {
      bytes += rs.Fields("CD_AGENTE").Value().ToText().size();
      bytes += rs.Fields("RS_AGENTE").Value().ToText().size();
      bytes += rs.Fields("DC_AGENTE").Value().ToText().size();
      ++n;
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.items_processed() + int64_t(n));
  }
}
BENCHMARK(BM_RecordsetAsText)->Unit(benchmark::kMillisecond);

void BM_CountRows(benchmark::State& state) {
  ADODB::Connection cnn;
  cnn.Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + g_path);
  for (auto _ : state) {
    ADODB::Recordset rs;
    rs.Open("select count(*) as nRecords from [Table1]", cnn, ADODB::adOpenKeyset);
    // A wrong count turns the run into an error, so no time is reported for a faulty answer.
    if (uint64_t(rs.Fields("nRecords").Value().AsInt64()) != g_rows) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_CountRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The loop stops one short of the last argument so that argv[i + 1] exists; a trailing --rows
  // without a number is ignored. This has to come before MakeFile, which reads g_rows.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rows") == 0) g_rows = std::strtoull(argv[i + 1], nullptr, 10);
  MakeFile();
  std::printf("table of %llu rows in %s\n", static_cast<unsigned long long>(g_rows), g_path.c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(g_path);
  return 0;
}
