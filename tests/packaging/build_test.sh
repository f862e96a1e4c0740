#!/usr/bin/env bash
# Builds the package as `make package` does, from this tree's agent and a test collector:
#   build_test.sh SOURCE_DIR AGENT VERSION OUT_DIR
# The collector settings come from TNA_TEST_URL and TNA_TEST_TOKEN.
set -euo pipefail
src="$1" agent="$2" version="$3" out="$4"

rm -rf "$out"
mkdir -p "$out"
cmake -DTNA_COLLECTOR_URL="$TNA_TEST_URL" -DTNA_COLLECTOR_TOKEN="$TNA_TEST_TOKEN" \
  -DOUTPUT="$out/default.yaml" -P "$src/cmake/default-config.cmake"
"$src/packaging/build-deb.sh" --binary "$agent" --config "$out/default.yaml" --version "$version" --out "$out"
