#!/usr/bin/env bash
# GenFw as EDK II's build rules call it, but run from its input's folder with
# the input named by its file name alone. GenFw writes the input's name into
# the image's debug entry, so the image would otherwise carry the workspace's
# absolute path (and differ between two workspaces). OrvBoardInfoPkg.dsc sets
# this as GENFW_PATH for the toolchains that link ELF (GCC5, GCC, CLANGDWARF).
set -euo pipefail
args=()
dir=
prev=
for arg in "$@"; do
  out=$arg
  if [ "$prev" = "-o" ]; then
    out=$(realpath -m -- "$arg")
  elif [ -z "$dir" ] && [ "${arg#-}" = "$arg" ] && [ -f "$arg" ]; then
    dir=$(dirname -- "$arg")
    out=$(basename -- "$arg")
  fi
  args+=("$out")
  prev=$arg
done
[ -n "$dir" ] && cd "$dir"
exec "${EDK_TOOLS_PATH:?EDK_TOOLS_PATH not set}/Source/C/bin/GenFw" "${args[@]}"
