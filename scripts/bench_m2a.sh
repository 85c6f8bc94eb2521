#!/usr/bin/env bash
# Benchmark of the MySQL-to-Access conversion: builds the release build with
# the benchmarks, starts a private MariaDB server on a free port and runs
# m2a_bench (a generated table of 1,000,000 rows unless a count is given).
#
#   scripts/bench_m2a.sh [rows]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
. scripts/mariadb.sh

quillory_install_packages mariadb-client libbenchmark-dev
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORY_TESTS=OFF -DQUILLORY_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target m2a_bench jetsql

QUILLORY_MARIADB_STOCK=1 quillory_mariadb_private qbench
build-bench/src/mysql2access/bench/m2a_bench "$@"
