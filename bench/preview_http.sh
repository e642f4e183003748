#!/usr/bin/env bash
# Requests per second of the preview endpoints over HTTP: starts the built server on a free
# loopback port and runs wrk (keep-alive connections) against /api/sql-preview/row-update and
# /api/sql-preview/table-create, each for both dialects.
#
#   bench/preview_http.sh            uses $TL_BINARY, else build/db-tarnlight
#   DURATION=20s CONNECTIONS=16 THREADS=2 bench/preview_http.sh
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${TL_BINARY:-$root/build/db-tarnlight}")"
duration=${DURATION:-10s}
connections=${CONNECTIONS:-16}
threads=${THREADS:-2}
[[ -x "$bin" ]] || { echo "preview_http: no server binary at $bin (set TL_BINARY)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "preview_http: wrk is not installed" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$(perl -MIO::Socket::INET -e \
  'my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0, ReuseAddr => 1) or die "bind: $!\n"; print $s->sockport, "\n";')"
base="http://127.0.0.1:$port"

# The server opens a browser at start; a stub keeps that from happening here.
mkdir -p "$work/appdata" "$work/stub"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"
(cd "$work" && APPDATA="$work/appdata" PATH="$work/stub:$PATH" \
  exec "$bin" -host 127.0.0.1 -port "$port" >/dev/null 2>"$work/server.err") &
server_pid=$!

for _ in $(seq 1 200); do
  curl -s -o /dev/null -X POST "$base/api/sql-preview/object" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.05
done

row_update() {
  printf '{"dbType":"%s","schema":"sales","table":"orders",' "$1"
  printf '"values":{"status":"shipped","amount":1234.50,"note":"it'"'"'s done","flag":true,"shipped_at":null},'
  printf '"where":{"id":123456789,"tenant":"acme"},'
  printf '"columnTypes":{"status":"VARCHAR","amount":"DECIMAL","note":"TEXT","flag":"BOOL","shipped_at":"TIMESTAMP","id":"BIGINT","tenant":"VARCHAR"}}'
}

table_create() {
  printf '{"dbType":"%s","schema":"app","table":"customers","comment":"customer master data",' "$1"
  printf '"charset":"utf8mb4","collation":"utf8mb4_general_ci","columns":['
  printf '{"name":"id","type":"bigint","primaryKey":true,"autoIncrement":true},'
  printf '{"name":"name","type":"varchar","length":"100","notNull":true,"comment":"display name"},'
  printf '{"name":"email","type":"varchar(255)","unique":true},'
  printf '{"name":"balance","type":"decimal","length":"12, 2","defaultValue":"0.00"},'
  printf '{"name":"active","type":"boolean","notNull":true,"defaultValue":"true"},'
  printf '{"name":"created_at","type":"timestamp","defaultValue":"current_timestamp"},'
  printf '{"name":"notes","type":"text","comment":"free text"}]}'
}

# run NAME ROUTE BODY: checks one answer, then prints wrk's requests/second.
run() {
  local name=$1 route=$2 body=$3 status
  status="$(curl -s -o "$work/answer" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    --data-binary "$body" "$base$route")"
  if [[ "$status" != 200 ]]; then
    echo "preview_http: $route answered $status: $(cat "$work/answer")" >&2
    exit 1
  fi
  {
    echo 'wrk.method = "POST"'
    echo 'wrk.headers["Content-Type"] = "application/json"'
    printf 'wrk.body = [==[%s]==]\n' "$body"
  } >"$work/post.lua"
  wrk -t"$threads" -c"$connections" -d"$duration" -s "$work/post.lua" "$base$route" >"$work/wrk.out"
  local rps errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")"
  errors="$(awk '/Non-2xx or 3xx responses:/ {print $5}' "$work/wrk.out")"
  printf '%-26s %12s requests/s  (%s connections, %s threads, %s%s)\n' "$name" "$rps" \
    "$connections" "$threads" "$duration" "${errors:+, $errors non-2xx}"
}

for kind in mysql postgresql; do
  run "row-update $kind" /api/sql-preview/row-update "$(row_update "$kind")"
  run "table-create $kind" /api/sql-preview/table-create "$(table_create "$kind")"
done
