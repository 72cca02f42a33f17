#!/usr/bin/env bash
# Builds Lintaro and every test with AddressSanitizer and UndefinedBehaviorSanitizer (g++)
# in build-asan/ and runs the whole test suite there. A memory error, a leak or undefined
# behaviour stops the test that met it with a report, and fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"

build="$here/build-asan"
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer"
# -O1 keeps the reports' stacks close to the source at a fraction of -O0's run time.
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
cmake --build "$build" -j"$(nproc)"

# The default fast unwinder records allocation stacks: whole stacks (fast_unwind_on_malloc=0)
# make every allocation so slow that the tests measuring CPU use while idle fail.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build" --output-on-failure
