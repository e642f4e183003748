#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, then runs each for SECONDS (default 60), one after
# another at the lowest priority. usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each run starts from the committed corpus (tests/fuzz/corpus/<name>) and keeps what it finds
# in build-fuzz/corpus/<name>; crashes, hangs and sanitizer reports are written to
# build-fuzz/artifacts/<name>/ and end the script with a failure. To keep a new input as a
# regression case, copy it into the committed corpus: `make test` replays that corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
shift || true
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}"
cxx="$(command -v clang++-14 || command -v clang++)"

cmake -S . -B build-fuzz -DTL_FUZZ=ON -DTL_TESTS=OFF -DTL_BENCH=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mapfile -t targets < <(grep -v '^$' build-fuzz/fuzz_targets.txt)
if [ $# -gt 0 ]; then targets=("${@/#/fuzz_}"); fi
nice -n 19 cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  work="build-fuzz/corpus/$name" artifacts="build-fuzz/artifacts/$name"
  mkdir -p "$work" "$artifacts"
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  echo "== $name: $seconds s"
  if ! nice -n 19 "build-fuzz/tests/fuzz/$t" "$work" "tests/fuzz/corpus/$name" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" 2>"build-fuzz/$name.log"; then
    status=1
    echo "!! $name failed: see build-fuzz/$name.log and $artifacts/"
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' \
    "build-fuzz/$name.log" || true
done
exit "$status"
