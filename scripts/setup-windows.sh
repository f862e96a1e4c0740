#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-building the Windows programs and testing them
# under Wine need. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # cross toolchain (posix thread model: std::thread, std::mutex, std::stop_token)
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev cmake ninja-build pkg-config
  # fetching the dependency sources
  dpkg-dev
  # running and driving the programs
  wine64 wine xvfb xdotool imagemagick iproute2 util-linux
  # the Linux headers the cross build borrows
  libboost-dev nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get -o DPkg::Lock::Timeout=900 update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
