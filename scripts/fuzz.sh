#!/usr/bin/env bash
# Builds the libFuzzer targets (clang with ASan and UBSan) in build-fuzz and
# runs each for a bounded time, starting from the seeds in Fuzz/corpus.
#
#   scripts/fuzz.sh                  CI: about a minute in all
#   scripts/fuzz.sh 3600             a developer's run: an hour in all
#   scripts/fuzz.sh 300 fuzz_format  only the targets named
#
# The seconds are wall time for the whole run: targets run side by side when
# there are cores for them, in turns otherwise, each for its share. Inputs
# that found new code go to build-fuzz/corpus/<target> and are reused by the
# next run; Fuzz/corpus stays as committed. A finding (crash, sanitizer
# report, difference, leak, timeout, excess memory) is written to
# build-fuzz/findings/ and the script ends with status 1 and the report.
# Replay one with: build-fuzz/fuzz/<target> build-fuzz/findings/<file>
# A full run ends with the differential test of the volume parser against
# the model of the DXE core, its mutations scaled to the seconds given; a
# disagreement leaves its volume in /tmp/orv-differential-<seed>.fv.
set -euo pipefail
cd "$(dirname "$0")/.."

budget=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  budget=$1
  shift
fi
all_targets=(fuzz_format fuzz_find_signature fuzz_byte_routines fuzz_volumes fuzz_pe_loader fuzz_driver_run fuzz_decoders fuzz_serve fuzz_pcd_database)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# Largest input each target may grow to.
declare -A max_len=(
  [fuzz_format]=4096 [fuzz_find_signature]=16384 [fuzz_byte_routines]=4096
  [fuzz_volumes]=16384 [fuzz_pe_loader]=8192 [fuzz_driver_run]=4096 [fuzz_decoders]=16384
  [fuzz_serve]=4096 [fuzz_pcd_database]=4096)

scripts/install-deps.sh
build=build-fuzz
echo "== fuzz: building targets in $build =="
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_SANITIZE=ON -DORV_FUZZ=ON >/dev/null
cmake --build $build --target fuzz-targets >/dev/null

cores=$(nproc)
batches=$(( (${#targets[@]} + cores - 1) / cores ))
each=$(( budget / batches ))
[ $each -ge 1 ] || each=1
echo "== fuzz: ${#targets[@]} targets, ${each}s each, $(( cores < ${#targets[@]} ? cores : ${#targets[@]} )) at a time =="

mkdir -p $build/findings $build/logs
run_target() {
  local t=$1 dict=()
  mkdir -p $build/corpus/$t
  [ -f Fuzz/dict/$t.dict ] && dict=(-dict=Fuzz/dict/$t.dict)
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    $build/fuzz/$t $build/corpus/$t Fuzz/corpus/$t "${dict[@]}" \
      -max_total_time="$each" -max_len="${max_len[$t]:-4096}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix=$build/findings/$t- >$build/logs/$t.log 2>&1
}

failed=()
summary() {
  local t=$1 status=$2 log=$build/logs/$1.log runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if [ "$status" -eq 0 ]; then
    printf '  %-22s ok       %10s runs  %6s edges\n' "$t" "${runs:-?}" "${cov:-?}"
  else
    printf '  %-22s FINDING  (log: %s)\n' "$t" "$log"
    failed+=("$t")
  fi
}

i=0
while [ $i -lt ${#targets[@]} ]; do
  batch=("${targets[@]:$i:$cores}")
  pids=()
  for t in "${batch[@]}"; do
    [ -x $build/fuzz/$t ] || { echo "no fuzz target $t" >&2; exit 2; }
    run_target "$t" & pids+=($!)
  done
  for k in "${!batch[@]}"; do
    status=0
    wait "${pids[$k]}" || status=$?
    summary "${batch[$k]}" $status
  done
  i=$(( i + cores ))
done

# The differential test of the volume parser against the test's model of
# the DXE core (Tests/VolumeLib/DxeCoreModel.h), far longer than its CI run:
# about 10,000 mutated volumes a second, from a seed of the day. It needs
# BaseTools (ORV_EDK2_BASETOOLS for build/, or the default location).
if [ ${#targets[@]} -eq ${#all_targets[@]} ] && [ -d build ] && [ -f build/build.ninja ]; then
  rounds=$(( budget * 3000 ))
  seed=$(date +%Y%m%d)
  echo "== fuzz: differential, $rounds mutations of each volume from seed $seed =="
  cmake --build build -j 4 --target OrvVolumeLibTests >/dev/null
  if ORV_DIFFERENTIAL_ROUNDS=$rounds ORV_DIFFERENTIAL_SEED=$seed build/Tests/VolumeLib/OrvVolumeLibTests \
       --gtest_filter='Differential.*' >$build/logs/differential.log 2>&1; then
    grep -q SKIPPED $build/logs/differential.log && echo "  differential           skipped (no BaseTools)" \
      || echo "  differential           ok"
  else
    echo "  differential           FINDING  (log: $build/logs/differential.log)"
    failed+=(differential)
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "== fuzz: finding in $t =="
    # The report without libFuzzer's progress lines.
    grep -v -E '^#[0-9]+|NEW_FUNC|^INFO:|# Uses:|ecommended dictionary' $build/logs/$t.log | tail -60
  done
  exit 1
fi
echo "== fuzz: no findings =="
