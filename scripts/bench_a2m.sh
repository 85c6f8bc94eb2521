#!/usr/bin/env bash
# Benchmark of the Access-to-MySQL conversion: builds the release build with
# the benchmarks, starts a private MariaDB server on a free port (stock
# settings) and runs a2m_bench: our engine, the mdbtools pipeline
# (mdb-schema + mdb-export -I mysql -e into the mariadb client) and LOAD
# DATA LOCAL of a TSV, on the same generated narrow (4 columns) and wide
# (10 columns, a memo of about 700 characters) tables of 1,000,000 rows
# unless a count is given, each run in turn twice, the fastest reported with
# the ratios.
#
#   scripts/bench_a2m.sh [--rounds N] [--rows-per-statement N] [--only narrow|wide] [--ours-only] [rows]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
. scripts/mariadb.sh

quillory_install_packages mdbtools mariadb-client libbenchmark-dev
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORY_TESTS=OFF -DQUILLORY_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target a2m_bench

# The server as a user's stock installation has it: durability settings are
# the user's choice, so the benchmark does not relax them.
QUILLORY_MARIADB_STOCK=1 quillory_mariadb_private qbench
build-bench/src/access2mysql/bench/a2m_bench "$@"
