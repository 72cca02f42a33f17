#!/usr/bin/env bash
# Remakes the README's pictures of the window in its three languages, headless.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" --target lintaro_screenshots -j"$(nproc)"
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$here/build/tools/lintaro_screenshots" "$here/docs"
