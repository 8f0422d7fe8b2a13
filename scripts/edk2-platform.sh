#!/usr/bin/env bash
# Builds the OrvOvmf platform: EDK II's OVMF (OvmfPkgX64) of EDK II 2022.11 or
# 2025.02, with the board-information driver built from its INF, the OrvInfo
# shell application, and the sample board data and DSDT in DXEFV
# (OvmfPlatform/derive_platform.py writes the platform's DSC and FDF). Flash
# images, each a folder with OVMF_CODE.fd and OVMF_VARS.fd:
#
#   all      board data and DSDT
#   no-dsdt  the ACPI table storage file left out
#   nx       as all, with PcdDxeNxMemoryProtectionPolicy covering
#            boot-services data (0x10)
#   no-sio   as all, with board data that has no SIO table (the sample's
#            description, OvmfPlatform/SampleBoard.txt, less its SIO entries,
#            through scripts/board-data.py)
#
#   scripts/edk2-platform.sh [--release 2022.11|2025.02] [--edk2 DIR]
#                            [--toolchain GCC5|GCC|CLANGDWARF|CLANGPDB] [--target RELEASE|DEBUG]
#                            [--variants "all no-dsdt nx no-sio"] [--build DIR] [--driver-binary FILE]
#
# EDK II comes from edk2-fetch.sh (Debian's source package, cached in the
# build folder) or, with --edk2, from an EDK II tree of that release the
# caller has, on PACKAGES_PATH (its BaseTools are built there when they are
# not yet; the build's output goes to the workspace under DIR).
# The default build is GCC5 RELEASE with all four images.
#
# DIR (default build) is a CMake build folder of this repository: the sample
# board data and DSDT come from its Sample/. The platform goes to
# DIR/edk2-platform (DIR/edk2-platform-2025.02 for 2025.02); the images of a
# build go to its folder there, fd/ for GCC5 RELEASE, fd-TOOLCHAIN-TARGET/ for
# the others: <variant>/, OrvInfo.efi and OrvBoardInfo2.efi (OrvInfo and the
# driver as EDK II built them; with --driver-binary, that image and no
# OrvInfo), and the logs beside them as build-TOOLCHAIN-TARGET-<variant>.log.
# --driver-binary packs a prebuilt driver image instead of building the
# module; nothing of the package is built then. One build at a time per
# release: its builds share the workspace's Conf/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build
driver_binary=
release=2022.11
edk2=
toolchain=GCC5
target=RELEASE
variants="all no-dsdt nx no-sio"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "edk2-platform: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --release) release=$2; shift 2 ;;
    --edk2) edk2=$(realpath "$2"); shift 2 ;;
    --toolchain) toolchain=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --variants) variants=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --driver-binary) driver_binary=$(realpath "$2"); shift 2 ;;
    *) echo "edk2-platform: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$toolchain" in GCC5|GCC|CLANGDWARF|CLANGPDB) ;; *)
  echo "edk2-platform: unknown toolchain '$toolchain' (GCC5, GCC, CLANGDWARF or CLANGPDB)" >&2; exit 2 ;; esac
case "$target" in RELEASE|DEBUG) ;; *) echo "edk2-platform: unknown target '$target' (RELEASE or DEBUG)" >&2; exit 2 ;; esac
# Each variant: its name, what it needs built, its build arguments. "modules"
# is a whole build; "flash" differs from the defaults only in the FDF's
# macros, so once a whole build of this run has built the modules, EDK II's
# `fds` target makes its flash alone (the bytes a whole build gives). The
# "modules" variants come first: a whole build after `fds` finds the
# modules' generated files rewritten and compiles much of OVMF again.
variant_table=(
  "all modules"
  "nx modules --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdDxeNxMemoryProtectionPolicy=0x10"
  "no-dsdt flash -D ORV_DSDT=FALSE"
  "no-sio flash -D ORV_BOARD_DIR=OrvOvmfPkg/DataNoSio"
)
variant_names=()
for entry in "${variant_table[@]}"; do variant_names+=("${entry%% *}"); done
for variant in $variants; do
  case " ${variant_names[*]} " in *" $variant "*) ;; *)
    echo "edk2-platform: unknown variant '$variant' (${variant_names[*]})" >&2; exit 2 ;; esac
done
for f in "$build/Sample/BoardData.bin" "$build/Sample/Dsdt.aml"; do
  [ -f "$f" ] || { echo "edk2-platform: $f missing (build the CMake project in $build first)" >&2; exit 2; }
done
build=$(realpath "$build")
jobs=${EDK2_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

# OVMF's network stack is left out where the release lets it: the boots have
# no network card (qemu_accel.py: -nic none), and in 2022.11 the stack is a
# quarter of the build (iSCSI brings in OpenSSL). The FDF of 2025.02 packs
# VirtioNetDxe whatever NETWORK_ENABLE says, so there it stays (and OpenSSL
# with it, for Hash2DxeCrypto and the TDX libraries).
case "$release" in
  2022.11) cache=$build/edk2 work=$build/edk2-platform ovmf_defines=(-D NETWORK_ENABLE=FALSE) ;;
  2025.02) cache=$build/edk2-2025.02 work=$build/edk2-platform-2025.02 ovmf_defines=() ;;
  *) echo "edk2-platform: unknown release '$release' (2022.11 or 2025.02)" >&2; exit 2 ;;
esac
if [ -n "$edk2" ]; then
  src=$(scripts/edk2-fetch.sh --tree "$edk2" | tail -n1)
  [ -f "$src/OvmfPkg/OvmfPkgX64.dsc" ] || { echo "edk2-platform: $src has no OvmfPkg/OvmfPkgX64.dsc" >&2; exit 2; }
else
  src=$(scripts/edk2-fetch.sh --release "$release" "$cache" | tail -n1)
fi
fd=$work/fd
[ "$toolchain-$target" = GCC5-RELEASE ] || fd=$work/fd-$toolchain-$target
mkdir -p "$work/packages"
# The repository is the package OrvBoardInfoPkg.
ln -sfn "$repo" "$work/packages/OrvBoardInfoPkg"
python3 OvmfPlatform/derive_platform.py --edk2 "$src" --out "$work/packages" \
  --board-data "$build/Sample/BoardData.bin" --dsdt "$build/Sample/Dsdt.aml" \
  ${driver_binary:+--driver-binary "$driver_binary"} >/dev/null
no_sio=$work/packages/OrvOvmfPkg/DataNoSio
mkdir -p "$no_sio"
grep -v '^sio' OvmfPlatform/SampleBoard.txt | python3 scripts/board-data.py - "$no_sio/BoardData.bin"
cp "$build/Sample/Dsdt.aml" "$no_sio/Dsdt.aml"

export WORKSPACE=$work PACKAGES_PATH=$src:$work/packages EDK_TOOLS_PATH=$src/BaseTools CONF_PATH=$work/Conf
export CLANG_BIN=${CLANG_BIN:-/usr/bin/}
mkdir -p "$CONF_PATH"
set --  # edksetup.sh reads the caller's arguments as its own
set +u  # and uses unset variables
# shellcheck disable=SC1091
cd "$src" && . ./edksetup.sh >/dev/null
set -u
cd "$work"

out=$work/Build/OrvOvmfX64/${target}_$toolchain
modules_built=
build_variant() {
  local name=$1 needs=$2; shift 2
  local start log=$work/build-$toolchain-$target-$name.log goal=()
  start=$(date +%s)
  [ "$needs" = flash ] && [ -n "$modules_built" ] && goal=(fds)
  echo "edk2-platform: building $name ($release, $toolchain $target${goal[*]:+, flash only})"
  if ! build -a X64 -t "$toolchain" -b "$target" -p OrvOvmfPkg/OrvOvmfPkgX64.dsc -n "$jobs" \
      ${ovmf_defines[@]+"${ovmf_defines[@]}"} "$@" ${goal[@]+"${goal[@]}"} >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "edk2-platform: $name failed ($log)" >&2
    exit 1
  fi
  modules_built=1
  rm -rf "$fd/$name.tmp"
  mkdir -p "$fd/$name.tmp"
  cp "$out/FV/OVMF_CODE.fd" "$out/FV/OVMF_VARS.fd" "$fd/$name.tmp/"
  rm -rf "$fd/$name"
  mv "$fd/$name.tmp" "$fd/$name"
  echo "edk2-platform: $name built in $(( $(date +%s) - start )) s"
}

for entry in "${variant_table[@]}"; do
  read -r -a fields <<<"$entry"
  case " $variants " in *" ${fields[0]} "*) build_variant "${fields[@]}" ;; esac
done
# The images EDK II built, for the shell and for `boardinfo check --image`;
# the driver's is the same in every variant (only the FDF and a dynamic PCD
# differ between them).
rm -f "$fd/OrvInfo.efi" "$fd/OrvBoardInfo2.efi"
if [ -z "$driver_binary" ]; then
  cp "$out/X64/OrvInfo.efi" "$out/X64/OrvBoardInfo2.efi" "$fd/"
else
  cp "$driver_binary" "$fd/OrvBoardInfo2.efi"
fi
echo "$fd"
