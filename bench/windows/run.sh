#!/usr/bin/env bash
# Windows figures: the sizes of tna.exe and tna-setup.exe, and the peak resident memory of the
# Wine process that runs `tna.exe --once` (one collection with a ping to loopback, posted to
# nginx on loopback) beside that of `tna.exe -h` (Wine and the program image, no collection).
# Everything runs in a network namespace that holds only loopback.
#
#   bench/windows/run.sh [windows-build-dir] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/windows}
runs=${2:-5}
exe="$build/tna.exe"
setup="$build/cmd/windows-installer/tna-setup.exe"
[ -f "$exe" ] || { echo "cross-build first (scripts/build-windows.sh): $exe" >&2; exit 1; }

. "$here/../lib.sh"
isolate "$build" "$runs"

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
trap 'wineserver -k 2>/dev/null || true; kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/logs"
cat >"$work/nginx.conf" <<NGINX
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/body;
  server { listen 127.0.0.1:18082; location / { return 204; } }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work"

wine wineboot -i >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/bench"
cat >"$WINEPREFIX/drive_c/bench/config.yaml" <<YAML
agent:
  id: auto
  name: Windows bench
  interval_seconds: 60
  cache_path: data/agent-cache.jsonl
server:
  url: http://127.0.0.1:18082
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
  ping:
    - name: Loopback
      host: 127.0.0.1
  dns: []
  http: []
  tcp: []
  speed: []
YAML

# Peak resident set of the process that runs the program, in KiB (wine execs the loader in place).
peak() { /usr/bin/time -f %M -o "$work/rss" wine "$@" >/dev/null 2>&1 || true; cat "$work/rss" | tail -n 1; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cd "$WINEPREFIX/drive_c/bench"
wine "$exe" -h >/dev/null 2>&1 || true  # warm the prefix
help=$(for _ in $(seq "$runs"); do peak "$exe" -h; done | median)
wine "$exe" --config config.yaml --once >/dev/null 2>&1 || { echo "tna.exe --once failed" >&2; exit 1; }
once=$(for _ in $(seq "$runs"); do peak "$exe" --config config.yaml --once; done | median)

echo "tna.exe bytes:          $(stat -c %s "$exe")"
[ -f "$setup" ] && echo "tna-setup.exe bytes:    $(stat -c %s "$setup")"
echo "peak RSS, tna.exe -h:    ${help} KiB (median of $runs)"
echo "peak RSS, tna.exe --once: ${once} KiB (median of $runs)"
