#!/usr/bin/env bash
# Obtains an EDK II release as Debian's source package, unpacks it with
# Debian's patches applied and builds BaseTools once. Both are cached under
# the build folder; a second run only checks the stamps.
#
#   scripts/edk2-fetch.sh [--release 2022.11|2025.02] [CACHE]
#   scripts/edk2-fetch.sh --tree DIR
#
#   2022.11  bookworm's edk2, the release bookworm's ovmf is built from
#            (CACHE defaults to build/edk2)
#   2025.02  trixie's edk2 (CACHE defaults to build/edk2-2025.02)
#
# --tree takes an EDK II tree the caller has instead (a checkout or release of
# 2022.11 or 2025.02 with its submodules): nothing is fetched, its BaseTools
# are built in place when GenFw is not there yet.
#
# Prints the EDK II source folder on its last line. apt runs with a private
# configuration (scripts/debian-apt.sh), so the system's apt state is left as
# it was. Where apt-get source cannot fetch every file of the source package
# (an archive that no longer serves the .dsc, say), the files the Sources
# index lists are fetched one by one, each checked against the index's
# SHA-256, unpacked by hand and Debian's patch series applied.
set -euo pipefail
if [ "${1:-}" = "--tree" ]; then
  [ $# -eq 2 ] || { echo "edk2-fetch: --tree needs an EDK II folder, and nothing else" >&2; exit 2; }
  tree=$(realpath "$2")
  [ -f "$tree/edksetup.sh" ] && [ -f "$tree/BaseTools/GNUmakefile" ] ||
    { echo "edk2-fetch: $tree is not an EDK II tree (no edksetup.sh or BaseTools/GNUmakefile)" >&2; exit 2; }
  if [ ! -x "$tree/BaseTools/Source/C/bin/GenFw" ]; then
    jobs=${EDK2_JOBS:-$(nproc)}
    [ "$jobs" -gt 8 ] && jobs=8
    echo "edk2-fetch: building BaseTools in $tree" >&2
    # Debian's compiler warns where the C tools do not expect it.
    make -C "$tree/BaseTools" -j "$jobs" -s EXTRA_OPTFLAGS="-Wno-error" >"$tree/BaseTools/orv-build.log" 2>&1 ||
      { tail -n 40 "$tree/BaseTools/orv-build.log" >&2
        echo "edk2-fetch: BaseTools build failed ($tree/BaseTools/orv-build.log)" >&2; exit 1; }
  fi
  echo "$tree"
  exit 0
fi
cd "$(dirname "$0")/.."
release=2022.11
if [ "${1:-}" = "--release" ]; then
  [ $# -ge 2 ] || { echo "edk2-fetch: --release needs 2022.11 or 2025.02" >&2; exit 2; }
  release=$2
  shift 2
fi
case "$release" in
  2022.11) suite=bookworm; default_cache=build/edk2 ;;
  2025.02) suite=trixie; default_cache=build/edk2-2025.02 ;;
  *) echo "edk2-fetch: unknown release '$release' (2022.11 or 2025.02)" >&2; exit 2 ;;
esac
cache=${1:-$default_cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
jobs=${EDK2_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

# Unpacks a 3.0 (quilt) source package without its .dsc: the orig tarball,
# any orig component tarballs in their folders, the debian tarball, then the
# patches of debian/patches/series in order.
unpack_by_hand() {
  local files=$1 dir=$2 f comp line opts
  mkdir -p "$dir"
  for f in "$files"/*.orig.tar.*; do
    [ -f "$f" ] || continue
    case "$f" in *.asc) continue ;; esac
    tar -xf "$f" -C "$dir" --strip-components=1
  done
  for f in "$files"/*.orig-*.tar.*; do
    [ -f "$f" ] || continue
    case "$f" in *.asc) continue ;; esac
    comp=${f##*.orig-}
    comp=${comp%%.tar.*}
    mkdir -p "$dir/$comp"
    tar -xf "$f" -C "$dir/$comp" --strip-components=1
  done
  f=$(find "$files" -maxdepth 1 -name '*.debian.tar.*' ! -name '*.asc' | head -n1)
  [ -n "$f" ] || { echo "edk2-fetch: no debian tarball among the source package's files" >&2; return 1; }
  rm -rf "$dir/debian"
  tar -xf "$f" -C "$dir"
  [ -f "$dir/debian/patches/series" ] || return 0
  while read -r line; do
    line=${line%%#*}
    read -r -a opts <<<"$line"
    [ ${#opts[@]} -gt 0 ] || continue
    f=${opts[0]}
    opts=("${opts[@]:1}")
    [ ${#opts[@]} -gt 0 ] || opts=(-p1)
    # As dpkg-source applies them: no fuzz, no patch applied twice.
    patch -d "$dir" -s -N -F0 -E --no-backup-if-mismatch "${opts[@]}" <"$dir/debian/patches/$f" ||
      { echo "edk2-fetch: Debian patch $f does not apply" >&2; return 1; }
  done <"$dir/debian/patches/series"
  echo "edk2-fetch: applied $(grep -cvE '^[[:space:]]*(#|$)' "$dir/debian/patches/series") Debian patches by hand" >&2
}

# Fetches the files of source package version VER into FOLDER where apt-get
# source left them out, and checks every file against the Sources index.
fetch_by_hand() {
  local ver=$1 folder=$2 sums uris name uri hash missing=0
  sums=$(apt-cache "${APT_OPTS[@]}" showsrc edk2 | awk -v ver="$ver" '
    /^Package:/ { pkg = 1; hit = 0; sha = 0 }
    /^Version:/ { hit = ($2 == ver) }
    /^[^ ]/ && !/^Checksums-Sha256:/ { sha = 0 }
    /^Checksums-Sha256:/ { sha = hit; next }
    sha && /^ / { print $1, $3 }')
  [ -n "$sums" ] || { echo "edk2-fetch: no SHA-256 for edk2 $ver in the Sources index" >&2; return 1; }
  uris=$(cd "$folder" && apt-get "${APT_OPTS[@]}" source --print-uris -qq "edk2=$ver" | sed -nE "s/^'([^']+)' ([^ ]+) .*/\2 \1/p")
  while read -r hash name; do
    if [ ! -f "$folder/$name" ]; then
      uri=$(awk -v n="$name" '$1 == n { print $2 }' <<<"$uris")
      if [ -n "$uri" ]; then
        /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$uri" "$folder/$name" "SHA256:$hash" >/dev/null 2>&1 ||
          rm -f "$folder/$name"
      fi
    fi
    if [ ! -f "$folder/$name" ]; then
      case "$name" in
        *.dsc) echo "edk2-fetch: $name is not to be had; unpacking without it" >&2 ;;
        *) echo "edk2-fetch: $name could not be fetched" >&2; missing=1 ;;
      esac
      continue
    fi
    if [ "$(sha256sum "$folder/$name" | cut -d' ' -f1)" != "$hash" ]; then
      echo "edk2-fetch: $name does not match the Sources index's SHA-256" >&2
      return 1
    fi
    echo "edk2-fetch: $name matches the Sources index's SHA-256" >&2
  done <<<"$sums"
  return $missing
}

src=$cache/src
if [ ! -f "$cache/source.stamp" ]; then
  command -v dpkg-source >/dev/null || { echo "edk2-fetch: dpkg-source missing (package dpkg-dev)" >&2; exit 2; }
  # shellcheck source=scripts/debian-apt.sh
  . scripts/debian-apt.sh
  rm -rf "$cache/unpack" "$cache/files"
  mkdir -p "$cache/unpack" "$cache/files"
  echo "edk2-fetch: EDK II $release from $suite's edk2 (private apt configuration in $cache/apt)" >&2
  debian_apt_config "$cache/apt" "$suite"
  ver=
  if [ "$release" = 2022.11 ]; then
    # The version Debian's installed ovmf was built from, where the archive still has it.
    ver=$(dpkg-query -W -f='${Version}' ovmf 2>/dev/null || true)
    apt-cache "${APT_OPTS[@]}" showsrc edk2 2>/dev/null | grep -qx "Version: $ver" || ver=
  fi
  if [ -z "$ver" ]; then
    # The newest version of the release the suite has.
    ver=$(apt-cache "${APT_OPTS[@]}" showsrc edk2 | sed -n 's/^Version: //p' | grep "^$release" |
          sort -V | tail -n1 || true)
  fi
  [ -n "$ver" ] || { echo "edk2-fetch: $suite has no edk2 of release $release" >&2; exit 1; }
  if (cd "$cache/files" && apt-get "${APT_OPTS[@]}" source -qq "edk2=$ver") >"$cache/apt-source.log" 2>&1; then
    dir=$(find "$cache/files" -mindepth 1 -maxdepth 1 -type d -name 'edk2-*' | head -n1)
    [ -n "$dir" ] || { echo "edk2-fetch: apt-get source edk2=$ver unpacked nothing" >&2; exit 1; }
  else
    grep -E '^(E|Err):' "$cache/apt-source.log" | sed -E 's#[a-z]+://[^ ]*/##g' >&2 || true
    echo "edk2-fetch: apt-get source edk2=$ver failed; fetching the Sources index's files one by one" >&2
    find "$cache/files" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
    fetch_by_hand "$ver" "$cache/files"
    dir=$cache/unpack/edk2-${ver%%-*}
    unpack_by_hand "$cache/files" "$dir"
  fi
  case "$(basename "$dir")" in
    edk2-$release*) ;;
    *) echo "edk2-fetch: got $(basename "$dir"), expected EDK II $release" >&2; exit 1 ;;
  esac
  rm -rf "$src"
  mv "$dir" "$src"
  rm -rf "$cache/unpack" "$cache/files" "$cache/basetools.stamp"
  echo "$(basename "$dir") $ver" > "$cache/source.stamp"
fi

if [ ! -f "$cache/basetools.stamp" ]; then
  echo "edk2-fetch: building BaseTools of $release" >&2
  start=$(date +%s)
  # Debian's compiler warns where the C tools do not expect it.
  make -C "$src/BaseTools" -j "$jobs" -s EXTRA_OPTFLAGS="-Wno-error" >"$cache/basetools.log" 2>&1 ||
    { tail -n 40 "$cache/basetools.log" >&2; echo "edk2-fetch: BaseTools build failed ($cache/basetools.log)" >&2; exit 1; }
  echo "edk2-fetch: BaseTools built in $(( $(date +%s) - start )) s" >&2
  touch "$cache/basetools.stamp"
fi
echo "$src"
