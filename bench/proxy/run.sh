#!/usr/bin/env bash
# CPU of the proxy choice per collection (tna_proxy_cost: eight URLs, each chosen once per
# collection), natively (the environment, the configured rule) and for the Windows build under
# Wine (the user's settings with an automatic configuration script of a few hundred rules,
# served on loopback). Everything runs in a network namespace holding only loopback.
#
#   bench/proxy/run.sh            (as root; builds build/dev and build/windows-bench)
# TNA_BENCH_RUNS=<n>: processes per row (5); TNA_BENCH_RULES=<n>: script rules (300).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${TNA_BENCH_RUNS:-5}
rules=${TNA_BENCH_RULES:-300}

if [ "${TNA_PROXY_BENCH_INSIDE:-}" = "" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  cmake --build "$root/build/dev" --target tna_proxy_cost >/dev/null
  cmake --preset windows -S "$root" -B "$root/build/windows-bench" -DTNA_BUILD_BENCH=ON \
    -DTNA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/windows-bench" --target tna_proxy_cost >/dev/null
  exec env TNA_PROXY_BENCH_INSIDE=1 unshare --net "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/tna-proxy-bench-XXXXXX)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# A script of the usual shape: department domains, URL patterns, address blocks, a default.
{
  echo 'function FindProxyForURL(url, host) {'
  echo '  if (isPlainHostName(host)) return "DIRECT";'
  for i in $(seq 1 $((rules / 2))); do
    echo "  if (dnsDomainIs(host, \".dept$i.corp.example\")) return \"PROXY proxy$((i % 7)).corp.example:8080\";"
  done
  for i in $(seq 1 $((rules / 3))); do
    echo "  if (shExpMatch(url, \"*://*.partner$i.example/*\")) return \"DIRECT\";"
  done
  echo '  if (/^[0-9.]+$/.test(host)) {'
  for i in $(seq 1 $((rules - rules / 2 - rules / 3))); do
    echo "    if (isInNet(host, \"10.$i.0.0\", \"255.255.0.0\")) return \"DIRECT\";"
  done
  echo '  }'
  echo '  return "PROXY proxy.corp.example:3128; DIRECT";'
  echo '}'
} >"$work/proxy.pac"
port=18080
(cd "$work" && exec python3 -m http.server --bind 127.0.0.1 "$port" >/dev/null 2>&1) &
server=$!
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done

row() {
  local name="$1"
  shift
  echo "## $name"
  for _ in $(seq "$runs"); do "$@"; done
}

native="$root/build/dev/tna_proxy_cost"
nolist=$(for i in $(seq 1 30); do printf '.dept%d.corp.example,' "$i"; done)10.0.0.0/8
row "Linux, environment (http_proxy, https_proxy, no_proxy of 31 entries)" \
  env http_proxy=http://proxy.corp.example:3128 https_proxy=http://proxy.corp.example:3128 \
  no_proxy="$nolist" "$native" 1000
row "Linux, configured proxy" "$native" 1000 http://proxy.corp.example:3128
row "Linux, nothing set" "$native" 1000

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wine wineboot -i >/dev/null 2>&1
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
url="http://127.0.0.1:$port/proxy.pac"
hex32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
record="$(hex32 0x46)$(hex32 2)$(hex32 5)$(hex32 0)$(hex32 0)$(hex32 ${#url})$(printf '%s' "$url" | od -An -tx1 | tr -d ' \n')$(printf '0%.0s' $(seq 64))"
wine reg add "$key" /v AutoConfigURL /t REG_SZ /d "$url" /f >/dev/null 2>&1
wine reg add "$key\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$record" /f >/dev/null 2>&1
cp "$root/build/windows-bench/tna_proxy_cost.exe" "$WINEPREFIX/drive_c/"
row "Windows under Wine, script of $rules rules on loopback" wine 'C:\tna_proxy_cost.exe' 20000
wine reg add "$key" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg add "$key" /v ProxyServer /t REG_SZ /d proxy.corp.example:3128 /f >/dev/null 2>&1
wine reg add "$key" /v ProxyOverride /t REG_SZ /d "<local>;*.dept1.corp.example;10.*" /f >/dev/null 2>&1
wine reg delete "$key" /v AutoConfigURL /f >/dev/null 2>&1
record="$(hex32 0x46)$(hex32 3)$(hex32 3)$(hex32 23)$(printf 'proxy.corp.example:3128' | od -An -tx1 | tr -d ' \n')$(hex32 0)$(hex32 0)$(printf '0%.0s' $(seq 64))"
wine reg add "$key\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$record" /f >/dev/null 2>&1
row "Windows under Wine, manual proxy" wine 'C:\tna_proxy_cost.exe' 20000
