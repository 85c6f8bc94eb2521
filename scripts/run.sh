#!/usr/bin/env bash
# The run command: installs what the program needs, builds it, makes sure a
# MySQL server answers on the loopback address (starting a MariaDB server of
# the user's own when none does) and starts the program.
#
#   scripts/run.sh [task name]
#   scripts/run.sh --stop-server   stops the MariaDB server it started
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
. scripts/mariadb.sh

data=${XDG_DATA_HOME:-$HOME/.local/share}/quillory/mariadb

if [ "${1:-}" = "--stop-server" ]; then
  if [ -f "$data/mysqld.pid" ] && kill -0 "$(cat "$data/mysqld.pid" 2>/dev/null)" 2>/dev/null; then
    quillory_mariadb_stop "$data"
    echo "Stopped the local MariaDB server (data in $data)."
  else
    echo "The local MariaDB server (data in $data) is not running."
  fi
  exit 0
fi

quillory_install_packages cron
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORY_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target quillory quillory-saved-connection

port=${QUILLORY_MYSQL_PORT:-3306}
if quillory_port_free "$port"; then
  mkdir -p "$data"
  chmod 700 "$data"
  echo "No MySQL server answers on 127.0.0.1:$port; starting a local MariaDB server (data in $data)."
  first=0
  [ -d "$data/data/mysql" ] || first=1
  quillory_mariadb_start "$data" "$port"
  credentials=$data/credentials.txt
  if [ "$first" -eq 1 ] || [ ! -f "$credentials" ]; then
    new_account=1
    user=$(id -un)
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    quillory_mariadb_sql "$data" <<SQL
CREATE OR REPLACE USER 'quillory'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'quillory'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
    umask 077
    printf 'host: 127.0.0.1\nport: %s\nuser: quillory\npassword: %s\n' "$port" "$password" >"$credentials"
    chmod 600 "$credentials"
  fi
  echo "Its account is in $credentials (readable by you only)."
  echo "It keeps running after the program ends; scripts/run.sh --stop-server stops it."
  started_port=$port
fi

# The server started here (now or by an earlier run) is offered to both
# wizards as a saved connection, unless they have one of that name; an
# account made anew just now (a new data folder, a lost credentials.txt)
# replaces that connection, whose password no longer works.
credentials=$data/credentials.txt
replace=()
[ "${new_account:-0}" -eq 1 ] && replace=(--replace)
if [ -f "$credentials" ] && [ -f "$data/mysqld.pid" ] && kill -0 "$(cat "$data/mysqld.pid" 2>/dev/null)" 2>/dev/null
then
  conn_port=${started_port:-$(sed -n 's/^port: //p' "$credentials")}
  sed -n 's/^password: //p' "$credentials" |
    "$top/build/tools/saved_connection/quillory-saved-connection" --folder "${QUILLORY_HOME:-$top/build/src/shell}" \
      --name "Local MariaDB (run.sh)" --host 127.0.0.1 --port "$conn_port" --user quillory "${replace[@]}" ||
    echo "warning: the local MariaDB server could not be saved as a connection of the wizards" >&2
fi

exec "$top/build/src/shell/quillory" "$@"
