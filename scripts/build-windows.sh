#!/usr/bin/env bash
# Cross-builds tna.exe and tna-setup.exe into build/windows (statically linked, one file each).
# The installer is built only when TNA_COLLECTOR_URL and TNA_COLLECTOR_TOKEN are set: they go
# into the default configuration it carries.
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
