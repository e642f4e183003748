#!/usr/bin/env bash
# The catalog benchmark: builds an optimised server and the benchmark in build-bench, starts a
# throw-away test bed unless TL_TEST_* are already set, starts the server on a free port, runs.
#
#   bench/catalog_bench.sh                  5,000 tables, 15 timed runs per endpoint
#   TABLES=1000 RUNS=5 bench/catalog_bench.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -DTL_SANITIZE=OFF -DTL_TESTS=OFF -DTL_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target db-tarnlight catalog_bench -j"$(nproc)" >/dev/null

if [[ -z "${TL_TEST_MYSQL_PORT:-}" || -z "${TL_TEST_PG_PORT:-}" ]]; then
  bed="$(mktemp -d)"
  trap 'tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1 || true; rm -rf "$bed"' EXIT
  tests/testbed/testbed.sh start "$bed" >/dev/null
  # shellcheck disable=SC1091
  source "$bed/testbed.env"
fi

work="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
(cd "$work" && APPDATA="$work" TL_NO_BROWSER=1 exec "$root/$build/db-tarnlight" -host 127.0.0.1 \
  -port "$port" >/dev/null 2>"$work/server.err") &
server=$!
cleanup_server() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"; }
trap 'cleanup_server; ${bed:+tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1; rm -rf "$bed"}' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null -X POST "http://127.0.0.1:$port/api/none" && break
  sleep 0.1
done
"$build/bench/catalog_bench" --port "$port" --tables "${TABLES:-5000}" --runs "${RUNS:-15}"
