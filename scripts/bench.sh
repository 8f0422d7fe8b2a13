#!/usr/bin/env bash
# Builds the benchmarks and the driver image in build-bench and prints one
# table: FindTableSignature beside a byte loop and glibc memmem, FormatText
# beside glibc snprintf, the whole driver run on the emulation with its
# firmware calls, and the image's size and sections. Instruction counts come
# from callgrind and repeat from run to run; nanoseconds come from Google
# Benchmark and vary with the machine. Targets are printed as met or missed;
# the command fails only if something cannot be built or run.
#
#   scripts/bench.sh              the table
#   scripts/bench.sh --markdown   the same as Markdown tables
#   scripts/bench.sh --no-timing  instruction counts only (faster)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# clang for the host code as for the image; -Os as the image is built.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-bench --target bench_counts bench_micro OrvBoardInfo2Image >/dev/null
python3 Bench/report.py --build build-bench "$@"
