#!/usr/bin/env bash
# The packaged service as systemd reads it, with and without the dashboard drop-in: no
# errors, and an exposure level of 2.0 or lower ("OK"):
#   unit_test.sh DEB
set -euo pipefail
deb="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

dpkg-deb -x "$deb" "$root"
# The units the service names (targets), from this machine.
cp -an /lib/systemd/system/. "$root/lib/systemd/system/"

check() {
  # The manual page check would look at this machine, where the package is not installed.
  systemd-analyze verify --man=no --root="$root" tna.service
  systemd-analyze security --offline=true --root="$root" --threshold=20 --no-pager tna.service |
    grep 'Overall exposure level'
}

echo "== tna.service"
check
echo "== tna.service with the dashboard drop-in"
install -D -m 0644 "$root/usr/share/doc/tna/examples/dashboard.conf" "$root/etc/systemd/system/tna.service.d/dashboard.conf"
check
