#!/usr/bin/env bash
# What the protobuf library would add to the agent, against its own encoder of the three
# remote write messages: builds the release agent of the committed tree again with the request
# made by libprotobuf-lite's generated code (linked statically, bench/export/variant), then
# compares the two programs' sizes and their resident memory in loop mode with remote write on
# (same settings as run.sh), in one run.
#
# Both programs run `rounds` times in turn, as resident memory moves from run to run.
#
#   bench/export/protobuf_footprint.sh [build-dir] [cycles] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
build=$(cd "${1:-$root/build/release}" && pwd)
cycles=${2:-35}
rounds=${3:-3}
tna=$build/tna
[ -x "$tna" ] || { echo "build the release agent first: $tna" >&2; exit 1; }

variant=${TNA_PROTOBUF_VARIANT_DIR:-$root/build/protobuf-variant}
if [ "${TNA_BENCH_ISOLATED:-}" != 1 ]; then
  rm -rf "$variant/src"
  mkdir -p "$variant/src"
  git -C "$root" archive HEAD | tar -x -C "$variant/src"
  cp "$here/variant/write_request_protobuf.cpp" "$variant/src/src/export/write_request.cpp"
  sed 's/^package prometheus;$/package prometheus;\noption optimize_for = LITE_RUNTIME;/' \
    "$root/tests/export/remote_write.proto" >"$variant/src/bench/export/variant/remote_write.proto"
  cat "$here/variant/protobuf.cmake" >>"$variant/src/CMakeLists.txt"
  cmake -S "$variant/src" -B "$variant/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTNA_STATIC_DEPS=ON -DTNA_BUILD_TESTS=OFF -DTNA_BUILD_BENCH=OFF \
    -DTNA_LINUX_DEPS="$root/build/linux-deps" >/dev/null
  cmake --build "$variant/build" --target tna -j "${TNA_JOBS:-2}"
fi
isolate "$@"

work=$(mktemp -d)
port=18091
trap 'stop_receiver "$work"; sleep 0.2; rm -rf "$work"' EXIT
start_receiver "$work" "$port"
agent_config "$work" "http://127.0.0.1:$port" "http://127.0.0.1:$port/api/v1/write" >"$work/on.yaml"

echo "  encoder          file size   stripped  text+data+bss  RSS cycle 10; at cycle $cycles RSS, peak, private, file pages"
for round in $(seq 1 "$rounds"); do for name in own protobuf-lite; do
  if [ "$name" = own ]; then program=$tna; else program=$variant/build/tna; fi
  strip -o "$work/stripped" "$program"
  sizes=$(size "$program" | awk 'NR == 2 {print $1 + $2 + $3}')
  read -r rss10 rssN hwm anon file < <(loop_figures "$program" "$work/on.yaml" "$work" "$cycles")
  [ -s "$work/pushes.log" ] || { echo "$name pushed nothing" >&2; exit 1; }
  : >"$work/pushes.log"
  printf '%s %-14s %11s %10s %14s %8s KiB  %6s KiB %6s KiB %6s KiB %6s KiB\n' "$round" "$name" \
    "$(stat -c %s "$program")" "$(stat -c %s "$work/stripped")" "$sizes" "$rss10" "$rssN" "$hwm" \
    "$anon" "$file"
done; done
