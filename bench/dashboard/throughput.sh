#!/usr/bin/env bash
# /api/snapshot under wrk (2 threads, 64 connections) with a payload of 10 real results, next
# to nginx serving the same JSON as a static file in the same run. Loopback only.
# Usage: bench/dashboard/throughput.sh [seconds]   (TNA_BINARY picks the agent program)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
isolate "$@"

duration=${1:-10}
agent=$(find_agent "$root")
work=$(mktemp -d)
chmod 755 "$work"
nginx_port=18081
dash_port=19090
agent_pid=""

cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

# nginx: the targets of the agent's collection, and afterwards the snapshot copy.
mkdir -p "$work/nginx/logs" "$work/www"
head -c 1048576 /dev/zero >"$work/www/blob"
echo ok >"$work/www/index.html"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  types { application/json json; text/html html; }
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log"

# Ten results: ping, DNS, HTTP, TCP and speed, all against this machine.
cat >"$work/config.yaml" <<CONF
agent:
  id: bench-agent
  name: Bench agent
  interval_seconds: 3600
  cache_path: $work/cache.jsonl
targets:
  ping:
    - {name: lo-a, host: 127.0.0.1}
    - {name: lo-b, host: 127.0.0.1}
  dns:
    - {name: localhost, host: localhost}
    - {name: localhost-again, host: localhost}
  http:
    - {name: index, url: "http://127.0.0.1:$nginx_port/"}
    - {name: blob-head, url: "http://127.0.0.1:$nginx_port/index.html"}
    - {name: missing, url: "http://127.0.0.1:$nginx_port/missing"}
  tcp:
    - {name: nginx, host: 127.0.0.1, port: $nginx_port}
    - {name: closed, host: 127.0.0.1, port: 1}
  speed:
    - {name: blob, url: "http://127.0.0.1:$nginx_port/blob", kind: internal, max_bytes: 1048576}
CONF
"$agent" --config "$work/config.yaml" --local-dashboard --dashboard-addr "127.0.0.1:$dash_port" 2>"$work/agent.log" &
agent_pid=$!
wait_for_collection "$dash_port"
curl -sf "http://127.0.0.1:$dash_port/api/snapshot" >"$work/www/snapshot.json"
results=$(grep -o '"type":"' "$work/www/snapshot.json" | wc -l)
echo "snapshot: $(wc -c <"$work/www/snapshot.json") bytes, $results results"

run_wrk() {
  wrk -t2 -c64 -d"${duration}s" --latency "$1" | tee "$work/wrk.out" >&2
  awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out"
}
echo "== agent /api/snapshot" >&2
agent_rps=$(run_wrk "http://127.0.0.1:$dash_port/api/snapshot")
echo "== nginx /snapshot.json" >&2
nginx_rps=$(run_wrk "http://127.0.0.1:$nginx_port/snapshot.json")
echo "agent: $agent_rps requests/s; nginx: $nginx_rps requests/s; ratio $(awk -v a="$agent_rps" -v n="$nginx_rps" 'BEGIN {printf "%.2f", a / n}')"
