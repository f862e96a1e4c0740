#!/usr/bin/env bash
# Latency under load: the speed probe's idle and loaded latency against ping beside curl, on
# loopback limited to 20 Mbit/s by a token bucket with a deep (400 ms) or a shallow (12 kB)
# queue and a cubic server; the methods compared (ping, handshakes, the download's TCP_INFO);
# and the CPU and bytes the samplers add to one probe. Runs in a network namespace that holds
# only loopback (root).
#
#   bench/speed/latency_lab.sh [build-dir] [all|methods|agent|cost] [rounds] [bytes]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
what=${2:-all}
rounds=${3:-5}
bytes=${4:-10485760}
bench="$build/bench/tna_speed_bench"
[ -x "$bench" ] || { echo "build the benchmark first: cmake --build $build --target tna_speed_bench" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: the lab shapes loopback in a namespace of its own" >&2; exit 1; }
command -v tc >/dev/null || [ -x /usr/sbin/tc ] || { echo "tc is missing (iproute2)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 1; }

exec unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$bench" "$what" "$rounds" "$bytes"
