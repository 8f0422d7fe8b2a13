#!/usr/bin/env bash
# cmake --install into a prefix, the prefix then moved, so the tool can reach
# its files only relative to itself: it is installed stripped, its debugging
# information a separate file on request; it runs the installed sample with
# the installed image and refuses once that image is gone (no fallback to the
# build tree); its man pages read as a reader needs and match its options,
# and its completion offers what each option takes.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
p=$work/moved
tool=$p/bin/boardinfo
data=$p/share/orv-boardinfo
for f in bin/boardinfo share/orv-boardinfo/OrvBoardInfo2.efi share/orv-boardinfo/OrvInfo.efi \
         share/orv-boardinfo/OrvSample.fv share/orv-boardinfo/BoardData.bin share/orv-boardinfo/Dsdt.asl \
         share/orv-boardinfo/boardinfo.schema.json \
         share/bash-completion/completions/boardinfo share/doc/orv-boardinfo/copyright \
         share/doc/orv-boardinfo/changelog.gz; do
  [ -f "$p/$f" ] || fail "not installed: $f"
done

# Stripped, with a debug link to the file the debug component installs; that
# file holds the debugging information and matches the link's checksum.
sections() { readelf -S -W "$1" 2>/dev/null | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'; }
if sections "$tool" | grep -q '^\.debug_'; then fail "the installed tool carries debugging information"; fi
sections "$tool" | grep -qx '\.gnu_debuglink' || fail "the installed tool has no debug link"
[ ! -e "$p/bin/.debug" ] || fail "debugging information installed without the debug component"
cmake --install "$build" --prefix "$p" --component debug >/dev/null
debug=$p/bin/.debug/boardinfo.debug
sections "$debug" | grep -qx '\.debug_info' || fail "$debug holds no .debug_info"
objcopy --dump-section .gnu_debuglink="$work/link" "$tool" "$work/scratch"
python3 - "$work/link" "$debug" <<'PY' || fail "the debug link does not name boardinfo.debug with its checksum"
import sys, zlib
link = open(sys.argv[1], "rb").read()
name, crc = link[:link.index(b"\0")], int.from_bytes(link[-4:], "little")
sys.exit(0 if name == b"boardinfo.debug" and crc == zlib.crc32(open(sys.argv[2], "rb").read()) else 1)
PY

# The default image and sample are the installed ones.
out=$(cd "$work" && "$tool" run) || fail "run on the installed sample: exit $?"
grep -qx "image: the image installed with boardinfo, $data/OrvBoardInfo2.efi (.*" <<<"$out" || fail "run did not use the installed image: $out"
grep -qx "volume 0: $data/OrvSample.fv (.*" <<<"$out" || fail "run did not use the installed sample: $out"
grep -qx "outcome: published, status EFI_SUCCESS" <<<"$out" || fail "the sample was not published: $out"
json=$("$tool" run "$data/OrvSample.fv" --json) || fail "run FILE --json: exit $?"
grep -q '"outcome":"published"' <<<"$json" || fail "run FILE --json: $json"
# ... and follows the schema installed beside it.
printf '%s' "$json" >"$work/run.json"
python3 - "$data/boardinfo.schema.json" "$work/run.json" <<'PY' || fail "run FILE --json does not follow the installed schema"
import json, sys
import jsonschema
errors = list(jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).iter_errors(json.load(open(sys.argv[2]))))
for e in errors[:3]:
    print("/".join(map(str, e.absolute_path)), e.message[:300], file=sys.stderr)
sys.exit(1 if errors else 0)
PY

# A man page per command, gzipped: it renders without a warning within 80
# columns, its NAME is the one line whatis shows, it holds the sections a
# reader looks for and no Markdown, its header the date and version, it names
# every option the command's --help lists, its examples are recipes of
# docs/boardinfo.md and the files it lists are installed.
commands=$("$tool" help | awk '/^Subcommands:/ {on = 1; next} on && /^$/ {exit} on && /^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "no commands in boardinfo help"
version=$("$tool" --version | awk '{print $2}')
section_lines() { awk -v want="$1" '$0 == want {on = 1; next} /^[A-Z]/ {on = 0} on'; }
for page in boardinfo $(printf 'boardinfo-%s\n' $commands | grep -vx boardinfo-help); do
  file=$p/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "no man page $page.1.gz"
  gzip -t "$file" || fail "$page.1.gz is not gzip"
  warnings=$(MANWIDTH=80 man --warnings=w -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
  wide=$(awk 'length > 80' <<<"$text")
  [ -z "$wide" ] || fail "$page.1: lines wider than 80 columns: $wide"
  whatis=$(lexgrog "$file") || fail "$page.1: lexgrog finds no NAME line"
  [ "$(wc -l <<<"$whatis")" -eq 1 ] || fail "$page.1: lexgrog: $whatis"
  grep -qE "^[^:]*: \"$page - [a-z][^\"]+\"\$" <<<"$whatis" || fail "$page.1: NAME as whatis reads it: $whatis"
  name_lines=$(section_lines NAME <<<"$text" | grep -c .)
  [ "$name_lines" -eq 1 ] || fail "$page.1: NAME takes $name_lines lines"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$page.1 has no $section section"
  done
  if grep -q '`' <<<"$text"; then fail "$page.1 shows Markdown backticks: $(grep '`' <<<"$text" | head -1)"; fi
  header=$(zcat "$file" | grep '^\.TH')
  grep -qE "^\.TH [^ ]+ 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"boardinfo $version\"" <<<"$header" \
    || fail "$page.1: no date or version in $header"
  sub=${page#boardinfo}; sub=${sub#-}
  help=$("$tool" ${sub:+$sub} --help)
  for option in $(grep -oE '^  +(-[a-zA-Z], *)?--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z][a-z-]*'); do
    grep -q -- "$option" <<<"$text" || fail "$page.1 does not list $option"
  done
  examples=$(section_lines EXAMPLES <<<"$text" | grep '^         [^ ]' | sed 's/^ *//')
  [ -n "$examples" ] || fail "$page.1: no example command lines"
  while IFS= read -r line; do
    grep -qF -- "$line" "$source_dir/docs/boardinfo.md" || fail "$page.1: example '$line' is no recipe of docs/boardinfo.md"
  done <<<"$examples"
  listed=$(section_lines FILES <<<"$text" | grep -E '^       [^ ]+$' | sed 's/^ *//')
  [ -n "$listed" ] || fail "$page.1: FILES lists no file"
  for f in $listed; do
    [ -f "$data/$f" ] || fail "$page.1 lists $f under FILES, which is not installed in $data"
  done
done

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

# The completion offers commands, a command's options, and for a value what
# the option takes: nothing for a size or a count, .efi files (and folders)
# for an image, any file for an input or an output; help offers commands once.
completion=$p/share/bash-completion/completions/boardinfo
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _boardinfo; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@" | { grep . || true; } | sort | tr '\n' ' '
}
f=$work/files
mkdir -p "$f/sub"
touch "$f/a.efi" "$f/b.fd" "$f/c.efi.txt"
# The words after "boardinfo" (a trailing space: an empty word being completed) | the offers, sorted.
while IFS='|' read -r words want; do
  read -ra argv <<<"$words"
  [ "${words: -1}" != " " ] || argv+=("")
  got=$(complete_words boardinfo "${argv[@]}")
  [ "$got" = "$want" ] || fail "completion of 'boardinfo $words': '$got', not '$want'"
done <<CASES
vol|volumes 
run --js|--json 
mkfv --ds|--dsdt 
help m|map mkfv 
help |check map mkfv run volumes 
help run |
help run --j|
run --max-pool |
check --max-input $f/|
run --late-listener |
volumes --max-decoded $f/|
run --max-pool = |
run --max-pool = $f/|
run --image $f/|$f/a.efi $f/sub 
map --image $f/|$f/a.efi $f/sub 
mkfv --driver $f/a|$f/a.efi 
mkfv --dsdt $f/b|$f/b.fd 
mkfv -o $f/c|$f/c.efi.txt 
run --fv $f/|$f/a.efi $f/b.fd $f/c.efi.txt $f/sub 
volumes $f/b|$f/b.fd 
CASES
echo "installed tree: all checks hold"
