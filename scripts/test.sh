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
# Each stage ends with its time and the CPU time it used; a run of several
# ends with all the times.
set -euo pipefail
cd "$(dirname "$0")/.."

# The stages in CI's order, each with what it does; stage_NAME below runs it.
stage_table=(
  "deps      the Debian packages (scripts/install-deps.sh)"
  "edk2      EDK II 2022.11 and 2025.02 from Debian's source packages and their BaseTools
            (scripts/edk2-fetch.sh)"
  "build     the CMake build in build/, the module with every toolchain of both releases
            among it (scripts/edk2-build.sh into build/edk2-ws and build/edk2-ws-2025.02)"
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

# Each release's work has folders of its own (build/edk2*, build/edk2-ws*,
# build/edk2-platform*), so the two releases run side by side: each is mostly
# one core (downloads, BaseTools' Python, GenFds) between its parallel parts.
# Called as a condition, a step runs without errexit: each returns its
# status itself.
both_releases() {
  local step=$1 pid status=0
  "$step" 2025.02 & pid=$!
  "$step" 2022.11 || status=$?
  wait "$pid" || status=$?
  return "$status"
}

fetch_release() {
  local cache=build/edk2
  [ "$1" = 2022.11 ] || cache=build/edk2-$1
  scripts/edk2-fetch.sh --release "$1" "$cache" >/dev/null
}

# The module itself is built by the CMake build (Tests/Edk2 runs
# scripts/edk2-build.sh for every toolchain of both releases), beside the host
# sources.
stage_edk2() {
  both_releases fetch_release
}

stage_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TOOL_ONLY=OFF \
    -DORV_EDK2_WORKSPACE="$PWD/build/edk2-ws" -DORV_EDK2_WORKSPACE_2025="$PWD/build/edk2-ws-2025.02" >/dev/null
  cmake --build build
}

platform_release() {
  local release toolchain target variants start
  while read -r release toolchain target _ variants; do
    [ "$release" = "$1" ] || continue
    start=$(date +%s)
    scripts/edk2-platform.sh --build build --release "$release" --toolchain "$toolchain" --target "$target" \
      --variants "$variants" </dev/null >/dev/null || return 1
    echo "OrvOvmf $release $toolchain $target ($variants): $(( $(date +%s) - start )) s"
  done < <(grep -E '^[0-9]' OvmfPlatform/builds.txt)
}

stage_platform() {
  both_releases platform_release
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

# The CPU seconds this script and the children it has waited for have used
# (user and system): beside the wall time, a figure that other work on the
# same cores does not inflate.
cpu_seconds() {
  awk -v tick="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15 + $16 + $17) / tick }' "/proc/$$/stat"
}

times=()
total=$(date +%s)
for stage in "${selected[@]}"; do
  echo "== $stage =="
  start=$(date +%s)
  cpu=$(cpu_seconds)
  "stage_$stage"
  seconds=$(( $(date +%s) - start ))
  echo "== $stage: $seconds s, $(( $(cpu_seconds) - cpu )) s of CPU =="
  times+=("$stage $seconds s")
done
if [ ${#selected[@]} -gt 1 ]; then
  echo "== stage times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'); in all $(( $(date +%s) - total )) s =="
fi
