#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang in build-fuzz/ and runs each for a number of
# seconds over its corpus fuzz/corpus/<target>/. Fails on the first crash, sanitizer
# report or broken check, showing the report; the input that caused it is kept in
# build-fuzz/artifacts/, each run's whole output in build-fuzz/logs/<target>.log.
#
#   scripts/fuzz.sh [--keep] [SECONDS] [TARGET...]
#
# SECONDS per target, 5 when not given; every target when none is named. Inputs a run
# finds go to build-fuzz/found/<target>/, never into the repository; with --keep, those
# that reach code the corpus does not are merged into fuzz/corpus/<target>/ afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

keep=0
if [ "${1:-}" = --keep ]; then
  keep=1
  shift
fi
seconds=${1:-5}
[ $# -gt 0 ] && shift
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [--keep] [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_mode_string fuzz_link_address fuzz_hex_frame fuzz_settings_file fuzz_receive_views fuzz_receive_model)

"$here/scripts/setup.sh"
build="$here/build-fuzz"
cmake -S "$here" -B "$build" -DLINTARO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Scratch files, the settings fuzzer's settings folder included, stay in the build folder,
# and no run can reach the user's settings.
export TMPDIR="$build/tmp"
export XDG_CONFIG_HOME="$TMPDIR/config"
mkdir -p "$XDG_CONFIG_HOME" "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

for target in "${targets[@]}"; do
  # Longest input each target is given, in bytes: enough to cross every limit it has
  # (a frame of 1024 bytes, the echo of one as hex pairs, several polls).
  case "$target" in
    fuzz_mode_string | fuzz_link_address) max_len=256 ;;
    fuzz_hex_frame) max_len=8192 ;;
    # Enough blocks to fill both views past their limit and trim them many times.
    fuzz_receive_model) max_len=16384 ;;
    *) max_len=4096 ;;
  esac
  dict=()
  [ -f "$here/fuzz/$target.dict" ] && dict=(-dict="$here/fuzz/$target.dict")
  found="$build/found/$target"
  log="$build/logs/$target.log"
  mkdir -p "$found" "$build/logs"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$build/artifacts/$target-" "$found" "$here/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 100 "$log" >&2
    echo "fuzz: $target failed; its whole output is in $log" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: $runs runs in ${seconds}s, no crash"
  if [ "$keep" -eq 1 ]; then
    "$build/fuzz/$target" -merge=1 -max_len="$max_len" "$here/fuzz/corpus/$target" "$found" >>"$log" 2>&1
    grep 'MERGE-OUTER: .* new files' "$log" | tail -n 1 || true
  fi
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
