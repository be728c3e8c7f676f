#!/usr/bin/env bash
# Private, throw-away PostgreSQL and MariaDB servers for the SQL client XA
# library (tools/sqlxa): one folder, Unix sockets only, prepared transactions
# allowed, short lock waits. Writes a connections file for the library.
#
#   dbservers.sh start DIR          start both servers for DIR (emptied first)
#   dbservers.sh stop DIR           stop both servers of DIR and delete their data
#   dbservers.sh env DIR            print the export line for ZPSQLXA_CONNECTIONS
#   dbservers.sh run DIR -- CMD...  start, run CMD with ZPSQLXA_CONNECTIONS set,
#                                   stop (also on error or interrupt); CMD's status
#   dbservers.sh kill pg|my DIR     SIGKILL one server (a crash, for tests)
#   dbservers.sh up pg|my DIR       start one server again on its existing data
#
# DIR/connections names: bank_a (PostgreSQL), bank_b (MariaDB), test_pg and
# test_my (databases for the tests). User zpsqlxa, password zpsqlxa on both.
# The servers' data and sockets live in a folder of /tmp that DIR/servers
# links to: short socket paths, and a folder the servers' users can reach
# wherever DIR is.
# Every wait is bounded (ZP_DB_WAIT seconds, default 30). ZP_PG_MAX_PREPARED
# sets PostgreSQL's max_prepared_transactions (default 64). ZP_DB_DURABLE=1
# starts both servers durable (PostgreSQL fsync and synchronous_commit on,
# MariaDB's redo log flushed at every commit), for measurements; the default
# is non-durable, which the tests use.
set -euo pipefail

WAIT=${ZP_DB_WAIT:-30}
PG_BIN=${ZP_PG_BIN:-/usr/lib/postgresql/15/bin}
DB_USER=zpsqlxa
DB_PASSWORD=zpsqlxa

# The servers keep no binary log, so MariaDB has no sync_binlog to set.
if [ "${ZP_DB_DURABLE:-0}" = 1 ]; then
  PG_DURABILITY=(-c fsync=on -c synchronous_commit=on)
  MY_DURABILITY=(--innodb-flush-log-at-trx-commit=1)
else
  PG_DURABILITY=(-c fsync=off -c synchronous_commit=off)
  MY_DURABILITY=(--innodb-flush-log-at-trx-commit=2)
fi

die() {
  echo "dbservers: $*" >&2
  exit 1
}

# Runs a command as the given system user when this script runs as root:
# neither server may run as root.
as_user() {  # user, command...
  local user=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"
  else
    "$@"
  fi
}

# The command prefix that starts a server in a session (and process group)
# of its own, as the given user when this script runs as root. setsid and
# setpriv execute in place: the pid of the background job is the server's own
# and its group's id, so a crash can take the server's helpers with it.
server_prefix() {  # user
  PREFIX=(setsid)
  [ "$(id -u)" -eq 0 ] && PREFIX+=(setpriv --reuid="$1" --regid="$1" --init-groups --)
  return 0
}

pg_user() { [ "$(id -u)" -eq 0 ] && echo postgres || id -un; }
my_user() { [ "$(id -u)" -eq 0 ] && echo mysql || id -un; }

alive() {  # pid file
  [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null
}

wait_for_socket() {  # socket path, pid, name, log
  local i
  for ((i = 0; i < WAIT * 10; i++)); do
    [ -S "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || {
      tail -20 "$4" >&2 || true
      die "$3 ended during its start (log: $4)"
    }
    sleep 0.1
  done
  tail -20 "$4" >&2 || true
  die "$3 did not open its socket within $WAIT s (log: $4)"
}

wait_for_exit() {  # pid, seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# ---------------------------------------------------------------------------
# PostgreSQL 15: data in DIR/pg/data, socket in DIR/pg.
pg_init() {  # dir
  local d=$1/pg
  mkdir -p "$d/data"
  printf '%s\n' "$DB_PASSWORD" >"$d/pwfile"
  chown -R "$(pg_user)" "$d"
  chmod 700 "$d/data"
  as_user "$(pg_user)" "$PG_BIN/initdb" -D "$d/data" -U postgres --pwfile="$d/pwfile" \
    --auth-local=scram-sha-256 --auth-host=reject -E UTF8 --locale=C.UTF-8 >"$d/initdb.log" 2>&1 ||
    {
      cat "$d/initdb.log" >&2
      die "initdb failed"
    }
}

pg_up() {  # dir
  local d=$1/pg
  alive "$d/server.pid" && die "PostgreSQL of $1 is already running"
  rm -f "$d/.s.PGSQL.5432" "$d/.s.PGSQL.5432.lock"
  server_prefix "$(pg_user)"
  "${PREFIX[@]}" "$PG_BIN/postgres" -D "$d/data" -k "$d" -p 5432 \
    -c listen_addresses='' -c max_prepared_transactions="${ZP_PG_MAX_PREPARED:-64}" -c max_connections=100 \
    -c lock_timeout=10s -c deadlock_timeout=200ms "${PG_DURABILITY[@]}" \
    -c shared_buffers=16MB -c logging_collector=off >>"$d/server.log" 2>&1 &
  echo $! >"$d/server.pid"
  wait_for_socket "$d/.s.PGSQL.5432" "$!" PostgreSQL "$d/server.log"
  local i
  for ((i = 0; i < WAIT * 10; i++)); do
    PGPASSWORD=$DB_PASSWORD "$PG_BIN/pg_isready" -q -h "$d" -p 5432 && return 0
    sleep 0.1
  done
  die "PostgreSQL did not accept connections within $WAIT s"
}

pg_sql() {  # dir, sql
  PGPASSWORD=$DB_PASSWORD "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$1/pg" -p 5432 -U postgres \
    -d postgres -c "$2" >/dev/null
}

pg_setup() {  # dir
  pg_sql "$1" "CREATE ROLE $DB_USER LOGIN PASSWORD '$DB_PASSWORD'"
  pg_sql "$1" "CREATE DATABASE bank_a OWNER $DB_USER"
  pg_sql "$1" "CREATE DATABASE test_pg OWNER $DB_USER"
}

# ---------------------------------------------------------------------------
# MariaDB: data in DIR/my/data, socket DIR/my/mysqld.sock.
my_init() {  # dir
  local d=$1/my
  mkdir -p "$d/data" "$d/tmp"
  chown -R "$(my_user)" "$d"
  # A temporary folder of its own: servers of other runs on the same machine
  # must not meet its temporary tables in /tmp.
  TMPDIR=$d/tmp mariadb-install-db --no-defaults --datadir="$d/data" --user="$(my_user)" \
    --auth-root-authentication-method=normal --skip-test-db --tmpdir="$d/tmp" \
    >"$d/install.log" 2>&1 || {
    cat "$d/install.log" >&2
    die "mariadb-install-db failed"
  }
}

my_up() {  # dir
  local d=$1/my
  alive "$d/server.pid" && die "MariaDB of $1 is already running"
  rm -f "$d/mysqld.sock"
  server_prefix "$(my_user)"
  "${PREFIX[@]}" mariadbd --no-defaults --datadir="$d/data" --socket="$d/mysqld.sock" \
    --skip-networking --pid-file="$d/mariadbd.pid" --log-error="$d/server.log" --tmpdir="$d/tmp" \
    --innodb-lock-wait-timeout=10 --lock-wait-timeout=10 --innodb-rollback-on-timeout=ON \
    --innodb-buffer-pool-size=32M \
    --innodb-log-file-size=16M "${MY_DURABILITY[@]}" --max-connections=200 \
    >>"$d/server.out" 2>&1 &
  echo $! >"$d/server.pid"
  wait_for_socket "$d/mysqld.sock" "$!" MariaDB "$d/server.log"
}

my_sql() {  # dir, sql
  mariadb --no-defaults -S "$1/my/mysqld.sock" -u root -e "$2"
}

my_setup() {  # dir
  my_sql "$1" "CREATE USER '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
    CREATE DATABASE bank_b; CREATE DATABASE test_my;
    GRANT ALL ON bank_b.* TO '$DB_USER'@'localhost';
    GRANT ALL ON test_my.* TO '$DB_USER'@'localhost';"
}

# ---------------------------------------------------------------------------
down() {  # pid file, name
  alive "$1" || {
    rm -f "$1"
    return 0
  }
  local pid
  pid=$(cat "$1")
  kill -TERM "$pid" 2>/dev/null || true
  if ! wait_for_exit "$pid" "$WAIT"; then
    echo "dbservers: $2 did not stop within $WAIT s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait_for_exit "$pid" 5 || true
  fi
  rm -f "$1"
}

cmd_stop() {  # dir
  local root
  root=$(root_of "$1")
  [ -n "$root" ] || return 0
  down "$root/pg/server.pid" PostgreSQL
  down "$root/my/server.pid" MariaDB
  rm -rf "$root"
  rm -f "$1/servers"
}

write_connections() {  # dir, root
  cat >"$1/connections" <<EOF
# Written by dbservers.sh: the private servers of this folder.
bank_a = postgresql://$DB_USER:$DB_PASSWORD@/bank_a?host=$2/pg&port=5432
test_pg = postgresql://$DB_USER:$DB_PASSWORD@/test_pg?host=$2/pg&port=5432
bank_b = mariadb://$DB_USER:$DB_PASSWORD@localhost/bank_b?socket=$2/my/mysqld.sock
test_my = mariadb://$DB_USER:$DB_PASSWORD@localhost/test_my?socket=$2/my/mysqld.sock
EOF
}

# The servers' folder of DIR, or nothing when DIR has none.
root_of() {  # dir
  if [ -L "$1/servers" ]; then readlink -f "$1/servers"; fi
}

cmd_start() {  # dir
  local dir=$1
  local root
  root=$(root_of "$dir")
  if [ -n "$root" ]; then
    alive "$root/pg/server.pid" && die "a server of $dir is running; stop it first"
    alive "$root/my/server.pid" && die "a server of $dir is running; stop it first"
    rm -rf "$root"
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  root=$(mktemp -d /tmp/zpdb.XXXXXX)
  chmod 755 "$root"
  ln -s "$root" "$dir/servers"
  # Whatever started is stopped again when the start fails or is interrupted.
  SERVERS_DIR=$dir
  trap 'cmd_stop "$SERVERS_DIR"' EXIT
  trap 'exit 130' INT TERM
  pg_init "$root" &
  local pg_init_job=$!
  my_init "$root"
  wait "$pg_init_job" || die "PostgreSQL's folder could not be made"
  pg_up "$root"
  my_up "$root"
  pg_setup "$root"
  my_setup "$root"
  write_connections "$dir" "$root"
  trap - EXIT INT TERM
  echo "dbservers: PostgreSQL (pid $(cat "$root/pg/server.pid")) and MariaDB (pid $(cat "$root/my/server.pid")) for $dir in $root"
}

cmd_run() {  # dir, --, command...
  local dir=$1
  shift
  [ "${1:-}" = "--" ] && shift
  [ $# -gt 0 ] || die "run: no command"
  cmd_start "$dir" >/dev/null
  dir=$(cd "$dir" && pwd)
  SERVERS_DIR=$dir
  trap 'cmd_stop "$SERVERS_DIR"' EXIT
  # The command runs as a background job so that an interrupt is handled at
  # once (the shell defers traps while a foreground job runs).
  ZPSQLXA_CONNECTIONS=$dir/connections ZP_DB_DIR=$dir "$@" &
  RUN_JOB=$!
  trap 'kill -TERM "$RUN_JOB" 2>/dev/null; exit 130' INT TERM
  local status=0
  wait "$RUN_JOB" || status=$?
  exit "$status"
}

server_of() {  # pg|my
  case "$1" in
    pg | my) echo "$1" ;;
    *) die "unknown server '$1' (pg or my)" ;;
  esac
}

case "${1:-}" in
  start)
    [ $# -eq 2 ] || die "usage: $0 start DIR"
    cmd_start "$2"
    ;;
  stop)
    [ $# -eq 2 ] || die "usage: $0 stop DIR"
    cmd_stop "$2"
    ;;
  env)
    [ $# -eq 2 ] || die "usage: $0 env DIR"
    [ -f "$2/connections" ] || die "no servers were started in $2"
    echo "export ZPSQLXA_CONNECTIONS=$(cd "$2" && pwd)/connections"
    ;;
  run)
    [ $# -ge 3 ] || die "usage: $0 run DIR -- COMMAND..."
    shift
    cmd_run "$@"
    ;;
  kill)
    [ $# -eq 3 ] || die "usage: $0 kill pg|my DIR"
    s=$(server_of "$2")
    root=$(root_of "$3")
    alive "$root/$s/server.pid" || die "the $s server of $3 is not running"
    pid=$(cat "$root/$s/server.pid")
    # The server's helper processes die with it, as in a crash of the machine.
    helpers=$(pgrep -P "$pid" || true)
    kill -KILL "$pid" $helpers 2>/dev/null || true
    for p in $pid $helpers; do
      wait_for_exit "$p" "$WAIT" || die "the $s server did not end within $WAIT s"
    done
    ;;
  up)
    [ $# -eq 3 ] || die "usage: $0 up pg|my DIR"
    s=$(server_of "$2")
    root=$(root_of "$3")
    [ -n "$root" ] || die "no servers were started for $3"
    "${s}_up" "$root"
    ;;
  *)
    sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
