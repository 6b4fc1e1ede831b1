#!/usr/bin/env bash
# Gallery benchmark under Xvfb with Mesa's software renderer: window-thread CPU per frame on the
# supported-devices page with every card, with and without a search being typed, against the
# install page; and frames drawn by the idle page.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRENVIK_BUILD_DIR:-$root/build}"
cmake --build "$build" --target bench_gallery >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$build/bench_gallery"
