#!/usr/bin/env bash
# Builds the driver as an EDK II module from this repository's DSC, in a
# workspace of its own under the build folder, with an EDK II release from
# scripts/edk2-fetch.sh.
#
#   scripts/edk2-build.sh [-r RELEASE] [-e EDK2] [-w WORKSPACE] [-p] [TOOLCHAIN[:TARGET]]...
#
# RELEASE is 2022.11 (default) or 2025.02. TOOLCHAIN is GCC5 or CLANGPDB on
# 2022.11, GCC5, GCC, CLANGPDB or CLANGDWARF on 2025.02 (all of the release's
# by default), TARGET RELEASE or DEBUG (both when left out). The workspace
# (default build/edk2-ws, build/edk2-ws-2025.02 for 2025.02) holds Conf/ and
# Build/; the package OrvBoardInfoPkg is a link to this repository, and EDK
# II's packages are links beside it, or, with -p, stay in EDK II's source
# folder, outside the workspace, found through PACKAGES_PATH (the usual layout
# of a platform tree). -e takes an EDK II tree of RELEASE the caller has
# instead of the fetched one (edk2-fetch.sh --tree). Each image is copied to
# WORKSPACE/images/OrvBoardInfo2-TOOLCHAIN-TARGET.efi, and its size printed.
set -euo pipefail
release=2022.11
ws=
outside=
edk2=
while [ $# -gt 0 ]; do
  case "$1" in
    -r) [ $# -ge 2 ] || { echo "edk2-build: -r needs 2022.11 or 2025.02" >&2; exit 2; }
        release=$2; shift 2 ;;
    -w) [ $# -ge 2 ] || { echo "edk2-build: -w needs a workspace folder" >&2; exit 2; }
        mkdir -p "$2"
        ws=$(cd "$2" && pwd)  # relative to the caller's folder
        shift 2 ;;
    -p) outside=1; shift ;;
    -e) [ $# -ge 2 ] || { echo "edk2-build: -e needs an EDK II tree" >&2; exit 2; }
        edk2=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
case "$release" in
  2022.11) toolchains=(GCC5 CLANGPDB) default_ws=build/edk2-ws cache=build/edk2 ;;
  2025.02) toolchains=(GCC5 GCC CLANGPDB CLANGDWARF) default_ws=build/edk2-ws-2025.02 cache=build/edk2-2025.02 ;;
  *) echo "edk2-build: unknown release '$release' (2022.11 or 2025.02)" >&2; exit 2 ;;
esac
builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=("${toolchains[@]}")
for toolchain_target in "${builds[@]}"; do
  case " ${toolchains[*]} " in
    *" ${toolchain_target%%:*} "*) ;;
    *) echo "edk2-build: unknown toolchain '${toolchain_target%%:*}' for EDK II $release (${toolchains[*]})" >&2; exit 2 ;;
  esac
  if [ "$toolchain_target" != "${toolchain_target%%:*}" ]; then
    case "${toolchain_target#*:}" in RELEASE|DEBUG) ;; *) echo "edk2-build: unknown target '${toolchain_target#*:}' (RELEASE or DEBUG)" >&2; exit 2 ;; esac
  fi
done
cd "$(dirname "$0")/.."
repo=$PWD
[ -n "$ws" ] || { mkdir -p "$default_ws" && ws=$PWD/$default_ws; }

if [ -n "$edk2" ]; then
  src=$(scripts/edk2-fetch.sh --tree "$edk2" | tail -n1)
else
  src=$(scripts/edk2-fetch.sh --release "$release" "$cache" | tail -n1)
fi
mkdir -p "$ws/Conf" "$ws/images"
ln -sfn "$repo" "$ws/OrvBoardInfoPkg"
packages=$ws
if [ -n "$outside" ]; then
  rm -f "$ws/MdePkg" "$ws/MdeModulePkg"
  packages=$ws:$src
else
  for pkg in MdePkg MdeModulePkg; do ln -sfn "$src/$pkg" "$ws/$pkg"; done
fi

jobs=${EDK2_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
export WORKSPACE=$ws PACKAGES_PATH=$packages EDK_TOOLS_PATH=$src/BaseTools CONF_PATH=$ws/Conf
export PYTHON_COMMAND=${PYTHON_COMMAND:-python3} CLANG_BIN=${CLANG_BIN:-/usr/bin/}
# edksetup.sh copies the Conf templates on first use and puts BaseTools on PATH.
set +u
# shellcheck disable=SC1091
. "$src/edksetup.sh" BaseTools >/dev/null
set -u

for toolchain_target in "${builds[@]}"; do
  tool=${toolchain_target%%:*}
  targets=(RELEASE DEBUG)
  [ "$toolchain_target" != "$tool" ] && targets=("${toolchain_target#*:}")
  for target in "${targets[@]}"; do
    log=$ws/build-$tool-$target.log
    start=$(date +%s)
    if ! (cd "$ws" && build -p OrvBoardInfoPkg/OrvBoardInfoPkg.dsc -a X64 -t "$tool" -b "$target" -n "$jobs" -q) >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "edk2-build: $tool $target failed ($log)" >&2
      exit 1
    fi
    image=$ws/Build/OrvBoardInfoPkg/${target}_$tool/X64/OrvBoardInfo2.efi
    # Freestanding C++: nothing of RTTI or exception handling may be linked in.
    map=$ws/Build/OrvBoardInfoPkg/${target}_$tool/X64/OrvBoardInfoPkg/BoardInfo/OrvBoardInfo2/DEBUG/OrvBoardInfo2.map
    if grep -E '_ZTI|_ZTS|_ZTV|__gxx_personality|__cxa_|_Unwind_' "$map" >&2; then
      echo "edk2-build: $tool $target: type information or exception support linked in ($map)" >&2
      exit 1
    fi
    out=$ws/images/OrvBoardInfo2-$tool-$target.efi
    cp "$image" "$out.tmp" && mv "$out.tmp" "$out"
    echo "edk2-build: $tool $target: $out, $(stat -c %s "$out") bytes, $(( $(date +%s) - start )) s"
  done
done
