#!/usr/bin/env bash
# Builds everything and runs every test, as CI does (.ci/run), in stages:
#
#   scripts/test.sh              every stage, in the order below
#   scripts/test.sh STAGE...     the stages named, in the order given
#   scripts/test.sh --list       the stages and what each does
#
# A stage takes what the stages before it leave in build/: `platform` needs
# `build`, `ctest` needs all four before it. Running one alone is for a tree
# where those have run (a second `scripts/test.sh ctest` after a change, say).
# Each stage ends with its time; a run of several ends with all of them.
set -euo pipefail
cd "$(dirname "$0")/.."

# The stages in CI's order, each with what it does; stage_NAME below runs it.
stage_table=(
  "deps      the Debian packages (scripts/install-deps.sh)"
  "edk2      EDK II 2022.11 and 2025.02 from Debian's source packages, their BaseTools,
            the module with every toolchain of each (scripts/edk2-build.sh)"
  "build     the CMake build in build/, the EDK II workspaces of edk2 in it"
  "platform  the OrvOvmf platform: every build of OvmfPlatform/builds.txt (scripts/edk2-platform.sh)"
  "ovmf      Debian trixie's prebuilt OVMF (scripts/ovmf-fetch.sh)"
  "ctest     the whole suite in build/: unit, emulation, command and image checks, the EDK II
            images beside the CMake image, the firmware runs under QEMU with Debian's OVMF
            and with OrvOvmf; none may skip"
  "asan      the host suite again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
  "fuzz      every fuzz target for about a minute (scripts/fuzz.sh)"
)
stages=()
for entry in "${stage_table[@]}"; do stages+=("${entry%% *}"); done
jobs=$(nproc)

stage_deps() {
  scripts/install-deps.sh
}

stage_edk2() {
  local start
  start=$(date +%s)
  echo "EDK II 2022.11: the module with GCC5 and CLANGPDB"
  scripts/edk2-build.sh -w build/edk2-ws
  echo "EDK II 2022.11 module builds: $(( $(date +%s) - start )) s"
  start=$(date +%s)
  echo "EDK II 2025.02: the module with GCC5, GCC, CLANGPDB and CLANGDWARF"
  scripts/edk2-build.sh -r 2025.02 -w build/edk2-ws-2025.02
  echo "EDK II 2025.02 module builds: $(( $(date +%s) - start )) s"
}

stage_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TOOL_ONLY=OFF \
    -DORV_EDK2_WORKSPACE="$PWD/build/edk2-ws" -DORV_EDK2_WORKSPACE_2025="$PWD/build/edk2-ws-2025.02" >/dev/null
  cmake --build build
}

stage_platform() {
  local release toolchain target variants start
  while read -r release toolchain target _ variants; do
    start=$(date +%s)
    scripts/edk2-platform.sh --build build --release "$release" --toolchain "$toolchain" --target "$target" \
      --variants "$variants" </dev/null >/dev/null
    echo "OrvOvmf $release $toolchain $target ($variants): $(( $(date +%s) - start )) s"
  done < <(grep -E '^[0-9]' OvmfPlatform/builds.txt)
}

stage_ovmf() {
  scripts/ovmf-fetch.sh build/ovmf-trixie >/dev/null
}

stage_ctest() {
  ORV_REQUIRE_PLATFORM=1 ORV_REQUIRE_OVMF=1 ctest --test-dir build --output-on-failure -j "$jobs"
}

stage_asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_TOOL_ONLY=OFF >/dev/null
  cmake --build build-asan
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE firmware
}

stage_fuzz() {
  scripts/fuzz.sh 60
}

usage() {
  echo "usage: scripts/test.sh [--list | STAGE...]; stages: ${stages[*]}" >&2
  exit 2
}

if [ "${1:-}" = "--list" ]; then
  [ $# -eq 1 ] || usage
  printf '%s\n' "${stage_table[@]}"
  exit 0
fi
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${stages[@]}")
for stage in "${selected[@]}"; do
  [[ " ${stages[*]} " == *" $stage "* ]] || { echo "scripts/test.sh: unknown stage '$stage'" >&2; usage; }
done

times=()
total=$(date +%s)
for stage in "${selected[@]}"; do
  echo "== $stage =="
  start=$(date +%s)
  "stage_$stage"
  seconds=$(( $(date +%s) - start ))
  echo "== $stage: $seconds s =="
  times+=("$stage $seconds s")
done
if [ ${#selected[@]} -gt 1 ]; then
  echo "== stage times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'); in all $(( $(date +%s) - total )) s =="
fi
