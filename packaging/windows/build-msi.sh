#!/usr/bin/env bash
# build-msi.sh SETUP_EXE VERSION OUT_MSI: the per-user MSI package around tna-setup.exe
# (tna.wxs), built with wixl. The install step's command line carries the collector token, so
# it is marked to stay out of the Windows Installer's logs (wixl cannot write that flag).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
setup="$(realpath "$1")" version="$2"
mkdir -p "$(dirname "$3")"
out="$(realpath "$3")"
tmp="$out.building"
rm -f "$tmp"
# wixl takes sources relative to where it runs; its warnings about attributes it does not
# know (WiX's newer ones) are noise.
(cd "$(dirname "$setup")" &&
  wixl -a x64 -D Version="$version" -D SetupExe="$(basename "$setup")" -o "$tmp" "$here/tna.wxs" \
    2> >(grep -v -e GLib-GObject-WARNING -e '^$' >&2))
# 0x2000: msidbCustomActionTypeHideTarget.
type=$(msiinfo export "$tmp" CustomAction | tr -d '\r' | awk -F'\t' '$1 == "InstallAgent" { print $2 }')
[ -n "$type" ] || { echo "build-msi.sh: no InstallAgent action in $tmp" >&2; exit 1; }
msibuild "$tmp" -q "UPDATE CustomAction SET Type = $((type | 0x2000)) WHERE Action = 'InstallAgent'"
mv -f "$tmp" "$out"
