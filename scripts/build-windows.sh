#!/usr/bin/env bash
# Cross-builds tna.exe and tna-setup.exe into build/windows (statically linked, one file each),
# and the release files into build/windows/package (packaging/windows/package.cmake). With
# TNA_COLLECTOR_URL and TNA_COLLECTOR_TOKEN set they go into the default configuration the
# installer carries; without them it names no collector. TNA_SIGN_* sign the files
# (packaging/windows/signing.cmake).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/build-windows-deps.sh

args=()
if [ -n "${TNA_COLLECTOR_URL:-}" ] && [ -n "${TNA_COLLECTOR_TOKEN:-}" ]; then
  args+=("-DTNA_COLLECTOR_URL=$TNA_COLLECTOR_URL" "-DTNA_COLLECTOR_TOKEN=$TNA_COLLECTOR_TOKEN")
fi
cmake --preset windows "${args[@]}" >/dev/null
cmake --build --preset windows -j "${TNA_JOBS:-2}"
