#!/usr/bin/env bash
# Builds the driver as an EDK II module from this repository's DSC, in a
# workspace of its own under the build folder, with EDK II 2022.11 from
# scripts/edk2-fetch.sh.
#
#   scripts/edk2-build.sh [-w WORKSPACE] [TOOLCHAIN[:TARGET]]...
#
# TOOLCHAIN is GCC5 or CLANGPDB, TARGET RELEASE or DEBUG (both when left out);
# the default is GCC5 and CLANGPDB, RELEASE and DEBUG. The workspace
# (default build/edk2-ws) holds Conf/, the package link OrvBoardInfoPkg -> this
# repository and Build/. Each image is copied to
# WORKSPACE/images/OrvBoardInfo2-TOOLCHAIN-TARGET.efi, and its size printed.
set -euo pipefail
ws=
if [ "${1:-}" = "-w" ]; then
  [ $# -ge 2 ] || { echo "edk2-build: -w needs a workspace folder" >&2; exit 2; }
  mkdir -p "$2"
  ws=$(cd "$2" && pwd)  # relative to the caller's folder
  shift 2
fi
builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(GCC5 CLANGPDB)
for spec in "${builds[@]}"; do
  case "${spec%%:*}" in GCC5|CLANGPDB) ;; *) echo "edk2-build: unknown toolchain '${spec%%:*}' (GCC5 or CLANGPDB)" >&2; exit 2 ;; esac
  if [ "$spec" != "${spec%%:*}" ]; then
    case "${spec#*:}" in RELEASE|DEBUG) ;; *) echo "edk2-build: unknown target '${spec#*:}' (RELEASE or DEBUG)" >&2; exit 2 ;; esac
  fi
done
cd "$(dirname "$0")/.."
repo=$PWD
[ -n "$ws" ] || { mkdir -p build/edk2-ws && ws=$PWD/build/edk2-ws; }

src=$(scripts/edk2-fetch.sh | tail -n1)
mkdir -p "$ws/Conf" "$ws/images"
# Every package inside the workspace, so every source path starts with it.
ln -sfn "$repo" "$ws/OrvBoardInfoPkg"
for pkg in MdePkg MdeModulePkg; do ln -sfn "$src/$pkg" "$ws/$pkg"; done

jobs=${EDK2_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
export WORKSPACE=$ws PACKAGES_PATH=$ws EDK_TOOLS_PATH=$src/BaseTools CONF_PATH=$ws/Conf
export PYTHON_COMMAND=${PYTHON_COMMAND:-python3} CLANG_BIN=${CLANG_BIN:-/usr/bin/}
# edksetup.sh copies the Conf templates on first use and puts BaseTools on PATH.
set +u
# shellcheck disable=SC1091
. "$src/edksetup.sh" BaseTools >/dev/null
set -u

for spec in "${builds[@]}"; do
  tool=${spec%%:*}
  targets=(RELEASE DEBUG)
  [ "$spec" != "$tool" ] && targets=("${spec#*:}")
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
