#!/usr/bin/env bash
# Obtains Debian trixie's prebuilt OVMF (the `ovmf` binary package, EDK II
# 2025.02) for the firmware scenarios, without installing it: the package file
# is downloaded through a private apt configuration (scripts/debian-apt.sh),
# its SHA-256 checked against the archive's index and its control fields read,
# then unpacked with dpkg-deb -x. Cached under the folder given; a second run
# only checks the stamp.
#
#   scripts/ovmf-fetch.sh [CACHE]      CACHE defaults to build/ovmf-trixie
#
# Prints the folder holding the flash images (CACHE/root/usr/share/OVMF and
# CACHE/root/usr/share/ovmf/OVMF.fd) on its last line: CACHE/root.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=trixie
cache=${1:-build/ovmf-$suite}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
root=$cache/root
# What the firmware tests boot; a package without one of them is refused.
files=(usr/share/ovmf/OVMF.fd usr/share/OVMF/OVMF_CODE_4M.fd usr/share/OVMF/OVMF_VARS_4M.fd
       usr/share/OVMF/OVMF_CODE_4M.secboot.strictnx.fd)

present() {
  local f
  for f in "${files[@]}"; do [ -f "$root/$f" ] || return 1; done
}

if [ -f "$cache/stamp" ] && present; then
  echo "ovmf-fetch: $(cat "$cache/stamp") (cached)" >&2
  echo "$root"
  exit 0
fi

for tool in apt-get apt-cache dpkg-deb sha256sum; do
  command -v "$tool" >/dev/null || { echo "ovmf-fetch: $tool missing" >&2; exit 2; }
done
rm -f "$cache/stamp"
# shellcheck source=scripts/debian-apt.sh
source scripts/debian-apt.sh
echo "ovmf-fetch: apt-get download ovmf from $suite (private apt configuration in $cache/apt)" >&2
debian_apt_config "$cache/apt" "$suite"

version=$(apt-cache "${APT_OPTS[@]}" policy ovmf | sed -nE 's/^[[:space:]]*Candidate:[[:space:]]*(.*)$/\1/p')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  echo "ovmf-fetch: no ovmf package in $suite's index" >&2
  exit 1
fi
# The index's hash of that version; apt-get checks it too, this states it.
want=$(apt-cache "${APT_OPTS[@]}" show "ovmf=$version" |
       awk '/^SHA256:/ { print $2; exit }')
[[ "$want" =~ ^[0-9a-f]{64}$ ]] || { echo "ovmf-fetch: no SHA-256 for ovmf $version in the index" >&2; exit 1; }

download=$cache/download
rm -rf "$download"
mkdir -p "$download"
(cd "$download" && apt-get "${APT_OPTS[@]}" download -qq "ovmf=$version") >&2
debs=("$download"/ovmf_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
  { echo "ovmf-fetch: apt-get download left no single ovmf package file in $download" >&2; exit 1; }
deb=${debs[0]}

got=$(sha256sum "$deb" | cut -d' ' -f1)
[ "$got" = "$want" ] ||
  { echo "ovmf-fetch: $(basename "$deb"): SHA-256 $got, the index says $want" >&2; exit 1; }
for field in Package:ovmf Version:"$version" Architecture:all; do
  value=$(dpkg-deb --field "$deb" "${field%%:*}")
  [ "$value" = "${field#*:}" ] ||
    { echo "ovmf-fetch: $(basename "$deb"): ${field%%:*} is '$value', expected '${field#*:}'" >&2; exit 1; }
done

rm -rf "$root"
dpkg-deb -x "$deb" "$root"
missing=()
for f in "${files[@]}"; do [ -f "$root/$f" ] || missing+=("$f"); done
[ ${#missing[@]} -eq 0 ] ||
  { echo "ovmf-fetch: ovmf $version holds no ${missing[*]}" >&2; exit 1; }
echo "ovmf $version ($suite) sha256 $got" > "$cache/stamp"
echo "ovmf-fetch: $(cat "$cache/stamp"), unpacked in $root" >&2
echo "$root"
