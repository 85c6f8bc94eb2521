#!/usr/bin/env bash
# The test command: installs what the tests need, builds the test build
# (AddressSanitizer and UndefinedBehaviorSanitizer), starts a private MariaDB
# server on a free port with its own data folder, runs every test through
# CTest, stops the server and exits with the tests' status.
#
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
. scripts/mariadb.sh

quillory_install_packages libgtest-dev libgmock-dev googletest mdbtools libsqlite3-dev libbenchmark-dev
command -v npm >/dev/null 2>&1 || quillory_install_packages nodejs npm

# mdb-reader (npm): a second, independent reader of .mdb files for the tests.
if [ ! -d "$top/build-test/node/node_modules/mdb-reader" ]; then
  mkdir -p "$top/build-test/node"
  (cd "$top/build-test/node" && npm install --silent --no-audit --no-fund mdb-reader@3 >/dev/null 2>&1) \
    || echo "warning: could not install mdb-reader; the tests that compare with it will say so" >&2
fi

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLORY_SANITIZE=ON -DQUILLORY_TESTS=ON \
  -DQUILLORY_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"

datadir=$(mktemp -d "${TMPDIR:-/tmp}/quillory-test-mariadb.XXXXXX")
port=$(quillory_free_port)
cleanup() {
  quillory_mariadb_stop "$datadir"
  rm -rf "$datadir"
}
trap cleanup EXIT
quillory_mariadb_start "$datadir" "$port"
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
quillory_mariadb_sql "$datadir" <<SQL
CREATE USER 'qtest'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'qtest'@'%' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL

export QUILLORY_TEST_MYSQL_HOST=127.0.0.1
export QUILLORY_TEST_MYSQL_PORT=$port
export QUILLORY_TEST_MYSQL_USER=qtest
export QUILLORY_TEST_MYSQL_PASSWORD=$password
export QUILLORY_TEST_MYSQL_SOCKET=$datadir/mysqld.sock
export QUILLORY_TEST_NODE_MODULES=$top/build-test/node/node_modules

status=0
ctest --test-dir build-test --output-on-failure -j "$jobs" "$@" || status=$?
exit $status
