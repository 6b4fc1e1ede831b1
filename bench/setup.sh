#!/usr/bin/env bash
# Set-up with nothing to do: `scripts/setup.sh` against the incremental builds it ends with
# (`cmake --build` of the program and of the fuzz targets when nothing changed), the floor it
# cannot go below. Prints the mean wall time of
# each and the ratio (target: the set-up adds next to nothing, well under one second in all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRENVIK_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"  # first run may install, fetch or build; it is not measured
python3 - "$root/scripts/setup.sh" "$build" <<'PY'
import statistics, subprocess, sys, time
setup, build = sys.argv[1], sys.argv[2]
def mean(cmd, runs=20):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.mean(times)
import os
builds = [build] + ([build + "/fuzz"] if os.path.exists(build + "/fuzz/build.ninja") else [])
floor = sum(mean(["cmake", "--build", b]) for b in builds)
full = mean([setup])
print(f"cmake --build (no-op)  {floor*1e3:7.1f} ms   ({len(builds)} build folders)")
print(f"scripts/setup.sh       {full*1e3:7.1f} ms   ratio {full/floor:5.2f}x")
PY
