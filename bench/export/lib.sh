# Shared helpers of the export benchmark scripts (sourced, not run).

# isolate, and what every benchmark script shares.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# The private memory (heap, stacks) and the pages of mapped files (program, libraries) in it:
# the second moves with the page cache from run to run, the first does not.
anon_kib() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }
file_kib() { awk '/^RssFile:/ {print $2}' "/proc/$1/status"; }
hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # utime + stime of the process alone

# nginx on 127.0.0.1:$2 in folder $1 answering 204 to the collector's path and to remote write,
# logging each request's header bytes and body bytes to deliveries.log and pushes.log there
# (a body nginx discards unread is not in $request_length).
start_receiver() {
  local dir=$1 port=$2
  mkdir -p "$dir/logs" "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 1024; }
http {
  log_format length '\$request_length \$content_length';
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $dir/tmp;
  client_body_buffer_size 1m;
  server {
    listen 127.0.0.1:$port;
    location = /api/v1/agent/metrics { access_log $dir/deliveries.log length; return 204; }
    location = /api/v1/write { access_log $dir/pushes.log length; return 204; }
  }
}
CONF
  : >"$dir/deliveries.log"
  : >"$dir/pushes.log"
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log"
}
stop_receiver() { [ -f "$1/nginx.pid" ] && kill "$(cat "$1/nginx.pid")" 2>/dev/null || true; }

# Loop-mode configuration: 1 s interval, a closed TCP port on loopback (a cycle takes the
# interval), the collector at $2; remote write to $3 when given.
agent_config() {
  local work=$1 collector=$2 remote_write=${3:-}
  cat <<YAML
agent:
  id: bench-export
  name: Export bench
  interval_seconds: 1
  cache_path: $work/cache.jsonl
server:
  url: $collector
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
  tcp:
    - {name: Closed, host: 127.0.0.1, port: 1}
YAML
  if [ -n "$remote_write" ]; then
    cat <<YAML
export:
  remote_write:
    url: $remote_write
    bearer_token: bench-token
YAML
  fi
}

# Runs agent $1 in loop mode with configuration $2 until deliveries.log in $3 has $4 lines;
# prints "RSS at cycle 10, then at the last cycle: RSS, peak, private, file pages" in KiB.
loop_figures() {
  local tna=$1 config=$2 dir=$3 cycles=$4 agent rss10
  : >"$dir/deliveries.log"
  "$tna" --config "$config" 2>"$dir/loop.log" &
  agent=$!
  for target in 10 "$cycles"; do
    while [ "$(wc -l <"$dir/deliveries.log")" -lt "$target" ]; do
      kill -0 "$agent" 2>/dev/null || { echo "the agent ended early:" >&2; tail -n 5 "$dir/loop.log" >&2; exit 1; }
      sleep 0.2
    done
    [ "$target" = 10 ] && rss10=$(rss_kib "$agent")
  done
  echo "$rss10 $(rss_kib "$agent") $(hwm_kib "$agent") $(anon_kib "$agent") $(file_kib "$agent")"
  kill -TERM "$agent"; wait "$agent" || true
}
