#!/usr/bin/env bash
# The agent with an offline backlog, as whole `tna --once` processes: for each backlog size,
#  - offline cycle, refused: the collector's port refuses connections;
#  - offline cycle, dropped: the collector's packets are dropped (a listener whose queue is
#    full and never accepted), so a connect waits for the send limit of 15 s;
#    in both the cached records stay, the new payload is appended and the depth counted;
#  - online flush: nginx on loopback accepts every payload, so the whole backlog is sent
#    (over one connection) and the cache file removed;
#  - loop: the agent in loop mode (interval 1 s) against the refusing port, the CPU of its
#    steady cycles (the third to the tenth) and its peak memory.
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
#
# TNA_BENCH_MODES picks the measurements (default "refused dropped online loop kill"): an agent
# that tries every record against a dropped collector would need 15 s per record.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000 300000)
modes=" ${TNA_BENCH_MODES:-refused dropped online loop kill} "
has() { [[ "$modes" == *" $1 "* ]]; }
tna="$(cd "$build" 2>/dev/null && pwd)/tna"
[ -x "$tna" ] || { echo "build the agent first: $build/tna" >&2; exit 1; }

. "$here/../lib.sh"
isolate "$build" "$runs" "${sizes[@]}"

work=$(mktemp -d)
agent=
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; kill $(cat "$work/dropping.pid" 2>/dev/null) 2>/dev/null || true; [ -z "$agent" ] || kill -9 "$agent" 2>/dev/null || true; rm -rf "$work"' EXIT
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
# The dropping collector: a listen queue of 0 that one connection of its own fills; the kernel
# then drops every further SYN.
dropping_port=18084
python3 -c '
import socket, sys, time
l = socket.socket(); l.bind(("127.0.0.1", int(sys.argv[1]))); l.listen(0)
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
open(sys.argv[2], "w").write("ready")
time.sleep(1e9)
' "$dropping_port" "$work/dropping.ready" &
echo $! >"$work/dropping.pid"
while [ ! -s "$work/dropping.ready" ]; do sleep 0.05; done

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
config refused.yaml http://127.0.0.1:9
config dropped.yaml "http://127.0.0.1:$dropping_port"
config online.yaml "http://127.0.0.1:$port"
sed 's/interval_seconds: 60/interval_seconds: 1/' "$work/refused.yaml" >"$work/loop.yaml"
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

# Runs the agent in loop mode over a backlog of $1 and prints "cpu_per_cycle rss_kib": CPU
# from the scheduler's accounting of the main thread between the end of the second and of the
# tenth cycle, peak memory as the kernel's high-water mark at the end.
looped() {
  backlog "$1"
  (cd "$work" && python3 -c '
import os, subprocess, sys, time
n = int(sys.argv[1])
log = open("agent.log", "w")
p = subprocess.Popen(sys.argv[2:], stderr=log)
def cpu():
    # Time on the CPU in nanoseconds, finer than the clock ticks of /proc/<pid>/stat.
    return int(open("/proc/%d/schedstat" % p.pid).read().split()[0]) / 1e9
def after(cycle):
    while "queue_depth=%d," % (n + cycle) not in open("agent.log").read():
        if p.poll() is not None: sys.exit("the agent ended: " + open("agent.log").read())
        time.sleep(0.01)
after(2); start = cpu()
after(10); end = cpu()
hwm = [l.split()[1] for l in open("/proc/%d/status" % p.pid) if l.startswith("VmHWM:")][0]
p.terminate(); p.wait()
print("%.4f %s" % ((end - start) / 8, hwm))
' "$1" "$tna" --config loop.yaml)
}

# $1: mode (refused, dropped or online), $2: backlog. Prints the medians "wall cpu rss".
measure() {
  local mode=$1 n=$2 out=() i
  for ((i = 0; i < runs; i++)); do
    backlog "$n"
    : >"$work/access.log"
    out+=("$(timed "$mode.yaml")")
    if [ "$mode" != online ]; then
      [ "$(lines)" -eq $((n + 1)) ] || { echo "$mode, $n records: $(lines) lines after the cycle" >&2; cat "$work/agent.log" >&2; exit 1; }
      grep -q "queue_depth=$((n + 1))," "$work/agent.log" || { echo "$mode, $n records: wrong depth" >&2; cat "$work/agent.log" >&2; exit 1; }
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

echo "record: ${#record} bytes; $runs runs per figure, medians; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); modes:$modes"
# Medians of the empty cache, "- - -" for a mode left out.
base() { if has "$1"; then measure "$1" 0; else echo "- - -"; fi; }
read -r ref0_wall ref0_cpu ref0_rss < <(base refused)
read -r drop0_wall drop0_cpu drop0_rss < <(base dropped)
read -r on0_wall on0_cpu on0_rss < <(base online)
printf 'empty cache: refused %s s, %s s CPU, %s KiB; dropped %s s, %s s CPU, %s KiB; online %s s, %s s CPU, %s KiB\n' \
  "$ref0_wall" "$ref0_cpu" "$ref0_rss" "$drop0_wall" "$drop0_cpu" "$drop0_rss" "$on0_wall" "$on0_cpu" "$on0_rss"
if has loop; then
  read -r loop0_cpu loop0_rss < <(looped 0)
  printf 'empty cache, loop: %s s CPU per cycle, %s KiB\n' "$loop0_cpu" "$loop0_rss"
fi
printf '\n| backlog | refused: wall | CPU | CPU per record | peak RSS | dropped: wall | CPU per record | peak RSS | online: wall | CPU per record | payloads/s | peak RSS | loop: CPU per cycle | peak RSS |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for n in "${sizes[@]}"; do
  rw=- rc=- rr=- dw=- dc=- dr=- nw=- nc=- nr=- lc=- lr=-
  if has refused; then read -r rw rc rr < <(measure refused "$n"); fi
  if has dropped; then read -r dw dc dr < <(measure dropped "$n"); fi
  if has online; then read -r nw nc nr < <(measure online "$n"); fi
  if has loop; then read -r lc lr < <(looped "$n"); fi
  awk -v n="$n" -v rw="$rw" -v rc="$rc" -v rr="$rr" -v rc0="$ref0_cpu" \
      -v dw="$dw" -v dc="$dc" -v dr="$dr" -v dc0="$drop0_cpu" \
      -v nw="$nw" -v nc="$nc" -v nr="$nr" -v nw0="$on0_wall" -v nc0="$on0_cpu" -v lc="$lc" -v lr="$lr" '
    function per(c, c0) { return c == "-" ? "-" : sprintf("%.1f us", (c - c0) * 1e6 / n) }
    function s(v) { return v == "-" ? "-" : sprintf("%.2f s", v) }
    function kib(v) { return v == "-" ? "-" : sprintf("%d KiB", v) }
    BEGIN {
      printf "| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", n,
        s(rw), s(rc), per(rc, rc0), kib(rr), s(dw), per(dc, dc0), kib(dr),
        s(nw), per(nc, nc0), nw == "-" ? "-" : sprintf("%.0f", n / (nw - nw0)), kib(nr),
        lc == "-" ? "-" : sprintf("%.1f ms", lc * 1e3), kib(lr) }'
done

has kill || exit 0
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
