#!/usr/bin/env bash
# Builds Lintaro with its benchmarks and runs every benchmark under a virtual X server,
# each printing one line of figures. Never part of the tests.
#
#   bench/run-all.sh [--quick] [build-dir]
#
# --quick: short spans and floods, to see that everything runs (rougher figures).
# build-dir: where to build, build/ by default.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
build=${1:-$here/build}

"$here/scripts/setup.sh" || exit 1
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" --target lintaro bench_flood bench_idle bench_latency \
  bench_memory bench_send bench_startup >/dev/null || exit 1

# No benchmark reads or writes the user's settings; this makes sure of it.
config_home=$(mktemp -d)
trap 'rm -rf "$config_home"' EXIT
export XDG_CONFIG_HOME=$config_home

if [ "$quick" -eq 1 ]; then
  flood_args=(--bytes 1000000 --tcp-bytes 4000000 --paced-seconds 3 --paced-rounds 1 --closes 5)
  idle_args=(--seconds 3)
  latency_args=(--samples 50)
  memory_args=(--seconds 5)
  send_args=(--bytes 4000000 --rounds 1 --memory-bytes 10000000 --replies 20)
  startup_args=(--runs 5 --warmup 1)
else
  flood_args=()
  idle_args=()
  latency_args=()
  memory_args=()
  send_args=()
  startup_args=()
fi

echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
run() {
  # Qt's note that XDG_RUNTIME_DIR is unset says nothing about the figures.
  xvfb-run -a "$build/bench/$1" "${@:2}" 2> >(grep -v '^QStandardPaths: XDG_RUNTIME_DIR' >&2) || status=1
}
run bench_flood "${flood_args[@]}"
run bench_idle "${idle_args[@]}"
run bench_latency "${latency_args[@]}"
run bench_memory "${memory_args[@]}"
run bench_send "${send_args[@]}"
run bench_startup "${startup_args[@]}"
exit "$status"
