#!/usr/bin/env python3
"""release and pull of many small files, one build of brenvik against another, side by side.

Every whole file is flushed to disk before it takes its name; for thousands of small files that is
where the time goes. This runs, alternating, the same work with two executables (the one to
measure and a reference build, for example one made in a scratch work tree of an older commit) and
prints the median wall times and their ratio:

  release  1,000 builds of two small files each (2,000 files), from a build output folder on
           /dev/shm into a release folder on the file system of the temporary folder, so that
           every file is copied (no hard links across file systems), into an empty release folder
  pull     one build of 2,000 small files from the loopback server into an empty images folder

Usage: bench/small_files_bench.py NEW REFERENCE [--files N] [--size N] [--runs N]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

# A script run from this folder finds its neighbours.
from release_bench import timed

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERVER = os.path.join(ROOT, "tests", "support", "http_server.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
DEVICE = "sheng"  # the built-in profile
BOOT = "boot.img"
ROOTFS = "userdata-root.sparse.img"
PROFILE = "ipados-27.1"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("new")
    ap.add_argument("reference")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--size", type=int, default=4096, help="bytes per file")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    exes = {"new": os.path.abspath(args.new), "reference": os.path.abspath(args.reference)}

    work = tempfile.mkdtemp(prefix="brenvik-bench-")
    shm = tempfile.mkdtemp(prefix="brenvik-bench-", dir="/dev/shm")
    server = None
    try:
        # release: the build output on /dev/shm, the release folder here.
        engine = os.path.join(work, "Engine")
        os.makedirs(os.path.join(engine, DEVICE))
        os.symlink(shm, os.path.join(engine, DEVICE, "Tolvex"))
        out = os.path.join(shm, "out", DEVICE)
        for b in range(args.files // 2):
            config = os.path.join(out, f"ipados-27.{b}", "cfg")
            for sub, name in (("boot", BOOT), ("userdata", ROOTFS)):
                os.makedirs(os.path.join(config, sub))
                with open(os.path.join(config, sub, name), "wb") as f:
                    f.write(os.urandom(args.size))
        release_folder = os.path.join(engine, DEVICE, "release")

        # pull: one build of many files on the loopback server.
        served = os.path.join(work, "srv", "dl", DEVICE, PROFILE)
        os.makedirs(served)
        index = []
        for i in range(args.files):
            data = os.urandom(args.size)
            name = f"f{i:05}.img"
            with open(os.path.join(served, name), "wb") as f:
                f.write(data)
            index.append(f'\n[[build.files]]\nkind = "boot"\npath = "{PROFILE}/{name}"\nsize = {len(data)}\n'
                         f'sha256 = "{hashlib.sha256(data).hexdigest()}"\n')
        with open(os.path.join(work, "srv", "dl", DEVICE, "index.toml"), "w") as f:
            f.write(f'[[build]]\nos = "27"\nprofile = "{PROFILE}"\ndate = ""\n' + "".join(index))
        server = subprocess.Popen([PYTHON, SERVER, "--root", os.path.join(work, "srv")], stdout=subprocess.PIPE)
        base = f"http://127.0.0.1:{int(server.stdout.readline())}/dl"
        images = os.path.join(engine, DEVICE, "images")

        def run_release(exe):
            shutil.rmtree(release_folder, ignore_errors=True)
            os.sync()
            return timed([exe, "release", "--device", DEVICE, "--dir", engine])

        def run_pull(exe):
            shutil.rmtree(images, ignore_errors=True)
            os.sync()
            return timed([exe, "pull", "--device", DEVICE, "--dir", engine, "--server", base])

        for task, runner in (("release", run_release), ("pull", run_pull)):
            times = {k: [] for k in exes}
            order = list(exes)
            for i in range(args.runs):
                # Each round starts with the other executable.
                for k in order[i % 2:] + order[: i % 2]:
                    times[k].append(runner(exes[k]))
            med = {k: statistics.median(v) for k, v in times.items()}
            print(f"{task}: {args.files} files of {args.size} bytes, {args.runs} runs each, alternating")
            for k, v in times.items():
                print(f"  {k:<10} median {med[k]:7.3f} s  (runs: {', '.join(f'{x:.3f}' for x in v)})")
            print(f"  {task} new / reference = {med['new'] / med['reference']:.3f} (median)   target <= 1.5")
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    main()
