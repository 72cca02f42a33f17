#!/usr/bin/env bash
# Remakes the README's pictures of the window in its three languages, and of the text
# view's control bytes at three scales, headless.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" --target lintaro_screenshots lintaro_control_bytes -j"$(nproc)"
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$here/build/tools/lintaro_screenshots" "$here/docs"
# The text view's control bytes and 0x80 to 0x9F at the scales a desktop may set.
for percent in 100 150 200; do
  QT_SCALE_FACTOR="$((percent / 100)).$((percent % 100 / 10))" \
    xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" "$here/build/tools/lintaro_control_bytes" \
    "$here/docs/control-bytes-$percent.png"
done
