#!/usr/bin/env bash
# Set up and build, then run the whole test suite.
set -euo pipefail
# Ctrl-C stops the run even when the program it reaches takes it and ends normally.
trap 'exit 130' INT
root=$(cd "$(dirname "$0")/.." && pwd)
# Everything the run starts carries this mark, so that the check at the end finds what the suite
# left running, and only that: other checkouts run their suites on the same machine, and a
# developer may be running this checkout's build by hand meanwhile.
export BRENVIK_TEST_CHECKOUT="$root"
check_leftovers() {
  local status=$?
  echo "» Processes left by the tests"
  python3 "$root/scripts/leftover-processes.py" "$root" || status=1
  exit "$status"
}
trap check_leftovers EXIT
"$root/scripts/setup.sh"
cd "${BRENVIK_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
# The Windows executable, cross-built and tested under Wine; BRENVIK_SKIP_WINDOWS=1 leaves it out
# for a quick Linux run.
if [ "${BRENVIK_SKIP_WINDOWS:-0}" = 1 ]; then
  echo "» Windows stage skipped (BRENVIK_SKIP_WINDOWS=1)"
else
  "$root/scripts/test-windows.sh"
fi
