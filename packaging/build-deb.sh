#!/usr/bin/env bash
# Builds the Debian package of the agent from a built program and a default configuration:
#   packaging/build-deb.sh --binary build/release/tna --config build/release/default.yaml \
#       --version 1.0.0 --out build/package [--maintainer "Name <address>"]
# Prints the path of the .deb it wrote.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
binary="" config="" version="" out=""
maintainer="Tresnel <agent@tresnel.com>"
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary="$2" ;;
    --config) config="$2" ;;
    --version) version="$2" ;;
    --out) out="$2" ;;
    --maintainer) maintainer="$2" ;;
    *) echo "build-deb.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -z "$binary" ] || [ -z "$config" ] || [ -z "$version" ] || [ -z "$out" ]; then
  echo "usage: build-deb.sh --binary FILE --config FILE --version VERSION --out DIR [--maintainer TEXT]" >&2
  exit 2
fi

arch="$(dpkg --print-architecture)"
mkdir -p "$out"
work="$(mktemp -d "$out/.stage.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps wants the source-package layout: debian/control and debian/<package>/.
root="$work/debian/tna"
mkdir -p "$work/debian" "$root/DEBIAN"
: >"$work/debian/control"
# Owners come from --root-owner-group; the modes are all set here.
umask 022

install -D -m 0755 "$binary" "$root/usr/bin/tna"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/tna"
install -D -m 0600 "$config" "$root/etc/tna/config.yaml"
install -D -m 0644 "$here/tna.service" "$root/lib/systemd/system/tna.service"
install -D -m 0644 "$here/50-tna.conf" "$root/usr/lib/sysctl.d/50-tna.conf"

doc="$root/usr/share/doc/tna"
install -D -m 0644 "$here/copyright" "$doc/copyright"
install -D -m 0644 "$here/README.Debian" "$doc/README.Debian"
install -D -m 0644 "$here/dashboard.conf" "$doc/examples/dashboard.conf"
install -D -m 0644 "$here/lintian-overrides" "$root/usr/share/lintian/overrides/tna"
# Dated by the newest commit, so the entry changes only with the tree.
date="$(git -C "$here" log -1 --format=%cD 2>/dev/null || date -R)"
printf 'tna (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$date" | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
install -d -m 0755 "$root/usr/share/man/man1"
gzip -9n <"$here/tna.1" >"$root/usr/share/man/man1/tna.1.gz"
chmod 0644 "$root/usr/share/man/man1/tna.1.gz"

for script in postinst prerm postrm; do
  install -m 0755 "$here/$script" "$root/DEBIAN/$script"
done
echo /etc/tna/config.yaml >"$root/DEBIAN/conffiles"
(cd "$work" && dpkg-shlibdeps -O -e"debian/tna/usr/bin/tna") >"$work/shlibs"
libs="$(sed -n 's/^shlibs:Depends=//p' "$work/shlibs")"
size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
cat >"$root/DEBIAN/control" <<EOF
Package: tna
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $libs, ca-certificates, iputils-ping
Section: net
Priority: optional
Description: network-quality monitoring agent
 Runs the probes of its configuration (ping, DNS, HTTP, TCP connect and a
 bounded download test) on a fixed interval, gathers facts about the host,
 and delivers one JSON payload per collection to a collector over HTTPS,
 caching what cannot be sent. Installed as a sandboxed systemd service.
EOF
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"

deb="$out/tna_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
