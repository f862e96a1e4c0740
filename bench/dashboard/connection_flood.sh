#!/usr/bin/env bash
# A flood of connections held by another process (hold_connections.py): how fast a fresh
# request is answered while it lasts, and the agent's resident memory before, during and after.
# Usage: bench/dashboard/connection_flood.sh [connections] [kinds] [reopen]
#   kinds: comma-separated idle, stalled, trickle (default all three, in equal shares)
#   reopen: the flood opens every connection the agent closes again at once
#   TNA_BINARY picks the agent program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
isolate "$@"

count=${1:-1200}
kinds=${2:-idle,stalled,trickle}
reopen=${3:-}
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

# Fresh requests, one connection each: the median and the slowest of 50, and how many got no
# answer.
fresh() {
  for _ in $(seq 1 50); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "http://127.0.0.1:$dash_port/api/snapshot" || true
  done | sort -k2 -n | awk '{t[NR] = $2; if ($1 != 200) failed++}
    END {printf "median %.1f ms, slowest %.1f ms, %d of %d unanswered", t[int((NR + 1) / 2)] * 1000, t[NR] * 1000, failed, NR}'
}
memory() { echo "rss $(rss_kib $agent_pid) KiB, anonymous $(anon_kib $agent_pid) KiB, open fds $(open_fds)"; }

echo "agent: $agent; flood: $count connections ($kinds${reopen:+, reopened when closed})"
echo "before:  $(memory); fresh request $(fresh)"
flood_round() {
  local label=$1
  rm -f "$work/hold" "$work/holder.out"
  mkfifo "$work/hold"
  python3 "$here/hold_connections.py" "$count" "$dash_port" "$kinds" $reopen <"$work/hold" >"$work/holder.out" &
  holder_pid=$!
  exec 3>"$work/hold"
  for _ in $(seq 1 600); do grep -q ready "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$work/holder.out" || { echo "the holder never got its connections" >&2; exit 1; }
  local held
  held=$(awk '/^ready/ {print $2 " opened, " $3 " idle ones closed by the server before their answer"}' "$work/holder.out")
  # The fresh requests first, while stalled and trickling headers are still inside their 5 s.
  local start=$SECONDS during
  during="fresh request $(fresh)"
  echo "$label, flood held ($held): $(memory); $during"
  exec 3>&-
  wait "$holder_pid"
  holder_pid=""
  if [ -n "$reopen" ]; then
    echo "$label: the flood reopened $(awk '/^reopened/ {print $2}' "$work/holder.out") connections in about $((SECONDS - start)) s"
  fi
  for _ in $(seq 1 300); do [ "$(open_fds)" -le "$base_fds" ] && break; sleep 0.1; done
  echo "$label, flood over: $(memory); fresh request $(fresh)"
}
# The second round shows whether memory freed by the first is reused or grows.
flood_round "round 1"
flood_round "round 2"
