#!/usr/bin/env bash
# Builds the module again in a second workspace, in another folder, and
# requires byte-identical images to those of the first.
#
#   reproducible.sh FIRST_WORKSPACE SECOND_WORKSPACE
#
# CLANGPDB DEBUG is left out: lld-link derives the PDB signature in its debug
# entry from the PDB, which records the object paths of the workspace.
set -euo pipefail
first=$1
second=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=(GCC5:RELEASE GCC5:DEBUG CLANGPDB:RELEASE)
"$root/scripts/edk2-build.sh" -w "$second" "${builds[@]}" >/dev/null
status=0
for spec in "${builds[@]}"; do
  name=OrvBoardInfo2-${spec%%:*}-${spec#*:}.efi
  if [ ! -f "$first/images/$name" ]; then
    echo "FAIL $name: not in $first/images (scripts/edk2-build.sh -w $first)"
    status=1
  elif cmp -s "$first/images/$name" "$second/images/$name"; then
    echo "ok   $name: identical from $first and $second ($(stat -c %s "$first/images/$name") bytes)"
  else
    echo "FAIL $name: differs between $first and $second"
    cmp -l "$first/images/$name" "$second/images/$name" | head -n 5
    status=1
  fi
done
exit $status
