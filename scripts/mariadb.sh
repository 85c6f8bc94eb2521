# Sourced by the run and test commands: starts a MariaDB server of our own on
# a data folder and a port we choose, as the current user (root included).
#
#   quillory_mariadb_start DATADIR PORT [SERVER OPTIONS]
#                                         initialises DATADIR when new, starts
#                                         the server, waits until it answers
#   quillory_mariadb_stop DATADIR         stops the server of DATADIR
#   quillory_mariadb_private USER [GRANT OPTIONS]
#                                         starts a server on a new data folder
#                                         and a free port, removed when the
#                                         script exits; makes USER with a
#                                         random password and all privileges;
#                                         exports QUILLORY_TEST_MYSQL_HOST,
#                                         _PORT, _USER, _PASSWORD and _SOCKET;
#                                         a lock wait timeout there rolls back
#                                         the whole transaction, the harder of
#                                         a server's two ways
#
# With QUILLORY_MARIADB_STOCK=1 the server keeps the settings of a stock
# Debian installation (buffer pool, log flush at every commit) instead of
# those that speed up the tests.

quillory_mariadb_bin() {
  local name
  for name in mariadbd mysqld; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    if [ -x "/usr/sbin/$name" ]; then echo "/usr/sbin/$name"; return; fi
  done
  return 1
}

quillory_port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

quillory_free_port() {
  local port
  for port in $(shuf -i 20000-39999 -n 200); do
    if quillory_port_free "$port"; then echo "$port"; return 0; fi
  done
  return 1
}

quillory_mariadb_start() {
  local datadir=$1 port=$2
  shift 2
  local server
  server=$(quillory_mariadb_bin) || { echo "no MariaDB server program found" >&2; return 1; }
  local user
  user=$(id -un)
  mkdir -p "$datadir"
  if [ ! -d "$datadir/data/mysql" ]; then
    local install=mariadb-install-db
    command -v "$install" >/dev/null 2>&1 || install=mysql_install_db
    "$install" --no-defaults --datadir="$datadir/data" --user="$user" \
      --auth-root-authentication-method=socket --skip-test-db >"$datadir/install.log" 2>&1 \
      || { cat "$datadir/install.log" >&2; return 1; }
  fi
  local tuning=(--innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 --max-connections=500)
  [ "${QUILLORY_MARIADB_STOCK:-0}" = 1 ] && tuning=()
  "$server" --no-defaults --datadir="$datadir/data" --user="$user" \
    --port="$port" --bind-address=127.0.0.1 --socket="$datadir/mysqld.sock" \
    --pid-file="$datadir/mysqld.pid" --log-error="$datadir/error.log" \
    --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    "${tuning[@]}" "$@" >/dev/null 2>&1 &
  local i
  for i in $(seq 1 300); do
    if quillory_mariadb_sql "$datadir" -e 'SELECT 1' >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  echo "MariaDB did not start; its log:" >&2
  tail -n 30 "$datadir/error.log" >&2
  return 1
}

# Runs SQL over the server's socket as the account that the installation
# made for the current system user (root included).
quillory_mariadb_sql() {
  local datadir=$1; shift
  mariadb --no-defaults -S "$datadir/mysqld.sock" -u"$(id -un)" "$@"
}

quillory_mariadb_stop() {
  local datadir=$1
  [ -f "$datadir/mysqld.pid" ] || return 0
  local pid
  pid=$(cat "$datadir/mysqld.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -9 "$pid" 2>/dev/null
  return 0
}

quillory_mariadb_private() {
  local user=$1 grant_options=${2:-}
  QUILLORY_PRIVATE_DATADIR=$(mktemp -d "${TMPDIR:-/tmp}/quillory-$user-mariadb.XXXXXX")
  trap 'quillory_mariadb_stop "$QUILLORY_PRIVATE_DATADIR"; rm -rf "$QUILLORY_PRIVATE_DATADIR"' EXIT
  local port password
  port=$(quillory_free_port)
  quillory_mariadb_start "$QUILLORY_PRIVATE_DATADIR" "$port" --innodb-rollback-on-timeout=ON
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  quillory_mariadb_sql "$QUILLORY_PRIVATE_DATADIR" <<SQL
CREATE USER '$user'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'%' $grant_options;
FLUSH PRIVILEGES;
SQL
  export QUILLORY_TEST_MYSQL_HOST=127.0.0.1
  export QUILLORY_TEST_MYSQL_PORT=$port
  export QUILLORY_TEST_MYSQL_USER=$user
  export QUILLORY_TEST_MYSQL_PASSWORD=$password
  export QUILLORY_TEST_MYSQL_SOCKET=$QUILLORY_PRIVATE_DATADIR/mysqld.sock
}
