#!/usr/bin/env bash
# Fails on any identifier that breaks the naming rules of .clang-tidy (types, functions,
# variables, members, constants, namespaces, enum constants, macros). Reads the compile commands
# of the sanitizer build: run it after `cmake -S . -B build-test ...` (scripts/test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-test}"
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "check-tidy: $build/compile_commands.json is missing (configure $build first)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -co --exclude-standard server tools | grep -E '\.cc$')
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# One clang-tidy per file, as many at once as there are cores; headers are checked through the
# sources that include them.
if ! printf '%s\n' "${files[@]}" |
    xargs -P"$(nproc)" -n1 clang-tidy --quiet -p "$build" >"$log" 2>/dev/null; then
  grep -E 'warning:|error:' "$log" | sort -u >&2 || cat "$log" >&2
  echo "check-tidy: the names above break .clang-tidy's naming rules" >&2
  exit 1
fi
echo "check-tidy: ${#files[@]} files named as .clang-tidy asks"
