#!/usr/bin/env bash
# Builds everything and runs every test: the EDK II module (EDK II 2022.11 and
# 2025.02 from Debian's source packages, every toolchain of each), the host suite (unit,
# emulation, command and image checks, the EDK II images beside the CMake
# image), the firmware runs under QEMU with Debian's OVMF (bookworm's installed
# one and trixie's prebuilt one, scripts/ovmf-fetch.sh) and with the OrvOvmf
# platform built from both EDK II releases with each toolchain and target of
# OvmfPlatform/builds.txt (scripts/edk2-platform.sh), the host suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== EDK II 2022.11: source, BaseTools, the module with GCC5 and CLANGPDB =="
start=$(date +%s)
scripts/edk2-build.sh -w build/edk2-ws
echo "EDK II module builds: $(( $(date +%s) - start )) s"
echo "== EDK II 2025.02: source, BaseTools, the module with GCC5, GCC, CLANGPDB and CLANGDWARF =="
start=$(date +%s)
scripts/edk2-build.sh -r 2025.02 -w build/edk2-ws-2025.02
echo "EDK II 2025.02 module builds: $(( $(date +%s) - start )) s"

echo "== build and test =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TOOL_ONLY=OFF -DORV_EDK2_WORKSPACE="$PWD/build/edk2-ws" \
  -DORV_EDK2_WORKSPACE_2025="$PWD/build/edk2-ws-2025.02" >/dev/null
cmake --build build

echo "== OrvOvmf platform: OVMF with the module, every build of OvmfPlatform/builds.txt =="
while read -r release toolchain target _ variants; do
  start=$(date +%s)
  scripts/edk2-platform.sh --build build --release "$release" --toolchain "$toolchain" --target "$target" \
    --variants "$variants" </dev/null >/dev/null
  echo "OrvOvmf $release $toolchain $target ($variants): $(( $(date +%s) - start )) s"
done < <(grep -E '^[0-9]' OvmfPlatform/builds.txt)

echo "== Debian trixie's prebuilt OVMF for the firmware scenarios =="
start=$(date +%s)
scripts/ovmf-fetch.sh build/ovmf-trixie >/dev/null
echo "trixie OVMF: $(( $(date +%s) - start )) s"

ORV_REQUIRE_PLATFORM=1 ORV_REQUIRE_OVMF=1 ctest --test-dir build --output-on-failure -j "$jobs"

echo "== host suite under ASan+UBSan =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_TOOL_ONLY=OFF >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE firmware
scripts/fuzz.sh 60  # every fuzz target, about a minute in all (scripts/fuzz.sh)
