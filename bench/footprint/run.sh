#!/usr/bin/env bash
# Footprint of the agent: steady resident memory in loop mode (1 s interval, a ping target on
# loopback, so a cycle lasts about 3 s) at cycle 10 and cycle N, the agent's own CPU time per cycle (ping children
# excluded), and the peak resident memory of one `--once` run. Everything runs in a network
# namespace that holds only loopback; nginx on loopback plays the collector.
#
# After the figures it lists the resident memory of each mapping (per file, plus anonymous
# memory) at the last cycle, largest first.
#
#   bench/footprint/run.sh [build-dir] [cycles]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
cycles=${2:-200}
# The script changes folder below, so the program's path must not be relative.
tna="$(cd "$build" 2>/dev/null && pwd)/tna"
[ -x "$tna" ] || { echo "build the agent first: $build/tna" >&2; exit 1; }
build=$(dirname "$tna")

if [ "${TNA_IN_NETNS:-}" != 1 ]; then
  exec unshare --net env TNA_IN_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$cycles"
fi

work=$(mktemp -d)
agent=
# (`kill 0` would signal the whole process group, the caller's included.)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; [ -z "$agent" ] || kill "$agent" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/logs"
cat >"$work/nginx.conf" <<NGINX
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 1;
events { worker_connections 256; }
http {
  log_format cycles '\$request_length';
  access_log $work/access.log cycles;
  client_body_temp_path $work/body;
  server { listen 127.0.0.1:18081; location / { return 204; } }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work"

cat >"$work/config.yaml" <<YAML
agent:
  id: auto
  name: Footprint
  interval_seconds: 1
server:
  url: http://127.0.0.1:18081
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
  ping:
    - name: Loopback
      host: 127.0.0.1
YAML

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # utime + stime of the agent alone
deliveries() { [ -f "$work/access.log" ] && wc -l <"$work/access.log" || echo 0; }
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

cd "$work"
/usr/bin/time -v "$tna" --once --config config.yaml 2>"$work/once.txt" || true
once_peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/once.txt")
[ "$(deliveries)" -ge 1 ] || { echo "the once run delivered nothing:" >&2; cat "$work/once.txt" >&2; exit 1; }
: >"$work/access.log"

"$tna" --config config.yaml 2>"$work/loop.log" &
agent=$!
wait_deliveries 10
rss10=$(rss_kib "$agent"); cpu10=$(cpu_ticks "$agent")
wait_deliveries "$cycles"
rssN=$(rss_kib "$agent"); cpuN=$(cpu_ticks "$agent"); hwm=$(hwm_kib "$agent")
maps=$(mappings "$agent")
kill -TERM "$agent"; wait "$agent" || true
agent=

per_cycle_ms=$(echo "($cpuN - $cpu10) * 1000 / $hz / ($cycles - 10)" | bc -l)
printf 'tna --once peak RSS:            %s KiB\n' "$once_peak"
printf 'loop RSS at cycle 10:           %s KiB\n' "$rss10"
printf 'loop RSS at cycle %s:          %s KiB (peak %s KiB)\n' "$cycles" "$rssN" "$hwm"
printf 'agent CPU per cycle:            %.2f ms (ping children excluded)\n' "$per_cycle_ms"
printf '\nresident KiB per mapping at cycle %s (Rss, Private_Dirty):\n%s\n' "$cycles" "$maps"
