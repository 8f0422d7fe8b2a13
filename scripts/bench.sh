#!/usr/bin/env bash
# Builds the benchmarks and the driver image in build-bench, prints the tables
# (FindTableSignature beside plain loops and glibc memmem, FormatText beside
# glibc snprintf and EDK II's AsciiSPrint with the code each brings into an
# image, whole driver runs in their child and a call's round trip, the
# image's size and sections) and writes the same tables to
# docs/performance.md, the one place the figures are kept. Instruction counts
# come from callgrind and repeat from run to run; nanoseconds come from Google
# Benchmark and vary with the machine. Targets are printed as met or missed;
# the command fails only if something cannot be built or run.
#
#   scripts/bench.sh              the tables
#   scripts/bench.sh --markdown   printed as Markdown
#   scripts/bench.sh --no-timing  instruction counts and sizes only (faster)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# EDK II's source for the AsciiSPrint column (scripts/edk2-fetch.sh, cached in
# build/edk2); without it the column is left out.
if ! edk2=$(scripts/edk2-fetch.sh build/edk2 | tail -n1); then
  echo "bench: no EDK II source, so no AsciiSPrint column" >&2
  edk2=
fi
# clang for the host code as for the image; -Os as the image is built.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_EDK2_SOURCE="$edk2" >/dev/null
targets=(bench_counts bench_micro bench_run bench_volumes boardinfo OrvBoardInfo2Image OrvSampleVolume)
[ -n "$edk2" ] && targets+=(OrvSizeImageFormatText OrvSizeImageAsciiSPrint)
cmake --build build-bench --target "${targets[@]}" >/dev/null
python3 Bench/report.py --build build-bench --markdown-file docs/performance.md "$@"
