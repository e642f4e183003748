#!/usr/bin/env bash
# One command for the use-database benchmark: builds an optimised server and the benchmark in
# build-bench, starts a throw-away test bed unless TL_TEST_* are already set, and runs it.
#
#   bench/use_database_bench.sh                 8 clients, 5 s per row
#   SECONDS_PER_ROW=10 CLIENTS=8 bench/use_database_bench.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake -S . -B build-bench -DTL_SANITIZE=OFF -DTL_TESTS=OFF -DTL_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target db-tarnlight use_database_bench -j"$(nproc)" >/dev/null

if [[ -z "${TL_TEST_MYSQL_PORT:-}" || -z "${TL_TEST_PG_PORT:-}" ]]; then
  bed="$(mktemp -d)"
  trap 'tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1 || true; rm -rf "$bed"' EXIT
  tests/testbed/testbed.sh start "$bed" >/dev/null
  # shellcheck disable=SC1091
  source "$bed/testbed.env"
fi

build-bench/bench/use_database_bench --binary "$root/build-bench/db-tarnlight" \
  --seconds "${SECONDS_PER_ROW:-5}" --clients "${CLIENTS:-8}"
