#!/usr/bin/env bash
# Speed and HTTP probes against nginx on loopback, beside curl on the same URLs in the same
# run. Speed: a 1 GiB limit on a 1 GiB sparse file; the probe's throughput should reach 90 %
# of curl's and its resident memory grow at most 2 MiB above idle. HTTP: the probe's connect
# and total times over curl's time_connect - time_namelookup and time_starttransfer. Plain
# probes: the agent's own CPU per ping, DNS lookup, TCP connect and HTTP probe (children
# excluded). Everything runs in a network namespace that holds only loopback.
#
#   bench/probes/run.sh [build-dir] [curl-runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
bench="$build/bench/tna_probes_bench"
[ -x "$bench" ] || { echo "build the benchmark first: $bench" >&2; exit 1; }

. "$here/../lib.sh"
isolate "$build" "$runs"

work=$(mktemp -d)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/logs" "$work/www"
size=$((1 << 30))
truncate -s "$size" "$work/www/big.bin"
head -c 612 /dev/zero | tr '\0' 'p' >"$work/www/index.html"
chmod 644 "$work/www/"*
cat >"$work/nginx.conf" <<NGINX
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 1;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:18090; root $work/www; }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work"
speed_url=http://127.0.0.1:18090/big.bin
http_url=http://127.0.0.1:18090/index.html
for _ in $(seq 50); do curl -s -o /dev/null --noproxy '*' "$http_url" && break; sleep 0.1; done

# curl first and last, so a drift of the machine shows in both.
curl_speed() {
  for _ in $(seq "$runs"); do
    curl -s -o /dev/null --noproxy '*' -w '%{speed_download}\n' "$speed_url"
  done
}
# One curl process for 200 requests, as the agent is one long-lived process; "Connection:
# close" makes every request connect anew, as the probe's do (it never reads a body).
curl_http() {
  curl -s --noproxy '*' -H 'Connection: close' \
    -w '%{stderr}%{time_namelookup} %{time_connect} %{time_starttransfer} %{num_connects}\n' \
    "$http_url?[1-200]" 2>&1 >/dev/null
}
curl_speed >"$work/curl_speed.txt"
curl_http >"$work/curl_http.txt"
TNA_BENCH_SPEED_URL=$speed_url TNA_BENCH_SPEED_BYTES=$size TNA_BENCH_HTTP_URL=$http_url TNA_BENCH_TCP_PORT=18090 \
  "$bench" --benchmark_format=json --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null
curl_speed >>"$work/curl_speed.txt"
curl_http >>"$work/curl_http.txt"

python3 - "$work" <<'PY'
import json, statistics, sys
work = sys.argv[1]
b = {x["name"].split("/")[0]: x for x in json.load(open(f"{work}/bench.json"))["benchmarks"]}
for name in ("BM_SpeedProbe", "BM_HTTPProbe", "BM_PlainPing", "BM_PlainDNS", "BM_PlainTCP", "BM_PlainHTTP"):
    if b[name].get("error_occurred"):
        sys.exit(f"{name}: {b[name].get('error_message')}")
curl_mbps = statistics.median(float(l) * 8 / 1e6 for l in open(f"{work}/curl_speed.txt"))
s = b["BM_SpeedProbe"]
probe_mbps = s["probe_mbps_median"]
print(f"speed, 1 GiB over loopback: probe {probe_mbps:.0f} Mbps, curl {curl_mbps:.0f} Mbps, "
      f"ratio {probe_mbps / curl_mbps:.3f} (goal >= 0.90)")
print(f"resident memory: idle {s['rss_idle_kib']:.0f} KiB, peak {s['rss_peak_kib']:.0f} KiB, "
      f"growth {s['rss_growth_kib']:.0f} KiB (goal <= 2048)")
rows = [list(map(float, l.split())) for l in open(f"{work}/curl_http.txt")]
assert all(r[3] == 1 for r in rows), "curl reused a connection"
curl_connect = statistics.median((c - n) * 1000 for n, c, _, _ in rows)
curl_total = statistics.median(t * 1000 for _, _, t, _ in rows)
h = b["BM_HTTPProbe"]
print(f"http connect: probe {h['connect_ms_median']:.3f} ms, curl {curl_connect:.3f} ms, "
      f"ratio {h['connect_ms_median'] / curl_connect:.2f}")
print(f"http total:   probe {h['total_ms_median']:.3f} ms, curl {curl_total:.3f} ms, "
      f"ratio {h['total_ms_median'] / curl_total:.2f} (probe connects: {h['connects']:.0f}/200)")
for name, what in (("BM_PlainPing", "ping 127.0.0.1"), ("BM_PlainDNS", "DNS localhost"),
                   ("BM_PlainTCP", "TCP connect"), ("BM_PlainHTTP", "HTTP page")):
    print(f"own CPU per probe, {what}: {b[name]['cpu_time']:.0f} us")
PY
