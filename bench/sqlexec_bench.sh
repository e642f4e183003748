#!/usr/bin/env bash
# /api/execute-sql and /api/export-data against the command-line clients running the same query:
#   - a 3000-row x 8-column result: /api/execute-sql (count query included) against `mysql -B`
#     and `psql -A`, one request at a time, then 1 and 8 concurrent clients;
#   - a CSV export of a 1,000,000-row table against `mysql --quick -B` and `psql \copy`, with the
#     server's peak memory above its idle size.
# Builds an optimised server in build-bench and starts a throw-away test bed unless TL_TEST_* are
# set. Bounded: a few dozen requests and one export per kind. Never gates CI.
#
#   bench/sqlexec_bench.sh          REQUESTS=20 ROWS=1000000 bench/sqlexec_bench.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
requests="${REQUESTS:-20}"
big_rows="${ROWS:-1000000}"
cmake -S . -B build-bench -DTL_SANITIZE=OFF -DTL_TESTS=OFF -DTL_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target db-tarnlight -j"$(nproc)" >/dev/null

work="$(mktemp -d)"
chmod 755 "$work"  # the test bed below it runs servers as other users
cleanup() {
  [[ -n "${server_pid:-}" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n "${bed:-}" ]] && tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
if [[ -z "${TL_TEST_MYSQL_PORT:-}" || -z "${TL_TEST_PG_PORT:-}" ]]; then
  bed="$work/bed"
  tests/testbed/testbed.sh start "$bed" >/dev/null
  # shellcheck disable=SC1091
  source "$bed/testbed.env"
fi

# The server, on a free port, with its own data folder and no browser to open.
mkdir -p "$work/bin" "$work/appdata"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
(cd "$work" && APPDATA="$work/appdata" PATH="$work/bin:$PATH" \
  exec "$root/build-bench/db-tarnlight" -host 127.0.0.1 -port "$port" >"$work/out.log" 2>&1) &
server_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
api="http://127.0.0.1:$port/api"

my=(mysql -h "$TL_TEST_MYSQL_HOST" -P "$TL_TEST_MYSQL_PORT" -u "$TL_TEST_MYSQL_USER"
  "-p$TL_TEST_MYSQL_PASSWORD")
pg_conn="host=$TL_TEST_PG_HOST port=$TL_TEST_PG_PORT user=$TL_TEST_PG_USER password=$TL_TEST_PG_PASSWORD"
pg() { psql "$pg_conn dbname=${1}" -X -q -v ON_ERROR_STOP=1 "${@:2}"; }

digits="(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)"
echo "preparing tl_bench on MariaDB and PostgreSQL ($big_rows-row table)..."
"${my[@]}" -e "DROP DATABASE IF EXISTS tl_bench; CREATE DATABASE tl_bench;
  CREATE TABLE tl_bench.w8 (id INT PRIMARY KEY, name VARCHAR(40), qty INT, price DECIMAL(10,2),
    ratio DOUBLE, made DATE, note TEXT, code VARCHAR(10));
  INSERT INTO tl_bench.w8 SELECT n, CONCAT('name ', n), n % 97, n / 7, n / 3.0, '2024-01-02' + INTERVAL (n % 300) DAY,
    REPEAT('x', 20 + n % 30), CONCAT('C', n % 1000)
    FROM (SELECT a.d + 10*b.d + 100*c.d + 1000*e.d AS n FROM $digits a, $digits b, $digits c, $digits e) s WHERE n < 3000;
  CREATE TABLE tl_bench.big (id INT PRIMARY KEY, name VARCHAR(32), v DOUBLE, n INT);
  INSERT INTO tl_bench.big SELECT n, CONCAT('row, \"', n, '\"'), n / 7.0, n % 1000
    FROM (SELECT a.d + 10*b.d + 100*c.d + 1000*e.d + 10000*f.d + 100000*g.d AS n
          FROM $digits a, $digits b, $digits c, $digits e, $digits f, $digits g) s WHERE n < $big_rows;"
pg postgres -c "DROP DATABASE IF EXISTS tl_bench" -c "CREATE DATABASE tl_bench"
pg tl_bench -c "CREATE TABLE w8 (id int PRIMARY KEY, name varchar(40), qty int, price numeric(10,2),
    ratio float8, made date, note text, code varchar(10));
  INSERT INTO w8 SELECT n, 'name ' || n, n % 97, n / 7.0, n / 3.0, date '2024-01-02' + (n % 300),
    repeat('x', 20 + n % 30), 'C' || (n % 1000) FROM generate_series(0, 2999) n;
  CREATE TABLE big (id int PRIMARY KEY, name varchar(32), v float8, n int);
  INSERT INTO big SELECT n, 'row, \"' || n || '\"', n / 7.0, n % 1000 FROM generate_series(0, $big_rows - 1) n;
  ANALYZE;"

connect() {
  curl -s "$api/connect" -d "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["dsn"])'
}
my_dsn="$(connect "{\"dbType\":\"mysql\",\"host\":\"$TL_TEST_MYSQL_HOST\",\"port\":\"$TL_TEST_MYSQL_PORT\",\"username\":\"$TL_TEST_MYSQL_USER\",\"password\":\"$TL_TEST_MYSQL_PASSWORD\",\"database\":\"tl_bench\",\"nickname\":\"bench-my\"}")"
pg_dsn="$(connect "{\"dbType\":\"postgresql\",\"host\":\"$TL_TEST_PG_HOST\",\"port\":\"$TL_TEST_PG_PORT\",\"username\":\"$TL_TEST_PG_USER\",\"password\":\"$TL_TEST_PG_PASSWORD\",\"database\":\"tl_bench\",\"nickname\":\"bench-pg\"}")"

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

# Runs `requests` POSTs of body to path, split over $1 concurrent clients; prints seconds.
post_loop() {
  local clients=$1 path=$2 body=$3 each=$((requests / $1))
  local t0; t0=$(now)
  for _ in $(seq "$clients"); do
    (for _ in $(seq "$each"); do
      curl -s -o /dev/null -w '%{http_code}\n' "$api/$path" -d "$body" | grep -qx 200 || echo "request failed" >&2
    done) &
  done
  wait
  elapsed "$t0" "$(now)"
}

echo
echo "== /api/execute-sql, SELECT * FROM w8 (3000 rows x 8 columns), $requests requests"
for kind in mysql postgresql; do
  if [[ $kind == mysql ]]; then dsn=$my_dsn; else dsn=$pg_dsn; fi
  body="{\"dbType\":\"$kind\",\"dsn\":\"$dsn\",\"database\":\"tl_bench\",\"sql\":\"SELECT * FROM w8\"}"
  curl -s -o /dev/null "$api/execute-sql" -d "$body"  # warm the pool
  one=$(post_loop 1 execute-sql "$body")
  eight=$(post_loop 8 execute-sql "$body")
  t0=$(now)
  for _ in $(seq "$requests"); do
    if [[ $kind == mysql ]]; then
      "${my[@]}" -B -e "SELECT * FROM tl_bench.w8" >/dev/null
    else
      pg tl_bench -A -c "SELECT * FROM w8" >/dev/null
    fi
  done
  peer=$(elapsed "$t0" "$(now)")
  printf '%-10s 1 client %6.1f ms/req   8 clients %6.1f ms/req (%.0f req/s)   %s %6.1f ms/run   ratio %s\n' \
    "$kind" "$(python3 -c "print($one*1000/$requests)")" "$(python3 -c "print($eight*1000/$requests)")" \
    "$(python3 -c "print($requests/$eight)")" "$([[ $kind == mysql ]] && echo 'mysql -B' || echo 'psql -A ')" \
    "$(python3 -c "print($peer*1000/$requests)")" "$(ratio "$one" "$peer")"
done

echo
echo "== /api/export-data, SELECT * FROM big ($big_rows rows), one export each"
for kind in mysql postgresql; do
  if [[ $kind == mysql ]]; then dsn=$my_dsn; else dsn=$pg_dsn; fi
  body="{\"dbType\":\"$kind\",\"dsn\":\"$dsn\",\"database\":\"tl_bench\",\"sql\":\"SELECT * FROM big\"}"
  sleep 1
  idle=$(awk '/VmRSS/ {print $2}' "/proc/$server_pid/status")
  echo 5 >"/proc/$server_pid/clear_refs"  # resets the peak to the current size
  t0=$(now)
  bytes=$(curl -s -o "$work/export.csv" -w '%{size_download}' "$api/export-data" -d "$body")
  ours=$(elapsed "$t0" "$(now)")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
  t0=$(now)
  if [[ $kind == mysql ]]; then
    "${my[@]}" --quick -B -e "SELECT * FROM tl_bench.big" >"$work/peer.out"
    tool="mysql --quick -B"
  else
    pg tl_bench -c "\\copy (SELECT * FROM big) TO '$work/peer.out' CSV HEADER"
    tool="psql \\copy"
  fi
  peer=$(elapsed "$t0" "$(now)")
  printf '%-10s export %6.2f s (%s bytes)   %s %6.2f s   ratio %s   peak above idle %s MB\n' \
    "$kind" "$ours" "$bytes" "$tool" "$peer" "$(ratio "$ours" "$peer")" \
    "$(python3 -c "print(round(($peak - $idle) / 1024, 1))")"
done

"${my[@]}" -e "DROP DATABASE tl_bench"
pg postgres -c "DROP DATABASE tl_bench WITH (FORCE)"
