#!/usr/bin/env bash
# Picture memory benchmark: peak resident memory of the window's picture path with a hostile
# catalogue (pictures within the 10 MiB and 8192-pixel limits), against the same pictures decoded
# whole one at a time. No display needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRENVIK_BUILD_DIR:-$root/build}"
cmake --build "$build" --target bench_pictures >/dev/null
"$build/bench_pictures"
