#!/usr/bin/env bash
# Cross-builds build-windows/brenvik.exe (and the Windows test programs) from this Linux machine.
# Installs and stages what is missing first; with everything in place it only builds incrementally.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The packages and the fonts that every build embeds come with the common set-up.
BRENVIK_SETUP_NO_BUILD=1 "$root/scripts/setup.sh"
"$root/scripts/setup-windows.sh"
build_dir="${BRENVIK_WINDOWS_BUILD_DIR:-$root/build-windows}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
if ! out=$(cmake --build "$build_dir" -- -j"$(nproc)" "$@" 2>&1); then
  echo "$out" >&2
  exit 1
fi
