#!/usr/bin/env bash
# Regenerates cmake/hot-text.ld, the order in which the static build (TNA_STATIC_DEPS) lays out
# the agent's code: the agent is relinked with a linker map and run under callgrind in the
# HTTPS lab of bench/https/lab.sh (network and mount namespaces of its own, nginx on loopback
# as collector and targets, a test CA in a private copy of the trust store).
#   tier 1: loop mode and once mode with every probe kind (ping, DNS, HTTPS and plain HTTP,
#           open and closed TCP ports, a 1 MiB HTTPS speed download), HTTPS delivery and
#           remote write over HTTPS;
#   tier 2: dashboard mode, its page, snapshot and /metrics fetched a few times.
# Run it after larger changes to the code, then rebuild and run bench/footprint/run.sh.
#
#   bench/footprint/profile.sh [build-dir] [loop-seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/bench/https/lab.sh"
build=$(cd "${1:-$root/build/release}" && pwd)
seconds=${2:-60}
out="$root/cmake/hot-text.ld"

if [ "${TNA_HTTPS_LAB:-}" != 1 ]; then
  [ -x "$build/tna" ] || { echo "build the agent first: $build/tna" >&2; exit 1; }
  TNA_SETUP_EXTRA="valgrind openssl" "$root/scripts/setup-debian.sh"
fi
lab_isolate "$build" "$seconds"

agent=
trap '[ -z "$agent" ] || kill "$agent" 2>/dev/null || true; lab_down' EXIT
lab_up
work=$lab/profile
mkdir -p "$work"

# The same link as the build's, into the work folder and with a map.
link=$(cd "$build" && ninja -t commands tna | tail -n 1)
case "$link" in *" -o tna "*) ;; *) echo "unexpected link command: $link" >&2; exit 1 ;; esac
(cd "$build" && eval "${link/ -o tna / -o $work/tna -Wl,-Map,$work/tna.map }")

config() {
  cat <<YAML
agent:
  id: auto
  name: Profile
  interval_seconds: 1
  cache_path: $work/cache.jsonl
server:
  url: https://collector.test
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
  ping:
    - {name: Loopback, host: 127.0.0.1}
  dns:
    - {name: Localhost, host: localhost}
    - {name: Site, host: tresnel.test}
  http:
    - {name: Site, url: "https://tresnel.test/"}
    - {name: Other, url: "https://www.google.test/"}
    - {name: Plain, url: "http://github.test/"}
  tcp:
    - {name: Open, host: github.test, port: 80}
    - {name: Closed, host: 127.0.0.1, port: 1}
  speed:
    - {name: Blob, url: "https://speed.test/10mb.test", kind: internet, max_bytes: 1048576}
export:
  remote_write:
    url: https://collector.test/api/v1/write
    bearer_token: profile-token
YAML
}
config >"$work/config.yaml"
# Run straight from this shell, so that $! is valgrind itself and a signal reaches the agent.
grind=(valgrind -q --tool=callgrind --dump-instr=yes)

cd "$work"
echo "once mode"
"${grind[@]}" --callgrind-out-file="$work/once.cg" "$work/tna" --once --config config.yaml 2>"$work/once.log" || true

echo "loop mode, $seconds s"
"${grind[@]}" --callgrind-out-file="$work/loop.cg" "$work/tna" --config config.yaml 2>"$work/loop.log" &
agent=$!
sleep "$seconds"
kill -TERM "$agent"; wait "$agent" || true
agent=

echo "dashboard mode"
"${grind[@]}" --callgrind-out-file="$work/dashboard.cg" "$work/tna" --config config.yaml --local-dashboard --dashboard-addr 127.0.0.1:19093 2>"$work/dashboard.log" &
agent=$!
for _ in $(seq 1 600); do
  curl -sf http://127.0.0.1:19093/api/snapshot | grep -q '"collection":[1-9]' && break
  sleep 0.5
done
for _ in 1 2 3; do
  curl -sf -o /dev/null http://127.0.0.1:19093/
  curl -sf -o /dev/null http://127.0.0.1:19093/api/snapshot
  curl -sf -o /dev/null http://127.0.0.1:19093/metrics
done
kill -TERM "$agent"; wait "$agent" || true
agent=

python3 "$here/hot_sections.py" "$work/tna.map" "$work/tna" "$out" \
  "$work/loop.cg,$work/once.cg" "$work/dashboard.cg"
echo "wrote $out"
