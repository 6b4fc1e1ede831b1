#!/usr/bin/env bash
# Set up and build, then run the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cd "${BRENVIK_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
# The Windows executable, cross-built and tested under Wine.
"$root/scripts/test-windows.sh"
