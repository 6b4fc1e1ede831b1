#!/usr/bin/env python3
"""pull of a 1 GiB build file from the loopback server, against curl.

Runs `brenvik pull`, `curl -s -o FILE` and `curl -s -o FILE && sha256sum FILE` on the same file
from the same server, alternating, and prints the median wall times, the ratios and the peak
resident memory of brenvik. Usage: bench/pull_bench.py [path/to/brenvik or brenvik.exe] [--size-mib N] [--runs N]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERVER = os.path.join(ROOT, "tests", "support", "http_server.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
DEVICE = "sheng"  # the built-in profile
PROFILE = "ipados-27.1"


def program(exe):
    """The start of the program's command line: a Windows build runs under Wine (set WINEPREFIX
    to the prefix the Windows tests use; Linux paths reach it through Wine's Z: drive)."""
    return ["wine", exe] if exe.endswith(".exe") else [exe]


def timed(argv, rss_file=None):
    """Wall time of one command; with `rss_file`, also its peak resident memory in KiB, measured
    by /usr/bin/time (a child forked from Python would report Python's own size)."""
    if rss_file:
        argv = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv
    start = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"{argv[0]} failed: {r.stderr.decode()}")
    rss = int(open(rss_file).read().split()[-1]) if rss_file else 0
    return elapsed, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe", nargs="?", default=os.path.join(ROOT, "build", "brenvik"))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="brenvik-bench-")
    server = None
    try:
        served = os.path.join(work, "srv", "dl", DEVICE, PROFILE)
        os.makedirs(served)
        data = os.path.join(served, "boot.img")
        digest = hashlib.sha256()
        chunk = os.urandom(1 << 20)
        with open(data, "wb") as f:
            for i in range(args.size_mib):
                piece = chunk[i % 251:] + chunk[: i % 251]
                f.write(piece)
                digest.update(piece)
        size = args.size_mib << 20
        with open(os.path.join(work, "srv", "dl", DEVICE, "index.toml"), "w") as f:
            f.write(f'[[build]]\nos = "27"\nprofile = "{PROFILE}"\ndate = ""\n\n[[build.files]]\n'
                    f'kind = "boot"\npath = "{PROFILE}/boot.img"\nsize = {size}\nsha256 = "{digest.hexdigest()}"\n')

        server = subprocess.Popen([PYTHON, SERVER, "--root", os.path.join(work, "srv")], stdout=subprocess.PIPE)
        port = int(server.stdout.readline())
        base = f"http://127.0.0.1:{port}/dl"
        url = f"{base}/{DEVICE}/{PROFILE}/boot.img"
        engine = os.path.join(work, "Engine")
        pulled = os.path.join(engine, DEVICE, "images", PROFILE)
        out = os.path.join(work, "curl.img")

        def run_pull():
            shutil.rmtree(pulled, ignore_errors=True)
            return timed(program(args.exe) + ["pull", "--device", DEVICE, "--dir", engine, "--server", base],
                         os.path.join(work, "rss"))

        def run_curl():
            if os.path.exists(out):
                os.remove(out)
            return timed(["curl", "-s", "-o", out, url])

        def run_curl_sha():
            t1, _ = run_curl()
            t2, _ = timed(["sha256sum", out])
            return t1 + t2, 0

        run_curl()  # warm the server's page cache
        times = {"pull": [], "curl": [], "curl+sha256sum": []}
        runners = {"pull": run_pull, "curl": run_curl, "curl+sha256sum": run_curl_sha}
        order = list(runners)
        peak = 0
        for i in range(args.runs):
            # Each round starts in another order, and each command with no dirty pages left by
            # the one before, so that write-back of an earlier file is charged to nobody.
            for name in order[i % 3:] + order[: i % 3]:
                os.sync()
                t, rss = runners[name]()
                times[name].append(t)
                peak = max(peak, rss)
        med = {k: statistics.median(v) for k, v in times.items()}
        best = {k: min(v) for k, v in times.items()}
        print(f"file: {args.size_mib} MiB, {args.runs} runs each, alternating")
        for k, v in med.items():
            print(f"  {k:<16} median {v:7.3f} s  best {best[k]:7.3f} s  (runs: {', '.join(f'{x:.3f}' for x in times[k])})")
        for name, ref, target in (("curl", "curl", "<= 1.10"), ("curl+sha256sum", "curl+sha256sum", "clearly < 1")):
            print(f"pull / {name:<15} = {med['pull'] / med[ref]:.3f} (median)  {best['pull'] / best[ref]:.3f} (best)"
                  f"   target {target}")
        print(f"pull peak resident memory: {peak / 1024:.1f} MiB   (target < 32 MiB)")
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
