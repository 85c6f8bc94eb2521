#!/usr/bin/env bash
# Benchmark of the Access-to-MySQL conversion: builds the release build with
# the benchmarks, starts a private MariaDB server on a free port and runs
# a2m_bench (a generated table of 1,000,000 rows unless a count is given).
#
#   scripts/bench_a2m.sh [rows]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
. scripts/mariadb.sh

quillory_install_packages mdbtools mariadb-client libbenchmark-dev
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORY_TESTS=OFF -DQUILLORY_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target a2m_bench

datadir=$(mktemp -d "${TMPDIR:-/tmp}/quillory-bench-mariadb.XXXXXX")
port=$(quillory_free_port)
cleanup() {
  quillory_mariadb_stop "$datadir"
  rm -rf "$datadir"
}
trap cleanup EXIT
# The server as a user's stock installation has it: durability settings are
# the user's choice, so the benchmark does not relax them.
QUILLORY_MARIADB_STOCK=1 quillory_mariadb_start "$datadir" "$port"
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
quillory_mariadb_sql "$datadir" <<SQL
CREATE USER 'qbench'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'qbench'@'%';
FLUSH PRIVILEGES;
SQL

export QUILLORY_TEST_MYSQL_HOST=127.0.0.1
export QUILLORY_TEST_MYSQL_PORT=$port
export QUILLORY_TEST_MYSQL_USER=qbench
export QUILLORY_TEST_MYSQL_PASSWORD=$password
build-bench/src/access2mysql/bench/a2m_bench "$@"
