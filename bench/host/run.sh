#!/usr/bin/env bash
# CPU per collection of the host facts (tna_host_cost) and resident memory over many
# collections, natively and for the Windows build under Wine, in a network namespace of its own
# that looks like a desktop's: loopback, a cabled link holding the default route, a second link
# that is up without carrier, and a resolver file of its own (a private mount namespace).
#
#   bench/host/run.sh [collections]   (as root; builds build/dev and build/windows-bench)
# TNA_BENCH_RUNS=<n>: processes per row (5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${TNA_BENCH_RUNS:-5}
collections=${1:-1000}

if [ "${TNA_HOST_BENCH_INSIDE:-}" = "" ]; then
  cmake --build "$root/build/dev" --target tna_host_cost >/dev/null
  cmake --preset windows -S "$root" -B "$root/build/windows-bench" -DTNA_BUILD_BENCH=ON \
    -DTNA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/windows-bench" --target tna_host_cost >/dev/null
  exec env TNA_HOST_BENCH_INSIDE=1 unshare --net --mount "$0" "$@"
fi

work=$(mktemp -d /tmp/tna-host-bench-XXXXXX)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mount --make-rprivate /
mount -t sysfs sysfs /sys
ip link set lo up
ip link add eth0 address 0a:00:27:00:00:07 type veth peer name peer0
ip link set eth0 up
ip link set peer0 up
ip addr add 192.168.77.10/24 dev eth0
ip route add default via 192.168.77.1 dev eth0 metric 100
ip link add eth1 address 0a:00:27:00:00:08 type veth peer name peer1
ip link set eth1 up
printf 'nameserver 192.168.77.1\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

row() {
  local name="$1"
  shift
  echo "## $name"
  for _ in $(seq "$runs"); do "$@"; done
}

row "Linux" "$root/build/dev/tna_host_cost" "$collections"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wine wineboot -i >/dev/null 2>&1
cp "$root/build/windows-bench/tna_host_cost.exe" "$WINEPREFIX/drive_c/"
row "Windows under Wine" wine 'C:\tna_host_cost.exe' "$collections"
