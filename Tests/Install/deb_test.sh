#!/usr/bin/env bash
# The Debian package: built by cpack from the build tree, its metadata
# (Depends found by dpkg-shlibdeps) and contents checked with dpkg-deb,
# lintian-clean, then installed by dpkg into a clean root that holds only its
# dependencies (their files and dpkg records as this machine has them) and
# run there in a chroot, with no way to reach the build tree.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no single .deb"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = orv-boardinfo ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
version=$("$build/boardinfo" --version | awk '{print $2}')
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), tool $version"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for lib in libc6 liblzma5 libseccomp2 libstdc++6; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = acpica-tools ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -qE '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' <<<"$maintainer" || fail "Maintainer: $maintainer"
if grep -q '\.invalid>$' <<<"$maintainer"; then fail "a placeholder Maintainer: $maintainer"; fi

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
data=./usr/share/orv-boardinfo
for f in ./usr/bin/boardinfo $data/OrvBoardInfo2.efi $data/OrvInfo.efi $data/OrvSample.fv $data/BoardData.bin \
         $data/Dsdt.asl ./usr/share/man/man1/boardinfo.1.gz ./usr/share/man/man1/boardinfo-run.1.gz \
         ./usr/share/man/man1/boardinfo-check.1.gz ./usr/share/bash-completion/completions/boardinfo \
         ./usr/share/doc/orv-boardinfo/copyright ./usr/share/doc/orv-boardinfo/changelog.gz; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
if grep -q '\.1$' <<<"$contents"; then fail "a man page not gzipped: $(grep '\.1$' <<<"$contents")"; fi
# Nothing of the build tree leaks into the package.
if grep -q -- "$build" <<<"$contents"; then fail "the package holds a build-tree path"; fi

# lintian, info tags and pedantic ones included, finds nothing to report.
# Calls are fortified only in an optimised build without the sanitizers: in
# any other that one tag is expected.
cached() { awk -F= -v key="$1" 'index($0, key ":") == 1 {print $2}' "$build/CMakeCache.txt"; }
expected='^running with root privileges is not recommended'
if [ "$(cached CMAKE_BUILD_TYPE)" = Debug ] || [ "$(cached ORV_SANITIZE)" = ON ]; then
  expected+='|^I: orv-boardinfo: hardening-no-fortify-functions \[usr/bin/boardinfo\]$'
fi
report=$(lintian --display-info --pedantic "$deb" 2>&1 | grep -Ev "$expected" || true)
# The compiler may store messages in overlapping pieces, and a piece cut
# inside a word can read as a misspelling. A spelling tag on the tool is a
# real finding only if its word is a whole word somewhere in our sources
# (so no example piece is named here); the others are pieces and are
# dropped. Every other tag stays fatal.
spelling='^I: orv-boardinfo: spelling-error-in-binary ([^ ]+) [^[]*\[usr/bin/boardinfo\]$'
kept=
while IFS= read -r line; do
  if [[ $line =~ $spelling ]] \
    && ! grep -rIqiwF --exclude-dir=.git --exclude-dir='build*' -- "${BASH_REMATCH[1]}" "$source"; then
    continue
  fi
  kept+=${kept:+$'\n'}$line
done <<<"$report"
[ -z "$kept" ] || fail "lintian: $kept"

dpkg-deb -x "$deb" "$work/unpacked"
# The images go in as the build made them (only the tool is stripped).
image=$(cached ORV_BOARDINFO_IMAGE)
cmp "$image" "$work/unpacked/usr/share/orv-boardinfo/$(basename "$image")" || fail "the packaged driver image differs"
out=$("$work/unpacked/usr/bin/boardinfo" run) || fail "the unpacked tool: exit $?"
grep -qx "image: the image installed with boardinfo, $work/unpacked/usr/share/orv-boardinfo/OrvBoardInfo2.efi (.*" <<<"$out" || fail "unpacked run: $out"
grep -qx "outcome: published, status EFI_SUCCESS" <<<"$out" || fail "unpacked run: $out"

# A clean root: dpkg's database and nothing else.
new_root() {
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/proc" "$1/tmp"
  : >"$1/var/lib/dpkg/status"
}
# Without its dependencies, dpkg refuses the package.
new_root "$work/bare"
if dpkg --root="$work/bare" -i "$deb" >"$work/bare.log" 2>&1; then fail "dpkg installed the package without its Depends"; fi
grep -q "depends on libc6" "$work/bare.log" || fail "dpkg on a bare root: $(cat "$work/bare.log")"

# With them: the Depends and what they depend on in turn, each package's files
# copied from this machine and its record put in the root's database, so that
# dpkg checks the package's Depends against them.
root=$work/root
new_root "$root"
closure=()
todo=($names)
while [ ${#todo[@]} -gt 0 ]; do
  pkg=${todo[0]}
  todo=("${todo[@]:1}")
  [[ " ${closure[*]} " == *" $pkg "* ]] && continue
  dpkg-query -W "$pkg" >/dev/null 2>&1 || fail "dependency $pkg is not installed on this machine"
  closure+=("$pkg")
  # First of each set of alternatives, without versions or architecture.
  todo+=($(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$pkg" | sed 's/([^)]*)//g; s/|[^,]*//g; s/:[a-z0-9]*//g; s/,/ /g'))
done
for pkg in "${closure[@]}"; do
  { dpkg-query -s "$pkg"; echo; } >>"$root/var/lib/dpkg/status"
  dpkg-query -L "$pkg" >"$root/var/lib/dpkg/info/$pkg.list"
  dpkg-query -L "$pkg" | while IFS= read -r f; do
    if [ -f "$f" ]; then echo "${f#/}"; fi
  done | tar -C / --no-recursion --dereference -cf - -T - | tar -C "$root" -xf -
done
dpkg --root="$root" -i "$deb" >"$work/install.log" 2>&1 || fail "dpkg -i on the clean root: $(cat "$work/install.log")"

# Run in the root: a chroot with its own /proc (the tool finds its files from
# /proc/self/exe); as a mapped root user where this test is not run as root.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
in_root() { unshare "${as_root[@]}" --mount --pid --fork --mount-proc="$root/proc" chroot "$root" "$@"; }
out=$(in_root /usr/bin/boardinfo check --verbose /usr/share/orv-boardinfo/OrvSample.fv 2>&1) \
  || fail "boardinfo check in the clean root: exit $?: $out"
grep -qx "image: the image installed with boardinfo, /usr/share/orv-boardinfo/OrvBoardInfo2.efi (.*" <<<"$out" || fail "check in the clean root: $out"
grep -qx "volume 0: /usr/share/orv-boardinfo/OrvSample.fv (.*" <<<"$out" || fail "check in the clean root: $out"
grep -qx "outcome: published, status EFI_SUCCESS, nothing wrong with the board" <<<"$out" \
  || fail "check in the clean root: $out"
# The mkfv recipe from the package's own sample inputs (the DSDT left out: no
# iasl in the root), the volume then checked.
in_root /usr/bin/boardinfo mkfv -o /tmp/test.fv --board-data /usr/share/orv-boardinfo/BoardData.bin \
  || fail "mkfv in the clean root: exit $?"
set +e
out=$(in_root /usr/bin/boardinfo check /tmp/test.fv 2>&1)
status=$?
set -e
[ "$status" -eq 7 ] || fail "check of a volume without a DSDT in the clean root: exit $status: $out"
echo "package $(basename "$deb"): Depends: $depends; installed on a root of ${#closure[@]} packages; all checks hold"
