#!/usr/bin/env bash
# The Windows agent (tna.exe, Schannel) under Wine in the HTTPS lab of lab.sh: one `--once`
# collection of the HTTPS workload (five HTTPS probes, a 10 MB HTTPS speed test; no ping,
# which Wine only imitates), delivered to a closed port so that the payload lands in the cache
# file, where every result must show success; then
# the own CPU per collection of the process that runs tna.exe, in loop mode at a 1 s
# interval, with the five probes and delivery against delivery only (the difference over five
# is one HTTPS probe's exchange), and its resident memory at the end of each. Wine's CA store
# is read from the system's trust store, so the test CA of the lab is trusted.
#
#   bench/https/windows.sh [windows-build-dir ...]
#
# Several build folders run one after the other in the same lab, for a before/after.
# TNA_BENCH_ROWS=<collections>: collections per row (40).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lab.sh"
[ $# -gt 0 ] || set -- "$root/build/windows"
builds=()
for b in "$@"; do
  b=$(cd "$b" && pwd)
  [ -f "$b/tna.exe" ] || { echo "cross-build first (scripts/build-windows.sh): $b/tna.exe" >&2; exit 1; }
  builds+=("$b")
done
rows=${TNA_BENCH_ROWS:-40}
TNA_BENCH_ROWS=$rows lab_isolate "${builds[@]}"

agent=""
trap '[ -z "$agent" ] || kill "$agent" 2>/dev/null || true; wineserver -k 2>/dev/null || true; lab_down' EXIT
lab_up
export WINEPREFIX="$lab/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wine wineboot -i >/dev/null 2>&1
work="$WINEPREFIX/drive_c/bench"
mkdir -p "$work"
cd "$work"

token=0123456789abcdef0123456789abcdef0123456789abcdef
# config <file> <probes: yes|no> <speed: yes|no> [server URL]
config() {
  {
    printf 'agent:\n  id: auto\n  name: Windows HTTPS\n  interval_seconds: 1\n  cache_path: data/cache.jsonl\n'
    printf 'server:\n  url: %s\n  token: %s\n' "${4:-https://collector.test}" "$token"
    printf 'targets:\n'
    if [ "$2" = yes ]; then
      printf '  http:\n'
      for s in tresnel.test www.google.test www.cloudflare.test github.test www.microsoft.test; do
        printf '    - name: %s\n      url: https://%s/\n' "$s" "$s"
      done
    fi
    if [ "$3" = yes ]; then
      printf '  speed:\n    - name: Internet Download\n      kind: internet\n'
      printf '      url: https://speed.test/10mb.test\n      max_bytes: 10000000\n'
    fi
  } >"$1"
}
config once.yaml yes yes https://collector.test:9
config probes.yaml yes no
config delivery.yaml no no

hz=$(getconf CLK_TCK)
deliveries() { wc -l <"$lab/deliveries.log" 2>/dev/null || echo 0; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The process that runs tna.exe (Wine's preloader keeps the program's name in its command line).
exe_pid() { pgrep -n -f 'tna\.exe --config' || true; }

per_collection() {
  : >"$lab/deliveries.log"
  wine "$1/tna.exe" --config "$2" >/dev/null 2>&1 &
  agent=$!
  while [ "$(deliveries)" -lt 5 ]; do sleep 0.2; done
  local pid c0 c1 rss
  pid=$(exe_pid)
  c0=$(cpu_ticks "$pid")
  while [ "$(deliveries)" -lt $((5 + rows)) ]; do sleep 0.2; done
  c1=$(cpu_ticks "$pid")
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  agent=""
  echo "$(echo "scale=3; ($c1 - $c0) * 1000 / $hz / $rows" | bc -l) $rss"
}

for b in "${builds[@]}"; do
  echo "== $b/tna.exe"
  rm -rf data
  wine "$b/tna.exe" --config once.yaml --once >once.out 2>&1 || true
  python3 - data/cache.jsonl <<'PY'
import json, sys
try:
    results = json.loads(open(sys.argv[1]).readline())["results"]
except (OSError, ValueError, KeyError) as e:
    sys.exit(f"once: no cached payload ({e})")
bad = [f"{r['name']}: {r.get('error', '')}" for r in results if not r.get("success")]
print(f"once: {len(results) - len(bad)} of {len(results)} HTTPS results successful" + "".join("\n  " + b for b in bad))
PY
  read -r with rss_with < <(per_collection "$b" probes.yaml)
  read -r without rss_without < <(per_collection "$b" delivery.yaml)
  printf 'collection %s ms with 5 HTTPS probes (resident %s KiB), %s ms with delivery only (%s KiB): %s ms per HTTPS probe exchange\n' \
    "$with" "$rss_with" "$without" "$rss_without" "$(echo "scale=3; ($with - $without) / 5" | bc -l)"
done
