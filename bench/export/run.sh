#!/usr/bin/env bash
# Figures of the Prometheus exports (bench/README.md, "Prometheus exports"), loopback only:
#  1. in-process work per collection and per push (tna_export_bench; the push goes through
#     the agent's transport to nginx on loopback);
#  2. the agent in loop mode with remote write off, on, and on with nothing listening at the
#     receiver's address (the buffer fills to its bound): resident memory, its private part and
#     its file pages, bytes per push on the wire;
#  3. /metrics of the dashboard (eight results of four probe kinds) under wrk beside
#     prometheus-node-exporter's own /metrics in the same run: requests per second, CPU and
#     bytes per scrape.
#
# The loop-mode runs go round the three modes `rounds` times: resident memory moves by a
# hundred KiB or more from one run to the next, so single runs compare badly.
#
#   bench/export/run.sh [build-dir] [cycles] [wrk-seconds] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
build=$(cd "${1:-$root/build/release}" && pwd)
cycles=${2:-35}
seconds=${3:-10}
rounds=${4:-3}
tna=$build/tna
bench=$build/bench/tna_export_bench
[ -x "$tna" ] && [ -x "$bench" ] || { echo "build tna and tna_export_bench in $build first" >&2; exit 1; }
command -v prometheus-node-exporter >/dev/null || {
  echo "installing prometheus-node-exporter for the side-by-side scrape"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends prometheus-node-exporter
  # Debian starts it as a service on port 9100; this script runs its own.
  [ -d /run/systemd/system ] && $sudo systemctl disable --now prometheus-node-exporter.service || true
}
isolate "$@"

work=$(mktemp -d)
port=18090
dash=19090
node=19100
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_receiver "$work"
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
start_receiver "$work" "$port"
base=http://127.0.0.1:$port

echo "== in process (tna_export_bench)"
TNA_BENCH_RECEIVER=$base/api/v1/write "$bench" --benchmark_min_time=1 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(BM_.*_median|Benchmark)'

echo
echo "== loop mode, $cycles cycles, $rounds rounds: RSS at cycle 10; at cycle $cycles RSS, peak, private, file pages"
agent_config "$work" "$base" >"$work/off.yaml"
agent_config "$work" "$base" "$base/api/v1/write" >"$work/on.yaml"
agent_config "$work" "$base" "http://127.0.0.1:1/api/v1/write" >"$work/away.yaml"
for round in $(seq 1 "$rounds"); do for mode in off on away; do
  : >"$work/pushes.log"
  read -r rss10 rssN hwm anon file < <(loop_figures "$tna" "$work/$mode.yaml" "$work" "$cycles")
  printf '%s %-5s %6s KiB  %6s KiB %6s KiB %6s KiB %6s KiB' "$round" "$mode" "$rss10" "$rssN" "$hwm" "$anon" "$file"
  if [ "$mode" = on ]; then
    awk '{n++; h += $1; b += $2} END {printf "   %d pushes: %.0f bytes each on the wire, %.0f of them body", n, (h + b) / n, b / n}' "$work/pushes.log"
  fi
  if [ "$mode" = away ]; then
    printf '   %s "remote write" lines logged' "$(grep -c 'remote write' "$work/loop.log")"
  fi
  echo
done; done

echo
echo "== /metrics under wrk (2 threads, 8 connections, ${seconds} s each)"
# Eight results of four kinds against this machine, as a desktop's dashboard would show.
cat >"$work/dash.yaml" <<YAML
agent:
  id: bench-export
  name: Export bench
  interval_seconds: 3600
  cache_path: $work/cache.jsonl
targets:
  ping:
    - {name: Loopback, host: 127.0.0.1}
  dns:
    - {name: Localhost, host: localhost}
    - {name: Localhost again, host: localhost}
  http:
    - {name: Receiver, url: "$base/api/v1/write"}
    - {name: Collector, url: "$base/api/v1/agent/metrics"}
    - {name: Missing, url: "$base/missing"}
  tcp:
    - {name: Receiver port, host: 127.0.0.1, port: $port}
    - {name: Closed, host: 127.0.0.1, port: 1}
YAML
"$tna" --config "$work/dash.yaml" --local-dashboard --dashboard-addr "127.0.0.1:$dash" 2>"$work/dash.log" &
pids+=($!)
agent_pid=$!
prometheus-node-exporter --web.listen-address="127.0.0.1:$node" 2>"$work/node.log" &
pids+=($!)
node_pid=$!
for _ in $(seq 1 300); do
  curl -sf "http://127.0.0.1:$dash/metrics" | grep -q tna_build_info && break
  sleep 0.2
done
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$node/metrics" >/dev/null && break; sleep 0.1; done
hz=$(getconf CLK_TCK)
for who in tna node_exporter; do
  if [ "$who" = tna ]; then url=http://127.0.0.1:$dash/metrics; pid=$agent_pid; else url=http://127.0.0.1:$node/metrics; pid=$node_pid; fi
  bytes=$(curl -sf "$url" | wc -c)
  before=$(cpu_ticks "$pid")
  out=$(wrk -t2 -c8 -d"${seconds}s" "$url")
  after=$(cpu_ticks "$pid")
  requests=$(echo "$out" | awk '/requests in/ {print $1}')
  rate=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  printf '%-14s %10s requests/s  %8.1f us CPU per scrape  %7s bytes per scrape  RSS %s KiB\n' \
    "$who" "$rate" "$(echo "($after - $before) * 1000000 / $hz / $requests" | bc -l)" "$bytes" "$(rss_kib "$pid")"
done
