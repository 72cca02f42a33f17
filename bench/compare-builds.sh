#!/usr/bin/env bash
# Runs the benchmarks of two builds taking turns, round by round, on the same machine in
# the same run, so that both see the same load: a figure before a change beside the
# same figure after it. Each line printed is one benchmark run of one build, tagged
# with the build it came from.
#
#   bench/compare-builds.sh BEFORE-BUILD AFTER-BUILD [ROUNDS]
#
# Each build directory must hold the benchmarks already built (bench/run-all.sh builds
# them). ROUNDS (5 when not given) is the number of paced rounds; the drains run in
# half as many rounds, the other benchmarks once per build.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BEFORE-BUILD AFTER-BUILD [ROUNDS]" >&2
  exit 2
fi
builds=("$1" "$2")
rounds=${3:-5}

# No benchmark reads or writes the user's settings; this makes sure of it.
config_home=$(mktemp -d)
trap 'rm -rf "$config_home"' EXIT
export XDG_CONFIG_HOME=$config_home

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
run() {
  local build=$1
  shift
  printf '%s: ' "$(basename "$(dirname "$build")")/$(basename "$build")"
  xvfb-run -a "$build/bench/$1" "${@:2}" 2> >(grep -v '^QStandardPaths: XDG_RUNTIME_DIR' >&2)
}
for ((round = 1; round <= rounds; ++round)); do
  for build in "${builds[@]}"; do
    run "$build" bench_flood --only paced --paced-rounds 1
  done
done
for ((round = 1; round <= (rounds + 1) / 2; ++round)); do
  for build in "${builds[@]}"; do
    run "$build" bench_flood --only pty
    run "$build" bench_flood --only tcp
  done
done
for build in "${builds[@]}"; do
  run "$build" bench_idle
  run "$build" bench_latency
  run "$build" bench_memory
done
