#!/usr/bin/env bash
# Builds the driver image and the host tools, then runs the image on the
# built-in sample volume and prints what it would publish at boot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
build/boardinfo run "$@"
