#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" -j"$(nproc)"
ctest --test-dir "$here/build" --output-on-failure
# A short run of every fuzz target over its corpus, built with clang in build-fuzz/.
"$here/scripts/fuzz.sh" 5
