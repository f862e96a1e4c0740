#!/usr/bin/env bash
# With N idle keep-alive connections held by another process: how fast a fresh request is
# answered, and the agent's resident memory before, with and after those connections.
# Usage: bench/dashboard/idle_connections.sh [connections]   (TNA_BINARY picks the agent program)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
isolate "$@"

count=${1:-1000}
agent=$(find_agent "$root")
work=$(mktemp -d)
dash_port=19091
agent_pid=""
holder_pid=""
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n $((count + 1024))

cat >"$work/config.yaml" <<CONF
agent:
  id: bench-agent
  name: Bench agent
  interval_seconds: 3600
  cache_path: $work/cache.jsonl
CONF
"$agent" --config "$work/config.yaml" --local-dashboard --dashboard-addr "127.0.0.1:$dash_port" 2>"$work/agent.log" &
agent_pid=$!
wait_for_collection "$dash_port"
open_fds() { ls "/proc/$agent_pid/fd" | wc -l; }
base_fds=$(open_fds)

# Fresh requests, one connection each: the slowest and the median of 50.
fresh() {
  for _ in $(seq 1 50); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$dash_port/api/snapshot"
  done | sort -n | awk '{t[NR] = $1} END {printf "median %.1f ms, slowest %.1f ms", t[int((NR + 1) / 2)] * 1000, t[NR] * 1000}'
}

echo "before:  rss $(rss_kib $agent_pid) KiB, anonymous $(anon_kib $agent_pid) KiB; fresh request $(fresh)"
hold_round() {
  local label=$1
  rm -f "$work/hold" "$work/holder.out"
  mkfifo "$work/hold"
  python3 "$here/hold_connections.py" "$count" "$dash_port" <"$work/hold" >"$work/holder.out" &
  holder_pid=$!
  exec 3>"$work/hold"
  for _ in $(seq 1 600); do grep -q ready "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$work/holder.out" || { echo "the holder never got its connections" >&2; exit 1; }
  echo "$label, $count idle: rss $(rss_kib $agent_pid) KiB, anonymous $(anon_kib $agent_pid) KiB, open fds $(open_fds); fresh request $(fresh)"
  exec 3>&-
  wait "$holder_pid"
  holder_pid=""
  for _ in $(seq 1 300); do [ "$(open_fds)" -le "$base_fds" ] && break; sleep 0.1; done
  echo "$label, closed:   rss $(rss_kib $agent_pid) KiB, anonymous $(anon_kib $agent_pid) KiB, open fds $(open_fds); fresh request $(fresh)"
}
# The second round shows whether memory freed by the first is reused or grows.
hold_round "round 1"
hold_round "round 2"
