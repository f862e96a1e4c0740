#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-building the Windows programs and testing them
# under Wine need, beside the ones every build needs. Quiet and quick when all are there.
set -euo pipefail

windows_packages=(
  # cross toolchain (posix thread model: std::thread, std::mutex, std::stop_token)
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  # fetching the dependency sources
  dpkg-dev
  # running and driving the programs
  wine64 wine xvfb xdotool imagemagick
  # the MSI package (wixl, msitools) and Authenticode signatures (osslsigncode)
  wixl msitools osslsigncode
)
TNA_SETUP_EXTRA="${TNA_SETUP_EXTRA:-} ${windows_packages[*]}" exec "$(dirname "$0")/setup-debian.sh"
