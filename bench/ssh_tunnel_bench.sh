#!/usr/bin/env bash
# One command for the SSH tunnel benchmark: builds it optimised in build-bench, starts a
# throw-away test bed unless TL_TEST_* are already set, and runs it.
#
#   bench/ssh_tunnel_bench.sh                    100 MB, 2000 queries per row
#   MEGABYTES=200 QUERIES=5000 bench/ssh_tunnel_bench.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake -S . -B build-bench -DTL_SANITIZE=OFF -DTL_TESTS=OFF -DTL_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target ssh_tunnel_bench -j"$(nproc)" >/dev/null

if [[ -z "${TL_TEST_SSH_PORT:-}" || -z "${TL_TEST_MYSQL_PORT:-}" || -z "${TL_TEST_PG_PORT:-}" ]]; then
  bed="$(mktemp -d)"
  trap 'tests/testbed/testbed.sh stop "$bed" >/dev/null 2>&1 || true; rm -rf "$bed"' EXIT
  tests/testbed/testbed.sh start "$bed" >/dev/null
  # shellcheck disable=SC1091
  source "$bed/testbed.env"
fi

build-bench/bench/ssh_tunnel_bench --megabytes "${MEGABYTES:-100}" --queries "${QUERIES:-2000}"
