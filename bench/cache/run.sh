#!/usr/bin/env bash
# The agent with an offline backlog, as whole `tna --once` processes: for each backlog size,
#  - offline cycle: the collector's port refuses connections, so the flush attempts every
#    cached record, the new payload is appended and the depth counted;
#  - online flush: nginx on loopback accepts every payload, so the whole backlog is sent
#    (over one connection) and the cache file removed.
# Each run is checked (records kept or delivered, nothing lost) and timed:
# wall time, CPU (user + system) and peak resident memory. A run with an empty cache gives the
# cost of the collection itself, which the per-record figures leave out. Last, a kill -9 round:
# an online flush of the largest backlog killed part-way, then a clean run, counting the
# payloads the collector received twice.
#
# The records are copies of one payload that the agent itself queued here. Everything runs in a
# network namespace that holds only loopback.
#
#   bench/cache/run.sh [build-dir] [runs per figure] [backlog sizes...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000 300000)
tna="$(cd "$build" 2>/dev/null && pwd)/tna"
[ -x "$tna" ] || { echo "build the agent first: $build/tna" >&2; exit 1; }

if [ "${TNA_IN_NETNS:-}" != 1 ]; then
  exec unshare --net env TNA_IN_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$runs" "${sizes[@]}"
fi

work=$(mktemp -d)
agent=
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; [ -z "$agent" ] || kill -9 "$agent" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/logs"
port=18083
cat >"$work/nginx.conf" <<NGINX
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
  log_format delivery '\$connection \$status';
  access_log $work/access.log delivery;
  client_body_temp_path $work/body;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  server { listen 127.0.0.1:$port; location / { return 204; } }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work"

# $1: file name, $2: collector URL, $3: extra YAML under targets.
config() {
  cat >"$work/$1" <<YAML
agent:
  id: bench-cache
  name: Cache bench
  interval_seconds: 60
  cache_path: $work/data/agent-cache.jsonl
server:
  url: $2
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
${3:-  ping: []}
YAML
}
# Port 9 has no listener in this namespace: every connection is refused at once.
config offline.yaml http://127.0.0.1:9
config online.yaml "http://127.0.0.1:$port"
# The record: what the agent queues after a collection with two failed probes.
config record.yaml http://127.0.0.1:9 '  tcp:
    - name: Database
      host: 127.0.0.1
      port: 9
  http:
    - name: Intranet
      url: http://127.0.0.1:9/health'
cache="$work/data/agent-cache.jsonl"
(cd "$work" && "$tna" --once --config record.yaml 2>/dev/null) || true
record=$(head -n 1 "$cache")
[ -n "$record" ] || { echo "the agent queued no record" >&2; exit 1; }

backlog() {
  rm -f "$cache" "$cache.tmp"
  [ "$1" -eq 0 ] || R="$record" awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) print ENVIRON["R"] }' >"$cache"
}
deliveries() { [ -f "$work/access.log" ] && wc -l <"$work/access.log" || echo 0; }
connections() { [ -f "$work/access.log" ] && awk '{print $1}' "$work/access.log" | sort -u | wc -l || echo 0; }
lines() { [ -f "$cache" ] && wc -l <"$cache" || echo 0; }

# Runs the agent once with config $1 and prints "wall cpu rss_kib" (seconds, seconds, KiB). CPU
# from the kernel's accounting of the child (GNU time rounds it to 10 ms); peak memory from GNU
# time, whose own small image is what the child held before it became the agent.
timed() {
  (cd "$work" && python3 -c '
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", "rss.txt"] + sys.argv[1:], stderr=open("agent.log", "w"))
_, _, use = os.wait4(child.pid, 0)
print("%.4f %.4f %s" % (time.monotonic() - start, use.ru_utime + use.ru_stime, open("rss.txt").read().split()[-1]))
' "$tna" --once --config "$1")
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# $1: mode (offline or online), $2: backlog. Prints the medians "wall cpu rss".
measure() {
  local mode=$1 n=$2 out=() i
  for ((i = 0; i < runs; i++)); do
    backlog "$n"
    : >"$work/access.log"
    out+=("$(timed "$mode.yaml")")
    if [ "$mode" = offline ]; then
      [ "$(lines)" -eq $((n + 1)) ] || { echo "offline, $n records: $(lines) lines after the cycle" >&2; cat "$work/agent.log" >&2; exit 1; }
      grep -q "queue_depth=$((n + 1))," "$work/agent.log" || { echo "offline, $n records: wrong depth" >&2; cat "$work/agent.log" >&2; exit 1; }
    else
      [ ! -e "$cache" ] || { echo "online, $n records: the cache is still there" >&2; cat "$work/agent.log" >&2; exit 1; }
      [ "$(deliveries)" -eq $((n + 1)) ] || { echo "online, $n records: $(deliveries) deliveries" >&2; exit 1; }
      [ "$(connections)" -eq 1 ] || echo "online, $n records: $(connections) connections" >&2
    fi
  done
  local col
  for col in 1 2 3; do printf '%s ' "$(printf '%s\n' "${out[@]}" | awk -v c=$col '{print $c}' | median)"; done
  echo
}

echo "record: ${#record} bytes; $runs runs per figure, medians; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
read -r off0_wall off0_cpu off0_rss < <(measure offline 0)
read -r on0_wall on0_cpu on0_rss < <(measure online 0)
printf 'empty cache: offline %s s, %s s CPU, %s KiB; online %s s, %s s CPU, %s KiB\n' \
  "$off0_wall" "$off0_cpu" "$off0_rss" "$on0_wall" "$on0_cpu" "$on0_rss"
printf '\n| backlog | offline: wall | CPU | CPU per record | peak RSS | online: wall | CPU per record | payloads/s | peak RSS |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for n in "${sizes[@]}"; do
  read -r off_wall off_cpu off_rss < <(measure offline "$n")
  read -r on_wall on_cpu on_rss < <(measure online "$n")
  awk -v n="$n" -v ow="$off_wall" -v oc="$off_cpu" -v orss="$off_rss" -v oc0="$off0_cpu" \
      -v nw="$on_wall" -v nc="$on_cpu" -v nrss="$on_rss" -v nw0="$on0_wall" -v nc0="$on0_cpu" 'BEGIN {
    printf "| %d | %.2f s | %.2f s | %.1f us | %d KiB | %.2f s | %.1f us | %.0f | %d KiB |\n",
      n, ow, oc, (oc - oc0) * 1e6 / n, orss, nw, (nc - nc0) * 1e6 / n, n / (nw - nw0), nrss }'
done

# kill -9 part-way through an online flush, then a clean run: nothing may be lost; what the
# collector got twice is counted.
n=${sizes[-1]}
backlog "$n"
: >"$work/access.log"
(cd "$work" && exec "$tna" --once --config online.yaml 2>/dev/null) &
agent=$!
while [ "$(deliveries)" -lt $((n / 3)) ] && kill -0 "$agent" 2>/dev/null; do sleep 0.05; done
kill -9 "$agent" 2>/dev/null || true
wait "$agent" 2>/dev/null || true
agent=
before=$(deliveries)
left=$(lines)
timed online.yaml >/dev/null
total=$(deliveries)
[ ! -e "$cache" ] || { echo "kill -9 round: the cache is still there" >&2; exit 1; }
# The killed run never sent its own payload; the clean run sent the backlog and its own.
printf '\nkill -9 after %d of %d deliveries: %d records left in the cache; after a clean run the collector had %d payloads for %d, %d received twice\n' \
  "$before" "$n" "$left" "$total" $((n + 1)) $((total - n - 1))
[ "$total" -ge $((n + 1)) ] || { echo "kill -9 round: payloads lost" >&2; exit 1; }
