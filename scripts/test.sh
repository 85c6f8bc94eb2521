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

quillory_install_packages libgtest-dev libgmock-dev googletest mdbtools libsqlite3-dev libbenchmark-dev cron python3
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

quillory_mariadb_private qtest "WITH GRANT OPTION"
export QUILLORY_TEST_NODE_MODULES=$top/build-test/node/node_modules

status=0
ctest --test-dir build-test --output-on-failure -j "$jobs" "$@" || status=$?
exit $status
