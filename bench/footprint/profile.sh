#!/usr/bin/env bash
# Writes the order in which the release build lays out the agent's code (TNA_CODE_ORDER,
# cmake/deps.cmake): PROGRAM, the agent linked without an order and with its linker map in
# PROGRAM.map, runs under callgrind in the HTTPS lab of bench/https/lab.sh (network and mount
# namespaces of its own, nginx on loopback as collector and targets, a test CA in a private copy
# of the trust store), and every section it executed is listed in OUT, a GNU ld script:
#   tier 1: what every configuration runs: loop mode with one ping and HTTPS delivery;
#   tier 2: loop mode and once mode with every probe kind (ping, DNS, HTTPS and plain HTTP,
#           open and closed TCP ports, a 1 MiB HTTPS speed download), HTTPS delivery and
#           remote write over HTTPS;
#   tier 3: dashboard mode, its page, snapshot and /metrics fetched a few times.
# Code of an earlier tier comes first, so a small configuration's code shares its pages with
# as little other code as the order allows.
# The build runs it whenever the program changes; it needs root, valgrind, nginx, openssl and
# python3 (scripts/setup-debian.sh installs them).
#
#   bench/footprint/profile.sh PROGRAM OUT [loop-seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/bench/https/lab.sh"
[ $# -ge 2 ] || { echo "usage: $0 PROGRAM OUT [loop-seconds]" >&2; exit 2; }
program=$(realpath "$1")
out=$(realpath -m "$2")
seconds=${3:-30}

if [ "${TNA_HTTPS_LAB:-}" != 1 ]; then
  [ -x "$program" ] && [ -f "$program.map" ] || { echo "no program with a linker map: $program" >&2; exit 1; }
  for tool in valgrind nginx openssl python3 curl; do
    command -v "$tool" >/dev/null ||
      { echo "the code order needs $tool (scripts/setup-debian.sh); or configure with -DTNA_CODE_ORDER=OFF" >&2; exit 1; }
  done
fi
lab_isolate "$program" "$out" "$seconds"

agent=
trap '[ -z "$agent" ] || kill "$agent" 2>/dev/null || true; lab_down' EXIT
lab_up
work=$lab/profile
mkdir -p "$work"

# config [core]: every probe kind, or with "core" one ping alone.
config() {
  cat <<YAML
agent:
  id: auto
  name: Profile
  interval_seconds: 1
  cache_path: $work/${1:-full}-cache.jsonl
server:
  url: https://collector.test
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
  ping:
    - {name: Loopback, host: 127.0.0.1}
YAML
  [ "${1:-}" = core ] && return
  cat <<YAML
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
config core >"$work/core.yaml"
# Run straight from this shell, so that $! is valgrind itself and a signal reaches the agent.
grind=(valgrind -q --tool=callgrind --dump-instr=yes)

cd "$work"
echo "once mode"
"${grind[@]}" --callgrind-out-file="$work/once.cg" "$program" --once --config config.yaml 2>"$work/once.log" || true

# loop <name> <config>: loop mode for $seconds.
loop() {
  echo "loop mode, $2, $seconds s"
  "${grind[@]}" --callgrind-out-file="$work/$1.cg" "$program" --config "$2" 2>"$work/$1.log" &
  agent=$!
  sleep "$seconds"
  kill -TERM "$agent"; wait "$agent" || true
  agent=
}
loop core core.yaml
loop loop config.yaml

echo "dashboard mode"
"${grind[@]}" --callgrind-out-file="$work/dashboard.cg" "$program" --config config.yaml --local-dashboard --dashboard-addr 127.0.0.1:19093 2>"$work/dashboard.log" &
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

python3 "$here/hot_sections.py" "$program.map" "$program" "$out.new" \
  "$work/core.cg" "$work/loop.cg,$work/once.cg" "$work/dashboard.cg"
mv "$out.new" "$out"
echo "wrote $out"
