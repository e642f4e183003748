#!/usr/bin/env bash
# Dump export and import of one table of ROWS rows (default 1,000,000) against the command-line
# tools, in one run on the same table:
#   MySQL data export (/api/export)       against mysqldump
#   PostgreSQL data export (/api/export)  against pg_dump --inserts
#   /api/import of the tools' files       against mysql and psql -1 loading the same files
#   /api/import of this server's dumps    against mysql and psql -1 loading them (for reference)
# Prints wall times, the ratio to the tool, and peak resident memory: for the server the peak
# above its idle size (a fresh server per operation), for a tool its own peak.
#
#   bench/dump_bench.sh              ROWS=200000 bench/dump_bench.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
rows="${ROWS:-1000000}"
cmake -S . -B build-bench -DTL_SANITIZE=OFF -DTL_TESTS=OFF -DTL_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target db-tarnlight -j"$(nproc)" >/dev/null
bin="$root/build-bench/db-tarnlight"

work="$(mktemp -d)"
cleanup() {
  [[ -n "${server_pid:-}" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n "${bed:-}" ]] && tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1
  rm -rf "$work" "${bed:-}"
}
trap cleanup EXIT
if [[ -z "${TL_TEST_MYSQL_PORT:-}" || -z "${TL_TEST_PG_PORT:-}" ]]; then
  bed="$(mktemp -d)"
  tests/testbed/testbed.sh start "$bed" >/dev/null
  # shellcheck disable=SC1091
  source "$bed/testbed.env"
fi
export MYSQL_PWD="$TL_TEST_MYSQL_PASSWORD" PGPASSWORD="$TL_TEST_PG_PASSWORD"
my_args=(-h"$TL_TEST_MYSQL_HOST" -P"$TL_TEST_MYSQL_PORT" -u"$TL_TEST_MYSQL_USER")
pg_args=(-h "$TL_TEST_PG_HOST" -p "$TL_TEST_PG_PORT" -U "$TL_TEST_PG_USER")
my_dsn="$TL_TEST_MYSQL_USER:$TL_TEST_MYSQL_PASSWORD@tcp($TL_TEST_MYSQL_HOST:$TL_TEST_MYSQL_PORT)/?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s"
pg_dsn() {
  echo "host=$TL_TEST_PG_HOST port=$TL_TEST_PG_PORT user=$TL_TEST_PG_USER password=$TL_TEST_PG_PASSWORD dbname=$1 sslmode=disable connect_timeout=8"
}
b64() { printf '%s' "$1" | base64 -w0; }

echo "creating the $rows-row tables ..."
mysql "${my_args[@]}" -e "DROP DATABASE IF EXISTS tl_bench_src;
  CREATE DATABASE tl_bench_src DEFAULT CHARACTER SET utf8mb4; USE tl_bench_src;
  CREATE TABLE big (id INT AUTO_INCREMENT PRIMARY KEY, n BIGINT, s VARCHAR(60), b VARBINARY(16));
  INSERT INTO big (n, s, b) SELECT seq * 7919, CONCAT('row ', seq, ' it''s \\\\ ok'),
    UNHEX(LPAD(HEX(seq), 8, '0')) FROM seq_1_to_$rows;"
psql -X -q "${pg_args[@]}" -d postgres -c "DROP DATABASE IF EXISTS tl_bench_src WITH (FORCE)" \
  -c "CREATE DATABASE tl_bench_src"
psql -X -q "${pg_args[@]}" -d tl_bench_src -c "CREATE TABLE big (id serial PRIMARY KEY, n bigint,
  s varchar(60), b bytea); INSERT INTO big (n, s, b) SELECT g::bigint * 7919,
  'row ' || g || ' it''s \\ ok', int4send(g) FROM generate_series(1, $rows) g;"

fresh_mysql() { mysql "${my_args[@]}" -e "DROP DATABASE IF EXISTS tl_bench_dst; CREATE DATABASE tl_bench_dst DEFAULT CHARACTER SET utf8mb4"; }
fresh_pg() {
  psql -X -q "${pg_args[@]}" -d postgres -c "DROP DATABASE IF EXISTS tl_bench_dst WITH (FORCE)" \
    -c "CREATE DATABASE tl_bench_dst"
}

rss_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
start_server() {
  local port
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  mkdir -p "$work/srv"
  (cd "$work/srv" && APPDATA="$work/srv" exec "$bin" -port "$port" >/dev/null 2>&1) &
  server_pid=$!
  server_url="http://127.0.0.1:$port"
  for _ in $(seq 100); do curl -s -o /dev/null "$server_url/" && break; sleep 0.1; done
  idle_kb="$(rss_kb "$server_pid" VmRSS)"
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=; }

# server_op OUT PATH CURL-ARGS...: one request on a fresh server, its body written to OUT; sets
# ours_s and ours_mb.
server_op() {
  local out="$1" path="$2"
  shift 2
  start_server
  local t0 t1 code
  t0="$(date +%s.%N)"
  code="$(curl -s -o "$out" -w '%{http_code}' -X POST "$@" "$server_url$path")"
  t1="$(date +%s.%N)"
  if [[ "$code" != 200 ]]; then echo "failed ($code): $(head -c 300 "$out")" >&2; exit 1; fi
  ours_s="$(echo "$t1 - $t0" | bc)"
  ours_mb="$(echo "scale=1; ($(rss_kb "$server_pid" VmHWM) - $idle_kb) / 1024" | bc)"
  stop_server
}
# tool_op SHELL-COMMAND: sets tool_s and tool_mb.
tool_op() {
  /usr/bin/time -f '%e %M' -o "$work/time" bash -c "$1"
  read -r tool_s tool_kb <"$work/time"
  tool_mb="$(echo "scale=1; $tool_kb / 1024" | bc)"
}
printf '%-42s %8s %8s %6s %13s %8s\n' "operation ($rows rows)" "ours s" "tool s" ratio \
  "ours MB>idle" "tool MB"
row() {
  printf '%-42s %8.2f %8.2f %6.2f %13s %8s\n' "$1" "$ours_s" "$tool_s" \
    "$(echo "$ours_s / $tool_s" | bc -l)" "$ours_mb" "$tool_mb"
}
export_body() {
  printf '{"exportType":"data","nodeType":"table","nodeName":"big","dbType":"%s","dsn":"%s","database":"tl_bench_src"}' \
    "$1" "$(b64 "$2")"
}
import_form() { echo "-F dbType=$1 -F dsn=$(b64 "$2") -F database=$3 -F file=@$4"; }

# Exports.
server_op "$work/ours_my.sql" /api/export -H 'Content-Type: application/json' \
  -d "$(export_body mysql "$my_dsn")"
tool_op "mysqldump ${my_args[*]} tl_bench_src big > $work/tool_my.sql"
row "MySQL export vs mysqldump" 
server_op "$work/ours_pg.sql" /api/export -H 'Content-Type: application/json' \
  -d "$(export_body postgresql "$(pg_dsn tl_bench_src)")"
tool_op "pg_dump --inserts ${pg_args[*]} -t big -d tl_bench_src -f $work/tool_pg.sql"
row "PostgreSQL export vs pg_dump --inserts"

# Imports: the same file through /api/import and through the client, each into a fresh database.
for pair in tool_my:mysqldump ours_my:this-server; do
  file="$work/${pair%%:*}.sql"
  fresh_mysql
  # shellcheck disable=SC2046
  server_op "$work/answer" /api/import $(import_form mysql "$my_dsn" tl_bench_dst "$file")
  fresh_mysql
  tool_op "mysql ${my_args[*]} tl_bench_dst < $file"
  row "MySQL import (${pair#*:} file) vs mysql"
done
for pair in tool_pg:pg_dump ours_pg:this-server; do
  file="$work/${pair%%:*}.sql"
  fresh_pg
  # shellcheck disable=SC2046
  server_op "$work/answer" /api/import $(import_form postgresql "$(pg_dsn tl_bench_dst)" "" "$file")
  fresh_pg
  tool_op "psql -X -q ${pg_args[*]} -v ON_ERROR_STOP=1 -1 -d tl_bench_dst -f $file > /dev/null"
  row "PostgreSQL import (${pair#*:} file) vs psql -1"
done
echo "dump sizes: $(du -h "$work"/*.sql | awk '{printf "%s %s  ", $2, $1}' | sed "s|$work/||g")"
mysql "${my_args[@]}" -e "DROP DATABASE IF EXISTS tl_bench_src; DROP DATABASE IF EXISTS tl_bench_dst"
psql -X -q "${pg_args[@]}" -d postgres -c "DROP DATABASE IF EXISTS tl_bench_src WITH (FORCE)" \
  -c "DROP DATABASE IF EXISTS tl_bench_dst WITH (FORCE)"
