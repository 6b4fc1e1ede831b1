#!/usr/bin/env python3
"""boot-menu on a 128 MiB FAT payload, against the mtools calls it makes run on their own.

Lays out a build output folder holding one payload.img (a FAT image with a 64 MiB kernel and a
32 MiB ramdisk beside the boot menu), then times, alternating:
  boot-menu   `brenvik boot-menu` (a repack step that does nothing, so the edits dominate)
  mtools      the same mtools calls started one after another by this script: what any way of
              editing the payload in place costs at least
  copy+rename the mtools calls on a copy of the payload, renamed over it afterwards: the other
              way to keep the payload whole when a run is stopped, measured to compare
  reference   with --reference-exe, another brenvik (for example one built from an earlier commit)
and prints the median wall times and the ratios against `mtools`.
Usage: bench/boot_menu_bench.py [path/to/brenvik] [--reference-exe PATH] [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from release_bench import write_random

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PROFILE = """[[device]]
id = "tab"
name = "Tab"
soc = "X1"
fastboot_products = ["tab"]
root_partition = "tolvex"
boot_image = "boot.img"
root_image = "root.img"
default_os = "macos-27"
os = ["macos-27"]
repos = []
build = { cwd = ".", cmd = ["true"] }
bootimg = { cwd = ".", cmd = ["true"] }

[device.menu]
timeout = -1
theme = "brenvik"
[device.menu.rename]
xnu = "{os}"
[device.menu.icon]
xnu = "macos"
"""

MENU = """[boot]
timeout = 3
default = "xnu"

[[entry]]
id = "xnu"
type = "xnu"
title = "macOS"
path = "\\\\EFI\\\\Tolvex\\\\kernel"
args = "-v"
"""

ASSETS = ["logo.bmp", "font-semibold.bin", "font-regular.bin", "icons/macos.bmp", "icons/hyperos.bmp",
          "icons/ipados.bmp"]
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def mtools(*argv, check=True):
    r = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
    if check and r.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed: {r.stderr.decode()}")


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def run(argv):
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit(f"{argv[0]} failed: {r.stderr.decode()}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe", nargs="?", default=os.path.join(ROOT, "build", "brenvik"))
    ap.add_argument("--reference-exe")
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="brenvik-bench-")
    try:
        exes = {}
        for name, exe in (("boot-menu", args.exe), ("reference", args.reference_exe)):
            if not exe:
                continue
            # Each beside its own devices.toml, as the program reads it.
            folder = os.path.join(work, name + "-bin")
            os.makedirs(folder)
            exes[name] = os.path.join(folder, "brenvik")
            shutil.copy(exe, exes[name])
            with open(os.path.join(folder, "devices.toml"), "w") as f:
                f.write(PROFILE)

        engine = os.path.join(work, "Engine")
        folder = os.path.join(engine, "tab", "Tolvex", "out", "tab", "macos-27.3", "payload", "efi")
        os.makedirs(folder)
        payload = os.path.join(folder, "payload.img")
        mtools("mformat", "-C", "-T", "262144", "-h", "64", "-s", "32", "-i", payload, "::")
        for sub in ("::/EFI", "::/EFI/Tolvex", "::/EFI/Tolvex/icons"):
            mtools("mmd", "-i", payload, sub)
        for name, mib in (("kernel", 64), ("ramdisk", 32)):
            write_random(os.path.join(work, name), mib)
            mtools("mcopy", "-i", payload, os.path.join(work, name), "::/EFI/Tolvex/" + name)
        with open(os.path.join(work, "menu.toml"), "w") as f:
            f.write(MENU)
        mtools("mcopy", "-o", "-i", payload, os.path.join(work, "menu.toml"), "::/EFI/Tolvex/tolvex.toml")

        def brenvik(exe):
            return lambda: run([exe, "boot-menu", "--device", "tab", "--dir", engine])

        # The first run leaves the local copies of the assets and the menu that the calls below take.
        brenvik(exes["boot-menu"])()

        def calls(image):
            mtools("mtype", "-i", image, "::/EFI/Tolvex/tolvex.toml")
            mtools("mmd", "-i", image, "::/EFI/Tolvex/icons", check=False)  # as boot-menu, which ignores it
            for name in ASSETS:
                mtools("mcopy", "-o", "-i", image, os.path.join(folder, name.replace("/", "-")),
                       "::/EFI/Tolvex/" + name)
            mtools("mcopy", "-o", "-i", image, os.path.join(folder, "tolvex.menu.toml"), "::/EFI/Tolvex/tolvex.toml")

        def copy_and_rename():
            copy = os.path.join(folder, ".payload.img.edit")
            shutil.copyfile(payload, copy)
            calls(copy)
            os.replace(copy, payload)

        kinds = {"boot-menu": brenvik(exes["boot-menu"]), "mtools": lambda: calls(payload),
                 "copy+rename": copy_and_rename}
        if "reference" in exes:
            kinds["reference"] = brenvik(exes["reference"])
        times = {k: [] for k in kinds}
        for _ in range(args.runs):
            for k, work_of in kinds.items():
                times[k].append(timed(work_of))
        med = {k: statistics.median(v) for k, v in times.items()}
        print(f"payload: 128 MiB FAT holding 96 MiB of files, {args.runs} runs each, alternating")
        for k, v in med.items():
            print(f"  {k:<12} median {v:7.3f} s  (runs: {', '.join(f'{x:.3f}' for x in times[k])})")
        for k in kinds:
            if k != "mtools":
                print(f"{k} / mtools = {med[k] / med['mtools']:.3f} (median)")
        if "reference" in med:
            print(f"boot-menu / reference = {med['boot-menu'] / med['reference']:.3f} (median)   target <= 1.20")
            # What editing a copy would add on top of the reference's own time.
            with_copy = med["reference"] + med["copy+rename"] - med["mtools"]
            print(f"editing a copy instead: about {with_copy / med['reference']:.2f} x the reference")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
