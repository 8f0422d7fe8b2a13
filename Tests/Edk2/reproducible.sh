#!/usr/bin/env bash
# Builds the module again in a second workspace, in another folder and with
# EDK II's packages outside it (found through PACKAGES_PATH, the usual layout
# of a platform tree), and requires byte-identical images to those of the
# first. Every image of both workspaces must be free of the folders of the
# build: either workspace, the EDK II source and the repository.
#
#   reproducible.sh RELEASE FIRST_WORKSPACE SECOND_WORKSPACE
#
# CLANGPDB DEBUG is left out of the comparison (not of the path check):
# lld-link derives the PDB signature in its debug entry from the PDB, which
# records the object paths of the workspace.
set -euo pipefail
release=$1
first=$(cd "$2" && pwd)
mkdir -p "$3"
second=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$release" in
  2022.11) builds=(GCC5:RELEASE GCC5:DEBUG CLANGPDB:RELEASE) cache=$root/build/edk2 ;;
  2025.02) builds=(GCC5:RELEASE GCC5:DEBUG GCC:RELEASE GCC:DEBUG CLANGPDB:RELEASE CLANGDWARF:RELEASE CLANGDWARF:DEBUG)
           cache=$root/build/edk2-2025.02 ;;
  *) echo "reproducible: unknown release '$release'" >&2; exit 2 ;;
esac
"$root/scripts/edk2-build.sh" -r "$release" -p -w "$second" "${builds[@]}" CLANGPDB:DEBUG >/dev/null
status=0
for toolchain_target in "${builds[@]}"; do
  name=OrvBoardInfo2-${toolchain_target%%:*}-${toolchain_target#*:}.efi
  if [ ! -f "$first/images/$name" ]; then
    echo "FAIL $name: not in $first/images (scripts/edk2-build.sh -r $release -w $first)"
    status=1
  elif cmp -s "$first/images/$name" "$second/images/$name"; then
    echo "ok   $name: identical from $first and $second ($(stat -c %s "$first/images/$name") bytes)"
  else
    echo "FAIL $name: differs between $first and $second"
    cmp -l "$first/images/$name" "$second/images/$name" | head -n 5
    status=1
  fi
done

paths=("$first" "$second" "$root" "$cache" "$(realpath "$cache/src")")
for image in "$first"/images/*.efi "$second"/images/*.efi; do
  found=
  for path in "${paths[@]}"; do
    grep -qaF -- "$path" "$image" && found="$found $path"
  done
  if [ -n "$found" ]; then
    echo "FAIL $image carries build paths:$found"
    status=1
  else
    echo "ok   $image: no build path"
  fi
done
exit $status
