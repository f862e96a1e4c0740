# Shared helpers of the dashboard benchmark scripts (sourced, not run).

# isolate, and what every benchmark script shares.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# The agent program: $TNA_BINARY, else the release build, else the dev build.
find_agent() {
  local root=$1
  for candidate in "${TNA_BINARY:-}" "$root/build/release/tna" "$root/build/dev/tna"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; return; fi
  done
  echo "no agent program: build it or set TNA_BINARY" >&2
  exit 1
}

# Waits until the dashboard on port $1 shows its first collection.
wait_for_collection() {
  local port=$1
  for _ in $(seq 1 600); do
    if curl -sf "http://127.0.0.1:$port/api/snapshot" | grep -q '"collection":[1-9]'; then return; fi
    sleep 0.2
  done
  echo "the dashboard on port $port never showed a collection" >&2
  exit 1
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
anon_kib() { awk '/^Anonymous:/ {print $2}' "/proc/$1/smaps_rollup"; }
