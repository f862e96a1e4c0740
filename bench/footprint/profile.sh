#!/usr/bin/env bash
# Regenerates cmake/hot-text.ld, the order in which the static build (TNA_STATIC_DEPS) lays out
# the agent's code: the agent is relinked with a linker map and run under callgrind inside a
# network namespace that holds only loopback, with nginx on loopback as collector and targets.
#   tier 1: loop mode and once mode with every probe kind (ping, DNS, HTTP and HTTPS, open and
#           closed TCP ports, a 1 MiB speed download) and the collector;
#   tier 2: dashboard mode, its page and snapshot fetched a few times.
# Run it after larger changes to the code, then rebuild and run bench/footprint/run.sh.
#
#   bench/footprint/profile.sh [build-dir] [loop-seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
seconds=${2:-60}
out="$root/cmake/hot-text.ld"

if [ "${TNA_IN_NETNS:-}" != 1 ]; then
  [ -x "$build/tna" ] || { echo "build the agent first: $build/tna" >&2; exit 1; }
  TNA_SETUP_EXTRA="valgrind openssl" "$root/scripts/setup-debian.sh"
  exec unshare --net env TNA_IN_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$seconds"
fi

work=$(mktemp -d)
agent=
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; [ -z "$agent" ] || kill "$agent" 2>/dev/null || true; rm -rf "$work"' EXIT

# The same link as the build's, into the work folder and with a map.
link=$(cd "$build" && ninja -t commands tna | tail -n 1)
case "$link" in *" -o tna "*) ;; *) echo "unexpected link command: $link" >&2; exit 1 ;; esac
(cd "$build" && eval "${link/ -o tna / -o $work/tna -Wl,-Map,$work/tna.map }")

mkdir -p "$work/logs" "$work/www/api"
echo '<html><body>footprint</body></html>' >"$work/www/index.html"
head -c 1048576 /dev/zero >"$work/www/blob"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat >"$work/nginx.conf" <<NGINX
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 1;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/body;
  server {
    listen 127.0.0.1:18081;
    root $work/www;
    location /api/ { return 204; }
  }
  server {
    listen 127.0.0.1:18443 ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work"

config() {
  cat <<YAML
agent:
  id: auto
  name: Profile
  interval_seconds: 1
  cache_path: $work/cache.jsonl
server:
  url: http://127.0.0.1:18081
  token: 0123456789abcdef0123456789abcdef0123456789abcdef
targets:
  ping:
    - {name: Loopback, host: 127.0.0.1}
  dns:
    - {name: Localhost, host: localhost}
  http:
    - {name: Page, url: "http://127.0.0.1:18081/"}
    - {name: Self-signed, url: "https://127.0.0.1:18443/"}
  tcp:
    - {name: Open, host: 127.0.0.1, port: 18081}
    - {name: Closed, host: 127.0.0.1, port: 1}
  speed:
    - {name: Blob, url: "http://127.0.0.1:18081/blob", kind: internal, max_bytes: 1048576}
YAML
}
config >"$work/config.yaml"
# Run straight from this shell, so that $! is valgrind itself and a signal reaches the agent.
grind=(valgrind -q --tool=callgrind --dump-instr=yes)

cd "$work"
echo "once mode"
"${grind[@]}" --callgrind-out-file="$work/once.cg" "$work/tna" --once --config config.yaml 2>"$work/once.log" || true

echo "loop mode, $seconds s"
"${grind[@]}" --callgrind-out-file="$work/loop.cg" "$work/tna" --config config.yaml 2>"$work/loop.log" &
agent=$!
sleep "$seconds"
kill -TERM "$agent"; wait "$agent" || true
agent=

echo "dashboard mode"
"${grind[@]}" --callgrind-out-file="$work/dashboard.cg" "$work/tna" --config config.yaml --local-dashboard --dashboard-addr 127.0.0.1:19093 2>"$work/dashboard.log" &
agent=$!
for _ in $(seq 1 600); do
  curl -sf http://127.0.0.1:19093/api/snapshot | grep -q '"collection":[1-9]' && break
  sleep 0.5
done
for _ in 1 2 3; do
  curl -sf -o /dev/null http://127.0.0.1:19093/
  curl -sf -o /dev/null http://127.0.0.1:19093/api/snapshot
done
kill -TERM "$agent"; wait "$agent" || true
agent=

python3 "$here/hot_sections.py" "$work/tna.map" "$work/tna" "$out" \
  "$work/loop.cg,$work/once.cg" "$work/dashboard.cg"
echo "wrote $out"
