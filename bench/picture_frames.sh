#!/usr/bin/env bash
# Picture frames benchmark under Xvfb with Mesa's software renderer: the longest frame and the
# window's peak memory while four 16-bit 8192 x 8192 interlaced PNGs from a loopback server decode,
# against the same window whose server answers 404.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRENVIK_BUILD_DIR:-$root/build}"
cmake --build "$build" --target bench_picture_frames >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$build/bench_picture_frames" "$root/tests/support/http_server.py"
