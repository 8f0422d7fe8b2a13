#!/usr/bin/env bash
# Builds the OrvOvmf platform: EDK II's OVMF (OvmfPkgX64, GCC5, RELEASE) of
# EDK II 2022.11 or 2025.02, from the source edk2-fetch.sh caches, with the board-information driver built from
# its INF, the OrvInfo shell application, and the sample board data and DSDT
# in DXEFV (OvmfPlatform/derive_platform.py writes the platform's DSC and FDF).
# Three flash images, each a folder with OVMF_CODE.fd and OVMF_VARS.fd:
#
#   all      board data and DSDT
#   no-dsdt  the ACPI table storage file left out
#   nx       as all, with PcdDxeNxMemoryProtectionPolicy covering
#            boot-services data (0x10)
#
#   scripts/edk2-platform.sh [--release 2022.11|2025.02] [--build DIR] [--driver-binary FILE]
#
# DIR (default build) is a CMake build folder of this repository: the sample
# board data and DSDT come from its Sample/. The platform goes to
# DIR/edk2-platform (DIR/edk2-platform-2025.02 for 2025.02): fd/<variant>/, fd/OrvInfo.efi (OrvInfo as EDK II builds
# it), build-<variant>.log. --driver-binary packs a prebuilt driver image
# instead of building the module; nothing of the package is built then.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build
driver_binary=
release=2022.11
while [ $# -gt 0 ]; do
  case "$1" in
    --release) release=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --driver-binary) driver_binary=$(realpath "$2"); shift 2 ;;
    *) echo "edk2-platform: unknown argument $1" >&2; exit 2 ;;
  esac
done
for f in "$build/Sample/BoardData.bin" "$build/Sample/Dsdt.aml"; do
  [ -f "$f" ] || { echo "edk2-platform: $f missing (build the CMake project in $build first)" >&2; exit 2; }
done
build=$(realpath "$build")
jobs=${EDK2_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

case "$release" in
  2022.11) cache=$build/edk2 work=$build/edk2-platform ;;
  2025.02) cache=$build/edk2-2025.02 work=$build/edk2-platform-2025.02 ;;
  *) echo "edk2-platform: unknown release '$release' (2022.11 or 2025.02)" >&2; exit 2 ;;
esac
src=$(scripts/edk2-fetch.sh --release "$release" "$cache" | tail -n1)
mkdir -p "$work/packages"
# The repository is the package OrvBoardInfoPkg.
ln -sfn "$repo" "$work/packages/OrvBoardInfoPkg"
python3 OvmfPlatform/derive_platform.py --edk2 "$src" --out "$work/packages" \
  --board-data "$build/Sample/BoardData.bin" --dsdt "$build/Sample/Dsdt.aml" \
  ${driver_binary:+--driver-binary "$driver_binary"} >/dev/null

export WORKSPACE=$work PACKAGES_PATH=$src:$work/packages EDK_TOOLS_PATH=$src/BaseTools CONF_PATH=$work/Conf
mkdir -p "$CONF_PATH"
set --  # edksetup.sh reads the caller's arguments as its own
set +u  # and uses unset variables
# shellcheck disable=SC1091
cd "$src" && . ./edksetup.sh >/dev/null
set -u
cd "$work"

build_variant() {
  local name=$1; shift
  local start; start=$(date +%s)
  echo "edk2-platform: building $name ($release)"
  if ! build -a X64 -t GCC5 -b RELEASE -p OrvOvmfPkg/OrvOvmfPkgX64.dsc -n "$jobs" "$@" >"$work/build-$name.log" 2>&1; then
    tail -n 40 "$work/build-$name.log" >&2
    echo "edk2-platform: $name failed ($work/build-$name.log)" >&2
    exit 1
  fi
  local out=$work/Build/OrvOvmfX64/RELEASE_GCC5
  rm -rf "$work/fd/$name.tmp"
  mkdir -p "$work/fd/$name.tmp"
  cp "$out/FV/OVMF_CODE.fd" "$out/FV/OVMF_VARS.fd" "$work/fd/$name.tmp/"
  rm -rf "$work/fd/$name"
  mv "$work/fd/$name.tmp" "$work/fd/$name"
  echo "edk2-platform: $name built in $(( $(date +%s) - start )) s"
}

build_variant all
build_variant no-dsdt -D ORV_DSDT=FALSE
build_variant nx --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdDxeNxMemoryProtectionPolicy=0x10
rm -f "$work/fd/OrvInfo.efi"
if [ -z "$driver_binary" ]; then
  cp "$work/Build/OrvOvmfX64/RELEASE_GCC5/X64/OrvInfo.efi" "$work/fd/OrvInfo.efi"
fi
echo "$work/fd"
