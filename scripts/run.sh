#!/usr/bin/env bash
# Set up and build, then run brenvik with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
exec "${BRENVIK_BUILD_DIR:-$root/build}/brenvik" "$@"
