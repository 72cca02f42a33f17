#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Besides what the program needs, fonts a desktop commonly has: the tests see the views
# draw alike on a crowded machine (and, by a font configuration of their own, on a bare
# one).
"$here/scripts/setup.sh" fonts-noto-mono fonts-dejavu-core fonts-urw-base35 fonts-droid-fallback
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" -j"$(nproc)"
# The report keeps every test's whole output, so that a suite that skipped whole is found.
report="$here/build/ctest-report.xml"
ctest --test-dir "$here/build" --output-on-failure --output-junit "$report" --test-output-size-passed 16777216
"$here/scripts/check-skips.sh" "$report"
# A short run of every fuzz target over its corpus, built with clang in build-fuzz/.
"$here/scripts/fuzz.sh" 5
