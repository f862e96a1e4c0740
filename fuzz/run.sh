#!/usr/bin/env bash
# Runs the fuzz targets of build/fuzz, each from its seed corpus in fuzz/corpus/<name>/ and
# with the tokens of fuzz/dict/<name>.dict when there is one, and fails on the first crash,
# leak, timeout, out-of-memory or sanitizer report; the input that did it is kept in
# build/fuzz/artifacts/<name>/.
#   FUZZ_SECONDS  time per target (default 10)
#   FUZZ_RUNS     stop a target after this many executions instead (when reached first)
#   FUZZ_TARGETS  names to run (default: all)
#   FUZZ_TIMEOUT  seconds one input may take (default 10; long runs under `nice` on a busy
#                 machine need more, since the limit is wall-clock time)
#   FUZZ_WORK     where new inputs go (default: a scratch folder removed at the end, so the
#                 tree's corpus never grows by itself)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-10}"
runs="${FUZZ_RUNS:--1}"
bin=build/fuzz/fuzz
# Reports name functions and lines only with the symbolizer of the same clang.
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-16}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
work="${FUZZ_WORK:-$scratch}"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a names <<<"$FUZZ_TARGETS"
else
  names=()
  for target in "$bin"/fuzz_*; do [ -x "$target" ] && names+=("${target##*/fuzz_}"); done
fi
[ ${#names[@]} -gt 0 ] || { echo "no fuzz targets in $bin: cmake --build --preset fuzz" >&2; exit 1; }

for name in "${names[@]}"; do
  target="$bin/fuzz_$name"
  seeds="fuzz/corpus/$name"
  [ -x "$target" ] || { echo "$name: no program $target" >&2; exit 1; }
  [ -d "$seeds" ] || { echo "$name: no seed corpus in $seeds" >&2; exit 1; }
  artifacts="build/fuzz/artifacts/$name"
  log="$scratch/$name.log"
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  mkdir -p "$work/$name" "$artifacts"
  echo "== $name"
  if ! "$target" -max_total_time="$seconds" -runs="$runs" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$artifacts/" "$work/$name" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$name: failed; the input is in $artifacts/" >&2
    exit 1
  fi
  # The last status line (coverage) and the count of inputs run.
  grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
done
