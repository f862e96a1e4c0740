#!/usr/bin/env bash
# Footprint of the agent: steady resident memory in loop mode (1 s interval, a ping target on
# loopback, so a cycle lasts about 3 s) at cycle 10 and cycle N, the agent's own CPU time per
# cycle (ping children excluded), and the peak resident memory of one `--once` run.
# Delivery goes over HTTPS, the production path, to nginx on loopback in the HTTPS lab of
# bench/https/lab.sh (network and mount namespaces of its own, a test CA in a private copy of
# the trust store); the same is then measured with plain-HTTP delivery to 127.0.0.1 for
# comparison.
#
# After the figures it lists the resident memory of each mapping (per file, plus anonymous
# memory) at the last cycle of the HTTPS run, largest first.
#
#   bench/footprint/run.sh [build-dir] [cycles]
# With TNA_FOOTPRINT_HISTORY=off the agent runs without its local history (on by default), to
# see what the history costs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/bench/https/lab.sh"
build=${1:-$root/build/release}
cycles=${2:-200}
# The script changes folder below, so the program's path must not be relative.
tna="$(cd "$build" 2>/dev/null && pwd)/tna"
[ -x "$tna" ] || { echo "build the agent first: $build/tna" >&2; exit 1; }
build=$(dirname "$tna")
lab_isolate "$build" "$cycles"

agent=
trap '[ -z "$agent" ] || kill "$agent" 2>/dev/null || true; lab_down' EXIT
lab_up
work=$lab/footprint
mkdir -p "$work"

config() {
  cat <<YAML
agent:
  id: auto
  name: Footprint
  interval_seconds: 1
  cache_path: $work/cache.jsonl
server:
  url: $1
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
  ping:
    - name: Loopback
      host: 127.0.0.1
YAML
  [ "${TNA_FOOTPRINT_HISTORY:-on}" = on ] || printf 'history:\n  enabled: false\n'
}
config https://collector.test >"$work/https.yaml"
config http://127.0.0.1 >"$work/plain.yaml"

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # utime + stime of the agent alone
deliveries() { wc -l <"$lab/deliveries.log" 2>/dev/null || echo 0; }
# Gives up when the agent has ended instead of waiting for ever.
wait_deliveries() {
  while [ "$(deliveries)" -lt "$1" ]; do
    kill -0 "$agent" 2>/dev/null || { echo "the agent ended early:" >&2; tail -n 5 "$work/loop.log" >&2; exit 1; }
    sleep 0.2
  done
}
# Resident KiB per mapped file and access mode (anonymous mappings under their own names),
# largest first.
mappings() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $2 "  " ((NF >= 6) ? $6 : "[anonymous]")}
       /^Rss:/ {rss[name] += $2}
       /^Private_Dirty:/ {dirty[name] += $2}
       END {for (n in rss) if (rss[n] > 0) printf "%8d %8d  %s\n", rss[n], dirty[n], n}' "/proc/$1/smaps" | sort -rn
}
hz=$(getconf CLK_TCK)
# The kernel maps the cached pages around each one a program touches, a whole folio at a time,
# so a run's resident code depends on how the program's file came into the page cache (written
# by the linker, copied, read by an earlier run). Each run starts from the same state: the
# agent's pages dropped, then read in one sequential pass with its libraries.
warm_page_cache() {
  sync "$tna"
  dd if="$tna" iflag=nocache count=0 status=none
  cat "$tna" $(ldd "$tna" | awk '$2 == "=>" && $3 ~ /^\// {print $3}') >/dev/null
}

cd "$work"
maps=""
for delivery in https plain; do
  : >"$lab/deliveries.log"
  warm_page_cache
  /usr/bin/time -v "$tna" --once --config $delivery.yaml 2>"$work/once.txt" || true
  once_peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/once.txt")
  [ "$(deliveries)" -ge 1 ] || { echo "the once run delivered nothing:" >&2; cat "$work/once.txt" >&2; exit 1; }
  : >"$lab/deliveries.log"

  warm_page_cache
  "$tna" --config $delivery.yaml 2>"$work/loop.log" &
  agent=$!
  wait_deliveries 10
  rss10=$(rss_kib "$agent"); cpu10=$(cpu_ticks "$agent")
  wait_deliveries "$cycles"
  rssN=$(rss_kib "$agent"); cpuN=$(cpu_ticks "$agent"); hwm=$(hwm_kib "$agent")
  [ -n "$maps" ] || maps=$(mappings "$agent")
  kill -TERM "$agent"; wait "$agent" || true
  agent=

  per_cycle_ms=$(echo "($cpuN - $cpu10) * 1000 / $hz / ($cycles - 10)" | bc -l)
  echo "== delivery over $delivery"
  printf 'tna --once peak RSS:            %s KiB\n' "$once_peak"
  printf 'loop RSS at cycle 10:           %s KiB\n' "$rss10"
  printf 'loop RSS at cycle %s:          %s KiB (peak %s KiB)\n' "$cycles" "$rssN" "$hwm"
  printf 'agent CPU per cycle:            %.2f ms (ping children excluded)\n' "$per_cycle_ms"
done
printf '\nresident KiB per mapping at cycle %s of the HTTPS run (Rss, Private_Dirty):\n%s\n' "$cycles" "$maps"
