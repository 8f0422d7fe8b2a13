#!/usr/bin/env bash
# The Debian package: built by cpack from the build tree, its metadata
# (Depends found by dpkg-shlibdeps) and contents checked with dpkg-deb, then
# unpacked into a throw-away root and run from there.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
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

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/boardinfo ./usr/share/orv-boardinfo/OrvBoardInfo2.efi ./usr/share/orv-boardinfo/OrvInfo.efi \
         ./usr/share/orv-boardinfo/OrvSample.fv ./usr/share/man/man1/boardinfo.1 ./usr/share/man/man1/boardinfo-run.1 \
         ./usr/share/bash-completion/completions/boardinfo; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
# Nothing of the build tree leaks into the package.
if grep -q -- "$build" <<<"$contents"; then fail "the package holds a build-tree path"; fi

dpkg-deb -x "$deb" "$work/root"
# The images go in as the build made them (only the tool is stripped).
image=$(awk -F= '/^ORV_BOARDINFO_IMAGE:INTERNAL=/ {print $2}' "$build/CMakeCache.txt")
cmp "$image" "$work/root/usr/share/orv-boardinfo/$(basename "$image")" || fail "the packaged driver image differs"
out=$("$work/root/usr/bin/boardinfo" run --verbose) || fail "the unpacked tool: exit $?"
grep -qx "image $work/root/usr/share/orv-boardinfo/OrvBoardInfo2.efi: .*" <<<"$out" || fail "unpacked run: $out"
grep -qx "outcome: published, status EFI_SUCCESS" <<<"$out" || fail "unpacked run: $out"
echo "package $(basename "$deb"): Depends: $depends; all checks hold"
