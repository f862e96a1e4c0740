#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Quiet and quick
# when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libyaml-cpp-dev libcurl4-openssl-dev libssl-dev libboost-dev nlohmann-json3-dev libsimdjson-dev
  libsnappy-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Prometheus exports' tests: the protobuf library reads what remote write sends, and a
  # real Prometheus (with promtool) scrapes and receives
  libprotobuf-dev protobuf-compiler prometheus
  iputils-ping iproute2 util-linux curl time procps
  # the path lab's impairments (nftables; tc is iproute2's), and mtr, the trace's reference in
  # the benchmarks
  nftables mtr-tiny
  chromium wrk nginx-light
  # the proxy tests: a real HTTP proxy
  tinyproxy
  dpkg-dev lintian systemd
  # the fuzz targets: clang with its sanitizer runtimes and symbolizer
  clang-16 libclang-rt-16-dev llvm-16
  # the release build's code order: a profiling run in a TLS lab on loopback
  valgrind openssl
)
# Node.js may come from another source that bundles npm; only a missing command needs Debian's.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
command -v python3 >/dev/null 2>&1 || packages+=(python3)
if [ "${TNA_SETUP_EXTRA:-}" != "" ]; then
  read -r -a extra <<<"$TNA_SETUP_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# scripts/build-linux-deps.sh builds the static OpenSSL from the source of the installed
# libssl-dev, and the archive only offers the source of its newest version: an older one is
# brought up to the candidate, with the library and tool of the same version.
ssl_installed="$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null || true)"
ssl_candidate="$(apt-cache policy libssl-dev 2>/dev/null | awk '/Candidate:/ {print $2}')"
if [ -n "$ssl_installed" ] && [ -n "$ssl_candidate" ] && [ "$ssl_candidate" != "(none)" ] &&
  dpkg --compare-versions "$ssl_installed" lt "$ssl_candidate"; then
  missing+=(libssl-dev libssl3 openssl)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
# Wait for another package run instead of failing on its lock.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"

# Debian starts Prometheus as a service on port 9090, the dashboard's own port; the tests run
# the program themselves, so a service installed just now is stopped and left disabled.
if [[ " ${missing[*]} " == *" prometheus "* ]] && [ -d /run/systemd/system ]; then
  $sudo systemctl disable --now prometheus.service || true
fi
