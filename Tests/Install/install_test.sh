#!/usr/bin/env bash
# cmake --install into a prefix, the prefix then moved, so the tool can reach
# its files only relative to itself: it runs the installed sample with the
# installed image, refuses once that image is gone (no fallback to the build
# tree), and its man pages and completion match its options.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
p=$work/moved
tool=$p/bin/boardinfo
data=$p/share/orv-boardinfo
for f in bin/boardinfo share/orv-boardinfo/OrvBoardInfo2.efi share/orv-boardinfo/OrvInfo.efi \
         share/orv-boardinfo/OrvSample.fv share/orv-boardinfo/boardinfo.schema.json \
         share/bash-completion/completions/boardinfo; do
  [ -f "$p/$f" ] || fail "not installed: $f"
done

# The default image and sample are the installed ones.
out=$(cd "$work" && "$tool" run --verbose) || fail "run on the installed sample: exit $?"
grep -qx "image $data/OrvBoardInfo2.efi: .*" <<<"$out" || fail "run did not use the installed image: $out"
grep -qx "volume 0: $data/OrvSample.fv (.*" <<<"$out" || fail "run did not use the installed sample: $out"
grep -qx "outcome: published, status EFI_SUCCESS" <<<"$out" || fail "the sample was not published: $out"
json=$("$tool" run "$data/OrvSample.fv" --json) || fail "run FILE --json: exit $?"
grep -q '"outcome":"published"' <<<"$json" || fail "run FILE --json: $json"

# With the installed image gone, the tool says where it looked; it finds no
# image anywhere else (the build tree's is still there).
mv "$data/OrvBoardInfo2.efi" "$work/elsewhere.efi"
set +e
err=$("$tool" run "$data/OrvSample.fv" 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 2 ] || fail "run without an installed image: exit $status ($err)"
grep -q "the driver image OrvBoardInfo2.efi is not where boardinfo expects it ($data/OrvBoardInfo2.efi, " <<<"$err" \
  || fail "run without an installed image: $err"
"$tool" run --image "$work/elsewhere.efi" "$data/OrvSample.fv" >/dev/null || fail "run --image: exit $?"

# A man page per command, each rendering without a warning and naming every
# option the command's --help lists.
commands=$("$tool" help | awk '/^Subcommands:/ {on = 1; next} on && /^$/ {exit} on && /^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "no commands in boardinfo help"
for page in boardinfo $(printf 'boardinfo-%s\n' $commands | grep -vx boardinfo-help); do
  file=$p/share/man/man1/$page.1
  [ -f "$file" ] || fail "no man page $page.1"
  warnings=$(groff -man -Tutf8 -ww -z "$file" 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  text=$(MANWIDTH=200 man -l "$file" 2>&1)
  sub=${page#boardinfo}; sub=${sub#-}
  help=$("$tool" ${sub:+$sub} --help)
  for option in $(grep -oE '^  +(-[a-zA-Z], *)?--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z][a-z-]*'); do
    grep -q -- "$option" <<<"$text" || fail "$page.1 does not list $option"
  done
done

# The completion offers commands, a command's options, and files for values.
completion=$p/share/bash-completion/completions/boardinfo
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _boardinfo; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
[ "$(complete_words boardinfo vol)" = volumes ] || fail "completion of 'vol': $(complete_words boardinfo vol)"
[ "$(complete_words boardinfo run --js)" = --json ] || fail "completion of 'run --js'"
[ "$(complete_words boardinfo mkfv --ds)" = --dsdt ] || fail "completion of 'mkfv --ds'"
[ "$(complete_words boardinfo mkfv --dsdt "$data/OrvSa")" = "$data/OrvSample.fv" ] || fail "completion of a file"
[ "$(complete_words boardinfo help mk)" = mkfv ] || fail "completion of 'help mk'"
[ "$(complete_words boardinfo help m | sort | tr '\n' ' ')" = 'map mkfv ' ] || fail "completion of 'help m'"
echo "installed tree: all checks hold"
