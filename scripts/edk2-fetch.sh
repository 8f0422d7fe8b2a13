#!/usr/bin/env bash
# Obtains EDK II 2022.11 as Debian's source package (the release Debian's ovmf is
# built from), unpacks it with Debian's patches applied and builds BaseTools once.
# Both are cached under the build folder; a second run only checks the stamps.
#
#   scripts/edk2-fetch.sh [CACHE]      CACHE defaults to build/edk2
#
# Prints the EDK II source folder on its last line. apt runs with a private
# configuration whose deb-src entries are derived from the system's own sources at
# run time, so the system's apt state is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${1:-build/edk2}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
want=2022.11
jobs=${EDK2_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

src=$cache/src
if [ ! -f "$cache/source.stamp" ]; then
  command -v dpkg-source >/dev/null || { echo "edk2-fetch: dpkg-source missing (package dpkg-dev)" >&2; exit 2; }
  root=$cache/apt
  rm -rf "$root" "$cache/unpack"
  mkdir -p "$root/sources.list.d" "$root/lists/partial" "$root/cache/archives/partial" "$cache/unpack"
  : > "$root/sources.list"
  [ -f /etc/apt/sources.list ] && sed -nE 's/^deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list > "$root/sources.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$root/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -nE 's/^deb([[:space:]])/deb-src\1/p' "$f" > "$root/sources.list.d/$(basename "$f")"
  done
  opts=(-o Dir::Etc::sourcelist="$root/sources.list" -o Dir::Etc::sourceparts="$root/sources.list.d"
        -o Dir::State::Lists="$root/lists" -o Dir::Cache="$root/cache" -o APT::Sandbox::User=root)
  echo "edk2-fetch: apt-get source edk2 (private apt configuration in $root)" >&2
  apt-get "${opts[@]}" update -qq >&2
  # The version Debian's installed ovmf was built from, where the archive still has it.
  ver=$(dpkg-query -W -f='${Version}' ovmf 2>/dev/null || true)
  pkg=edk2
  if [ -n "$ver" ] && apt-cache "${opts[@]}" showsrc edk2 2>/dev/null | grep -qx "Version: $ver"; then
    pkg="edk2=$ver"
  fi
  (cd "$cache/unpack" && apt-get "${opts[@]}" source -qq "$pkg") >&2
  dir=$(find "$cache/unpack" -mindepth 1 -maxdepth 1 -type d -name 'edk2-*' | head -n1)
  [ -n "$dir" ] || { echo "edk2-fetch: apt-get source edk2 unpacked nothing" >&2; exit 1; }
  case "$(basename "$dir")" in
    edk2-$want*) ;;
    *) echo "edk2-fetch: got $(basename "$dir"), expected EDK II $want" >&2; exit 1 ;;
  esac
  rm -rf "$src"
  mv "$dir" "$src"
  rm -rf "$cache/unpack" "$cache/basetools.stamp"
  echo "$(basename "$dir")" > "$cache/source.stamp"
fi

if [ ! -f "$cache/basetools.stamp" ]; then
  echo "edk2-fetch: building BaseTools" >&2
  start=$(date +%s)
  # Debian's compiler warns where the 2022.11 C tools do not expect it.
  make -C "$src/BaseTools" -j "$jobs" -s EXTRA_OPTFLAGS="-Wno-error" >"$cache/basetools.log" 2>&1 ||
    { tail -n 40 "$cache/basetools.log" >&2; echo "edk2-fetch: BaseTools build failed ($cache/basetools.log)" >&2; exit 1; }
  echo "edk2-fetch: BaseTools built in $(( $(date +%s) - start )) s" >&2
  touch "$cache/basetools.stamp"
fi
echo "$src"
