#!/usr/bin/env bash
# What the package holds and says about itself:
#   contents_test.sh SOURCE_DIR VERSION DEB
# with TNA_TEST_URL and TNA_TEST_TOKEN, the collector it was built for.
set -euo pipefail
src="$1" version="$2" deb="$3"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Every file and folder with its mode and owner; nothing more.
expected="$(sort <<'EOF_LIST'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/tna/
-rw------- root/root ./etc/tna/config.yaml
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/tna.service
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tna
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/sysctl.d/
-rw-r--r-- root/root ./usr/lib/sysctl.d/50-tna.conf
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tna/
-rw-r--r-- root/root ./usr/share/doc/tna/README.Debian
-rw-r--r-- root/root ./usr/share/doc/tna/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tna/copyright
drwxr-xr-x root/root ./usr/share/doc/tna/examples/
-rw-r--r-- root/root ./usr/share/doc/tna/examples/dashboard.conf
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/tna
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/tna.1.gz
EOF_LIST
)"
actual="$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort)"
[ "$actual" = "$expected" ] || fail "contents differ (- expected, + actual):
$(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</-/; s/^>/+/')"

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tna ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^.+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
depends="$(field Depends)"
for want in 'libc6 (>= ' 'ca-certificates' 'iputils-ping'; do
  [[ "$depends" == *"$want"* ]] || fail "Depends lacks $want: $depends"
done
control="$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '{print $1, $6}' | sort)"
for script in postinst prerm postrm; do
  grep -qx -- "-rwxr-xr-x ./$script" <<<"$control" || fail "$script is not an executable maintainer script"
done
conffiles="$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null || true)"
[ "$conffiles" = /etc/tna/config.yaml ] || fail "conffiles: $conffiles"

# The configuration is the template with the build's collector.
config="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./etc/tna/config.yaml 2>/dev/null || true)"
want="$(sed -e "s|@TNA_COLLECTOR_URL@|$TNA_TEST_URL|" -e "s|@TNA_COLLECTOR_TOKEN@|$TNA_TEST_TOKEN|" "$src/config/default.yaml.in")"
[ "$config" = "$want" ] || fail "packaged configuration differs from config/default.yaml.in with the test collector"

# Debian's own checks; the overrides the package ships say why they apply.
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

[ "$failed" -eq 0 ] && echo "package contents, metadata and lintian: ok"
exit "$failed"
