#!/usr/bin/env bash
# Installs what is missing, builds Lintaro and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" --target lintaro -j"$(nproc)"
exec "$here/build/app/lintaro" "$@"
