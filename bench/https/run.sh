#!/usr/bin/env bash
# The agent on the production path, HTTPS everywhere, beside blackbox_exporter in the same run.
# Everything runs on loopback in network and mount namespaces of its own (see lab.sh): five
# HTTPS sites on distinct names, an HTTPS speed test and an HTTPS collector, each with a
# certificate from a test CA that is added to a private copy of the system trust store.
#
# Phases, one after the other in one run:
#   transport   CPU of one exchange through the transport (tna_https_bench): a refused POST,
#               plain and HTTPS GETs on fresh connections, an HTTPS GET on a kept connection
#   once        peak resident memory of one `tna --once` on the workload
#   workload    the default configuration's shape (two pings, two DNS lookups, five HTTPS
#               probes, a 10 MB HTTPS speed test, HTTPS delivery), 1 s interval, in loop mode
#               for N collections: own CPU per collection (ping children excluded) from
#               collection 10 to N, resident memory at 10 and at N; meanwhile
#               blackbox_exporter probes the same five sites, one round per 2 s, and its CPU
#               per probe (its own HTTP answers included) and resident memory are read
#   exchanges   own CPU per probe exchange inside the agent: collections with the five probes
#               and delivery against collections with delivery only, over HTTPS and over plain
#               HTTP, 40 collections each (TNA_BENCH_ROWS) (the difference over five is one probe's exchange),
#               with blackbox_exporter probing the same sites over the same time
#   heap        bytes allocated per HTTPS probe exchange (the agent's own count, read from
#               its dashboard snapshot): collections with the five probes against delivery only
#   plain       own CPU per plain probe: collections of one ping, one DNS lookup, one plain
#               HTTP probe and one TCP connect with plain delivery, against plain delivery only
#   trust       the CA bundle read into a store against the hashed directory, each with one
#               chain verified: CPU and the heap the store keeps (tna_https_bench)
#   speed       the speed probe (tna_probes_bench) against curl on a 1 GiB HTTPS download:
#               throughput and CPU
#
#   bench/https/run.sh [build-dir] [collections]
#
# TNA_BENCH_ROWS=<collections>: collections per row of the exchanges and plain phases (40).
# TNA_BASELINE_BUILD=<build dir>: another build runs the transport, once, exchanges, heap and
# plain phases too, right after this one's, for a before/after in the same run.
# The lab runs everything with OPENSSL_CONF=/dev/null unless OPENSSL_CONF is set (lab.sh).
# Installs blackbox_exporter (Debian's prometheus-blackbox-exporter) when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lab.sh"

build=$(cd "${1:-$root/build/release}" && pwd)
collections=${2:-200}
baseline=${TNA_BASELINE_BUILD:+$(cd "$TNA_BASELINE_BUILD" && pwd)}
for f in "$build/tna" "$build/bench/tna_https_bench" "$build/bench/tna_probes_bench" \
  ${baseline:+"$baseline/tna" "$baseline/bench/tna_https_bench"}; do
  [ -x "$f" ] || { echo "build it first: $f (release preset with -DTNA_BUILD_BENCH=ON)" >&2; exit 1; }
done

if [ "${TNA_HTTPS_LAB:-}" != 1 ] && ! command -v prometheus-blackbox-exporter >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
    prometheus-blackbox-exporter
fi
rows=${TNA_BENCH_ROWS:-40}
TNA_BENCH_ROWS=$rows TNA_BASELINE_BUILD=$baseline lab_isolate "$build" "$collections"

agent=""
blackbox=""
prober=""
cleanup() {
  for p in $prober $agent $blackbox; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  lab_down
}
trap cleanup EXIT
lab_up
work=$lab/run
mkdir -p "$work"
cd "$work"

hz=$(getconf CLK_TCK)
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # utime + stime, children excluded
ms_per() { echo "scale=3; $1 * 1000 / $hz / $2" | bc -l; }
deliveries() { wc -l <"$lab/deliveries.log" 2>/dev/null || echo 0; }
wait_deliveries() {
  while [ "$(deliveries)" -lt "$1" ]; do
    kill -0 "$agent" 2>/dev/null || { echo "the agent ended early:" >&2; tail -n 5 "$work/agent.log" >&2; exit 1; }
    sleep 0.2
  done
}

sites=(https://tresnel.test/ https://www.google.test/ https://www.cloudflare.test/ https://github.test/
  https://www.microsoft.test/)
token=0123456789abcdef0123456789abcdef0123456789abcdef

# config <file> <scheme> <pings and dns: yes|no> <probes: yes|no> <speed: yes|no>
config() {
  local file=$1 scheme=$2 pings=$3 probes=$4 speed=$5 s
  {
    printf 'agent:\n  id: auto\n  name: HTTPS workload\n  interval_seconds: 1\n  cache_path: %s/data/cache.jsonl\n' "$work"
    # Plain delivery is allowed to loopback addresses only.
    if [ "$scheme" = https ]; then printf 'server:\n  url: https://collector.test\n'; else printf 'server:\n  url: http://127.0.0.1\n'; fi
    printf '  token: %s\n' "$token"
    printf 'targets:\n'
    if [ "$pings" = yes ]; then
      printf '  ping:\n    - name: Cloudflare\n      host: 127.0.0.2\n    - name: Google DNS\n      host: 127.0.0.3\n'
      printf '  dns:\n    - name: Google\n      host: www.google.test\n    - name: Tresnel\n      host: tresnel.test\n'
    fi
    if [ "$probes" = yes ]; then
      printf '  http:\n'
      for s in "${sites[@]}"; do printf '    - name: %s\n      url: %s\n' "${s#https://}" "${s/https/$scheme}"; done
    fi
    printf '  tcp: []\n'
    if [ "$speed" = yes ]; then
      printf '  speed:\n    - name: Internet Download\n      kind: internet\n'
      printf '      url: %s://speed.test/10mb.test\n      max_bytes: 10000000\n' "$scheme"
    fi
  } >"$file"
}
config workload.yaml https yes yes yes
config https-probes.yaml https no yes no
config https-delivery.yaml https no no no
config plain-probes.yaml http no yes no
config plain-delivery.yaml http no no no
{
  config /dev/stdout http no no no | sed '/^targets:/,$d'
  printf 'targets:\n  ping:\n    - name: Loopback\n      host: 127.0.0.1\n'
  printf '  dns:\n    - name: Site\n      host: tresnel.test\n'
  printf '  http:\n    - name: Site\n      url: http://tresnel.test/\n'
  printf '  tcp:\n    - name: Site\n      host: tresnel.test\n      port: 80\n'
} >plain-four.yaml

# blackbox_exporter, and a prober that asks it for one round of the five sites per 2 s.
cat >blackbox.yml <<'YAML'
modules:
  http_2xx:
    prober: http
    timeout: 5s
    http:
      preferred_ip_protocol: ip4
      ip_protocol_fallback: false
YAML
prometheus-blackbox-exporter --config.file=blackbox.yml --web.listen-address=127.0.0.1:9115 2>blackbox.log &
blackbox=$!
probe_once() { curl -s "http://127.0.0.1:9115/probe?module=http_2xx&target=$1"; }
for _ in $(seq 50); do probe_once "${sites[0]}" 2>/dev/null | grep -q '^probe_success 1' && break; sleep 0.2; done
probe_once "${sites[0]}" | grep -q '^probe_success 1' || { echo "blackbox_exporter cannot probe the lab" >&2; exit 1; }
start_prober() {
  : >probes.count
  (while :; do
    for s in "${sites[@]}"; do probe_once "$s" >/dev/null && echo >>probes.count; done
    sleep 2
  done) &
  prober=$!
}
stop_prober() { kill "$prober" 2>/dev/null || true; wait "$prober" 2>/dev/null || true; prober=""; }
probes() { wc -l <probes.count; }

echo "== transport: CPU per exchange (whole process, every thread), medians of 3"
for b in "$build" ${baseline:+"$baseline"}; do
  echo "$b"
  TNA_BENCH_HTTPS_CLOSE_URL=https://tresnel.test/ TNA_BENCH_HTTPS_KEEPALIVE_URL=https://keepalive.test/ \
    TNA_BENCH_HTTP_CLOSE_URL=http://tresnel.test/ \
    "$b/bench/tna_https_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>&1 |
    grep -E '^BM_.*_median' || true
done

echo "== once: peak resident memory of tna --once"
for b in "$build" ${baseline:+"$baseline"}; do
  : >"$lab/deliveries.log"
  /usr/bin/time -v "$b/tna" --once --config workload.yaml 2>once.txt || true
  [ "$(deliveries)" -ge 1 ] || { echo "the once run delivered nothing:" >&2; tail -n 20 once.txt >&2; exit 1; }
  printf '%-40s %s KiB\n' "$b/tna" "$(awk -F': ' '/Maximum resident set size/ {print $2}' once.txt)"
done

echo "== workload: $collections collections in loop mode, blackbox_exporter beside"
: >"$lab/deliveries.log"
"$build/tna" --config workload.yaml 2>agent.log &
agent=$!
start_prober
wait_deliveries 10
rss10=$(rss_kib "$agent"); cpu10=$(cpu_ticks "$agent"); bb10=$(cpu_ticks "$blackbox"); p10=$(probes)
wait_deliveries "$collections"
rssN=$(rss_kib "$agent"); cpuN=$(cpu_ticks "$agent"); bbN=$(cpu_ticks "$blackbox"); pN=$(probes)
bb_rss=$(rss_kib "$blackbox")
kill -TERM "$agent"; wait "$agent" || true; agent=""
stop_prober
grep -q 'error\|fail' agent.log && { echo "agent log:"; tail -n 5 agent.log; }
printf 'agent CPU per collection:          %s ms (collections 10 to %s)\n' "$(ms_per $((cpuN - cpu10)) $((collections - 10)))" "$collections"
printf 'agent resident memory:             %s KiB at collection 10, %s KiB at %s\n' "$rss10" "$rssN" "$collections"
printf 'blackbox_exporter CPU per probe:   %s ms (%s probes)\n' "$(ms_per $((bbN - bb10)) $((pN - p10)))" "$((pN - p10))"
printf 'blackbox_exporter resident memory: %s KiB\n' "$bb_rss"

# CPU per collection of `tna` with config $2 over $3 collections after 5 warm-up ones.
per_collection() {
  : >"$lab/deliveries.log"
  : >"$lab/tls.log"
  "$1/tna" --config "$2" 2>agent.log &
  agent=$!
  wait_deliveries 5
  local c0 b0 p0
  c0=$(cpu_ticks "$agent"); b0=$(cpu_ticks "$blackbox"); p0=$(probes)
  wait_deliveries $((5 + $3))
  local c1 b1 p1
  c1=$(cpu_ticks "$agent"); b1=$(cpu_ticks "$blackbox"); p1=$(probes)
  kill -TERM "$agent"; wait "$agent" || true; agent=""
  lab_resumed >resumed.txt
  echo "$(ms_per $((c1 - c0)) "$3") $((b1 - b0)) $((p1 - p0))"
}

echo "== exchanges: own CPU per probe exchange inside the agent, $rows collections per row"
start_prober
bb_ticks=0; bb_probes=0
for b in "$build" ${baseline:+"$baseline"}; do
  for scheme in https plain; do
    read -r with bt1 bp1 < <(per_collection "$b" $scheme-probes.yaml "$rows")
    resumed=$(cat resumed.txt)
    read -r without bt2 bp2 < <(per_collection "$b" $scheme-delivery.yaml "$rows")
    bb_ticks=$((bb_ticks + bt1 + bt2)); bb_probes=$((bb_probes + bp1 + bp2))
    printf '%-40s %-5s collection %s ms with 5 probes, %s ms without: %s ms per probe exchange\n' \
      "$b/tna" "$scheme" "$with" "$without" "$(echo "scale=3; ($with - $without) / 5" | bc -l)"
    [ "$scheme" = https ] && printf '%-40s       with 5 probes: %s\n' "" "$resumed"
  done
done
stop_prober
printf 'blackbox_exporter over the same time: %s ms per HTTPS probe (%s probes)\n' \
  "$(ms_per "$bb_ticks" "$bb_probes")" "$bb_probes"

# Bytes allocated per collection of `tna` with config $2 over $3 collections after 5 warm-up
# ones: the agent's own count (total_alloc_bytes of its payload, read from the dashboard's
# snapshot), which covers the C++ allocations, libcurl's and OpenSSL's.
heap_per_collection() {
  local url=http://127.0.0.1:19101/api/snapshot
  "$1/tna" --config "$2" --local-dashboard --send --dashboard-addr 127.0.0.1:19101 2>agent.log &
  agent=$!
  field() { curl -sf "$url" | grep -o "\"$1\":[0-9]*" | cut -d: -f2; }
  local c0="" a0 c1 a1
  while [ "${c0:-0}" -lt 5 ]; do
    kill -0 "$agent" 2>/dev/null || { echo "the agent ended early:" >&2; tail -n 5 agent.log >&2; exit 1; }
    sleep 0.2; c0=$(field collection || true)
  done
  a0=$(field total_alloc_bytes); c0=$(field collection)
  c1=$c0
  while [ "$c1" -lt $((c0 + $3)) ]; do sleep 0.2; c1=$(field collection); done
  a1=$(field total_alloc_bytes); c1=$(field collection)
  kill -TERM "$agent"; wait "$agent" || true; agent=""
  echo $(((a1 - a0) / (c1 - c0)))
}

echo "== heap: bytes allocated per HTTPS probe exchange (the agent's own count), $rows collections per row"
for b in "$build" ${baseline:+"$baseline"}; do
  with=$(heap_per_collection "$b" https-probes.yaml "$rows")
  without=$(heap_per_collection "$b" https-delivery.yaml "$rows")
  printf '%-40s collection %s bytes with 5 probes, %s without: %s bytes per probe exchange\n' \
    "$b/tna" "$with" "$without" "$(((with - without) / 5))"
done

echo "== plain: own CPU per plain probe inside the agent, $rows collections per row"
for b in "$build" ${baseline:+"$baseline"}; do
  read -r with _ _ < <(per_collection "$b" plain-four.yaml "$rows")
  read -r without _ _ < <(per_collection "$b" plain-delivery.yaml "$rows")
  printf '%-40s collection %s ms with ping, DNS, HTTP and TCP, %s ms without: %s ms per plain probe\n' \
    "$b/tna" "$with" "$without" "$(echo "scale=3; ($with - $without) / 4" | bc -l)"
done

echo "== trust: a fresh store and one verified chain"
TNA_BENCH_LEAF_PEM=$lab/pki/tresnel.test.pem "$build/bench/tna_https_bench" --benchmark_filter=BM_Trust 2>&1 |
  grep -E '^BM_' || true

echo "== speed: 1 GiB over HTTPS, the speed probe against curl"
curl_speed() {
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%U %S' -a -o curl_cpu.txt \
      curl -s -o /dev/null -w '%{speed_download}\n' https://speed.test/1gb.test
  done
}
: >curl_cpu.txt
curl_speed >curl_speed.txt
TNA_BENCH_SPEED_URL=https://speed.test/1gb.test TNA_BENCH_SPEED_BYTES=$((1 << 30)) \
  "$build/bench/tna_probes_bench" --benchmark_filter=BM_SpeedProbe --benchmark_format=json \
  --benchmark_out=speed.json --benchmark_out_format=json >/dev/null
curl_speed >>curl_speed.txt
python3 - <<'PY'
import json, statistics
probe = json.load(open("speed.json"))["benchmarks"][0]
if probe.get("error_occurred"):
    raise SystemExit("speed probe: " + probe.get("error_message", ""))
curl = statistics.median(float(l) * 8 / 1e6 for l in open("curl_speed.txt"))
curl_cpu = statistics.median(sum(map(float, l.split())) for l in open("curl_cpu.txt"))
print(f"speed probe {probe['probe_mbps_median']:.0f} Mbps, curl {curl:.0f} Mbps: "
      f"{probe['probe_mbps_median'] / curl:.2f} of curl; probe memory growth {probe['rss_growth_kib']:.0f} KiB")
print(f"CPU per 1 GiB download: speed probe {probe['cpu_time'] / 1000:.2f} s, curl {curl_cpu:.2f} s (whole process)")
PY
