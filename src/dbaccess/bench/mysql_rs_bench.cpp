// Reading a large buffered result through MYSQL_RS: walking it row by row,
// jumping to random rows, and searching it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "dbaccess/mysql_connection.h"
#include "dbaccess/mysql_rs.h"

namespace quillory {
namespace {

// The first call opens the one connection that later calls reuse; it is never deleted, so
// recordsets can rely on it until the process ends. A missing variable or a nonzero result from
// OpenConnection ends the program with status 1.
std::shared_ptr<MYSQL_RS> Rows(int64_t count) {
  static MYSQL_CONNECTION* cnn = [] {
    auto* c = new MYSQL_CONNECTION();
    const char* host = std::getenv("QUILLORY_TEST_MYSQL_HOST");
    const char* port = std::getenv("QUILLORY_TEST_MYSQL_PORT");
    const char* user = std::getenv("QUILLORY_TEST_MYSQL_USER");
    const char* password = std::getenv("QUILLORY_TEST_MYSQL_PASSWORD");
    if (host == nullptr || port == nullptr || user == nullptr || password == nullptr ||
        c->OpenConnection(host, user, password, "", std::atoi(port), 0) != 0) {
      std::cerr << "no MySQL server: set QUILLORY_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD\n";
      std::exit(1);
    }
    // A server that doesn't know one of these two variables rejects that statement; the error is
    // not looked at, and the next Execute clears it.
    c->Execute("SET SESSION max_recursive_iterations = 10000000");  // MariaDB
    c->Execute("SET SESSION cte_max_recursion_depth = 10000000");   // MySQL
    return c;
  }();
  // The condition tests the row before, so a count of 3 yields n = 1, 2, 3 and the labels 'row 1'
  // to 'row 3'.
  return cnn->Execute("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                      std::to_string(count) + ") SELECT n, CONCAT('row ', n) AS label FROM s");
}

void BM_MoveNextReadingValues(benchmark::State& state) {
  auto rs = Rows(state.range(0));
  // A recursion limit on the server can cut the series short, which would make the measured rate
  // wrong.
  if (rs->RecordCount() != state.range(0)) state.SkipWithError("the server returned fewer rows");
  for (auto _ : state) {
    size_t bytes = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) bytes += rs->Fields("label").Value().Text().size();
    benchmark::DoNotOptimize(bytes);
  }
  // Counts rows, not passes, so the reported rate is rows per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MoveNextReadingValues)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_RandomPositions(benchmark::State& state) {
  auto rs = Rows(state.range(0));
  // The fixed seed gives each run the same sequence of jumps, which keeps timings comparable.
  // Positions count from 1.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> row(1, static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    rs->SetAbsolutePosition(row(random));
    benchmark::DoNotOptimize(rs->Fields(0).Value());
  }
}
BENCHMARK(BM_RandomPositions)->Arg(200'000);

void BM_FindLastRow(benchmark::State& state) {
  auto rs = Rows(state.range(0));
  // The value stands only in the last row, so a search from the front passes all the others first.
  const std::string last = std::to_string(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rs->FindFirst("n", last, 1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindLastRow)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
