#!/usr/bin/env python3
"""release over a 2 GiB build, against sha256sum of the same files.

Lays out a build output folder holding one build (a boot image and a root image, 2 GiB together),
then times `brenvik release` and `sha256sum` of the two files, alternating, and prints the median
wall times and their ratio. Usage: bench/release_bench.py [path/to/brenvik or brenvik.exe] [--size-mib N] [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEVICE = "sheng"  # the built-in profile
BOOT = "boot.img"
ROOTFS = "userdata-root.sparse.img"


def program(exe):
    """The start of the program's command line: a Windows build runs under Wine (set WINEPREFIX
    to the prefix the Windows tests use; Linux paths reach it through Wine's Z: drive)."""
    return ["wine", exe] if exe.endswith(".exe") else [exe]


def timed(argv):
    start = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"{argv[0]} failed: {r.stderr.decode()}")
    return elapsed


def write_random(path, mib):
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(mib):
            f.write(chunk[i % 241:] + chunk[: i % 241])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe", nargs="?", default=os.path.join(ROOT, "build", "brenvik"))
    ap.add_argument("--size-mib", type=int, default=2048)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="brenvik-bench-")
    try:
        engine = os.path.join(work, "Engine")
        build = os.path.join(engine, DEVICE, "Tolvex", "out", DEVICE, "ipados-27.1", "cfg")
        os.makedirs(os.path.join(build, "boot"))
        os.makedirs(os.path.join(build, "userdata"))
        boot = os.path.join(build, "boot", BOOT)
        rootfs = os.path.join(build, "userdata", ROOTFS)
        boot_mib = 64
        write_random(boot, boot_mib)
        write_random(rootfs, args.size_mib - boot_mib)

        release = program(args.exe) + ["release", "--device", DEVICE, "--dir", engine]
        reference = ["sha256sum", boot, rootfs]
        timed(reference)  # both read the same cached pages
        times = {"release": [], "sha256sum": []}
        for _ in range(args.runs):
            times["release"].append(timed(release))
            times["sha256sum"].append(timed(reference))
        placed = os.path.join(engine, DEVICE, "release", DEVICE, "ipados-27.1", ROOTFS)
        linked = os.stat(placed).st_ino == os.stat(rootfs).st_ino
        med = {k: statistics.median(v) for k, v in times.items()}
        best = {k: min(v) for k, v in times.items()}
        print(f"build: {args.size_mib} MiB in 2 files, {args.runs} runs each, alternating")
        for k, v in med.items():
            print(f"  {k:<10} median {v:7.3f} s  best {best[k]:7.3f} s  (runs: {', '.join(f'{x:.3f}' for x in times[k])})")
        print(f"release / sha256sum = {med['release'] / med['sha256sum']:.3f} (median)  "
              f"{best['release'] / best['sha256sum']:.3f} (best)   target <= 1.10")
        print(f"files placed by hard link: {'yes' if linked else 'no'}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
