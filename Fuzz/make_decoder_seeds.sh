#!/usr/bin/env bash
# Writes the seeds of fuzz_decoders (Fuzz/FuzzDecoders.cpp): a small mixed
# input encoded by each independent encoder, EDK II BaseTools' TianoCompress
# (both forms) and LzmaCompress (with and without --f86) and Debian's brotli
# (with the 16-byte size header of EDK II's Brotli sections), and a CRC32
# section's data from GenSec. Each seed is the decoder byte, a limit byte
# (0xFF: 1 MiB) and the stream.
#
#   Fuzz/make_decoder_seeds.sh BASETOOLS [CORPUS]   CORPUS defaults to Fuzz/corpus
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BASETOOLS [CORPUS]" >&2; exit 2; }
bin=$1/Source/C/bin
corpus=${2:-$(dirname "$0")/corpus}/fuzz_decoders
for t in TianoCompress LzmaCompress GenSec; do
  [ -x "$bin/$t" ] || { echo "make_decoder_seeds: $bin/$t missing (scripts/edk2-fetch.sh builds BaseTools)" >&2; exit 2; }
done
command -v brotli >/dev/null || { echo "make_decoder_seeds: brotli missing (Debian's brotli)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus"

# Text, a run, and bytes that repeat from further back.
{ for i in $(seq 1 40); do printf 'EFI_FIRMWARE_VOLUME_HEADER %d $PCIDATA $SIODATA ' "$i"; done
  head -c 600 /dev/zero; seq 1 300; } > "$work/in"

seed() {  # NAME DECODER-INDEX FILE
  { printf "\\x$(printf %02x "$2")\\xff"; cat "$3"; } > "$corpus/$1"
}
"$bin/TianoCompress" -e --uefi -q "$work/in" -o "$work/efi"
seed efi-standard 0 "$work/efi"
"$bin/TianoCompress" -e -q "$work/in" -o "$work/tiano"
seed tiano 1 "$work/tiano"
"$bin/LzmaCompress" -e -q "$work/in" -o "$work/lzma"
seed lzma 2 "$work/lzma"
"$bin/LzmaCompress" -e --f86 -q "$work/in" -o "$work/f86"
seed lzma-x86 3 "$work/f86"
brotli -q 9 -w 22 -f -o "$work/br" "$work/in"
size=$(stat -c %s "$work/in")
python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<QQ", int(sys.argv[1]), 1 << 20))' "$size" > "$work/brotli"
cat "$work/br" >> "$work/brotli"
seed brotli 4 "$work/brotli"
# GenSec's CRC32 section, from the checksum after its 24-byte header on.
"$bin/GenSec" -s EFI_SECTION_GUID_DEFINED "$work/in" -o "$work/crc"
tail -c +25 "$work/crc" > "$work/crc-data"
seed crc32 5 "$work/crc-data"
ls -l "$corpus"
