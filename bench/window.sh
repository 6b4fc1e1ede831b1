#!/usr/bin/env bash
# Window benchmark under Xvfb with Mesa's software renderer: start to first frame, and CPU time
# per frame with a 1 MB log against an empty log, and the install page's frame costs.
# `bench/window.sh --start` measures the start-up only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRENVIK_BUILD_DIR:-$root/build}"
cmake --build "$build" --target bench_window >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$build/bench_window" "$@"
