#!/usr/bin/env bash
# The tool alone, as a first step: installs the light package set, builds
# boardinfo, the driver image and the sample (no tests, fuzz targets or
# benchmarks), says how long each step took, then runs the image on the
# built-in sample volume and prints what it would publish at boot. Arguments
# go to `boardinfo run`.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/install-deps.sh --light
installed=$(date +%s)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TOOL_ONLY=ON >/dev/null
cmake --build build
built=$(date +%s)
echo "sample.sh: packages $((installed - start)) s, build $((built - installed)) s"
build/boardinfo run "$@"
