#!/usr/bin/env python3
"""Reports the processes of this checkout's test run that are still running after the suite, ends
them, and fails.

    leftover-processes.py ROOT

A process counts as this checkout's when it carries BRENVIK_TEST_CHECKOUT=ROOT in its environment
(test.sh sets it for everything the run starts: the test programs, the program under test, the
emulators, Xvfb, Wine), or when its executable, or the script an interpreter runs, lies under
ROOT/build*/ or ROOT/tests/support/. Nothing else is looked at, so the runs of other checkouts on
the same machine are neither reported nor touched. This script and the processes it runs under
are left out.
"""

import os
import signal
import sys
import time

# Processes that were being ended when the suite finished (a Wine server told to stop, say) get
# this long to go before they count.
GRACE_SECONDS = 30


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def ancestors():
    """This process and every process it runs under."""
    out = set()
    pid = os.getpid()
    while pid > 0 and pid not in out:
        out.add(pid)
        stat = read("/proc/{}/stat".format(pid))
        if stat is None:
            break
        pid = int(stat[stat.rindex(b")") + 2:].split()[1])
    return out


def under(path, roots):
    return any(path.startswith(r) for r in roots)


def ours(pid, root, mark):
    """The process's command line when it belongs to this checkout's run, else None."""
    stat = read("/proc/{}/stat".format(pid))
    if stat is None or stat[stat.rindex(b")") + 2:][:1] in (b"Z", b"X"):
        return None  # gone, or a zombie: nothing runs
    cmdline = read("/proc/{}/cmdline".format(pid))
    if cmdline is None:
        return None
    words = [w.decode("utf-8", "replace") for w in cmdline.split(b"\0") if w]
    shown = " ".join(words) or "[{}]".format(stat[stat.index(b"(") + 1:stat.rindex(b")")].decode("utf-8", "replace"))
    environ = read("/proc/{}/environ".format(pid)) or b""
    if mark in environ.split(b"\0"):
        return shown
    try:
        exe = os.readlink("/proc/{}/exe".format(pid))
    except OSError:
        exe = ""
    # The program itself, or the script an interpreter runs (an emulator); not every argument,
    # which would take in a compiler building this checkout.
    places = [os.path.join(root, "build"), os.path.join(root, "tests", "support") + os.sep]
    if under(exe, places) or any(under(w, places) for w in words[:2]):
        return shown
    return None


def leftovers(root, mark, skip):
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in skip:
            continue
        shown = ours(int(name), root, mark)
        if shown is not None:
            found[int(name)] = shown
    return found


def main():
    mark = ("BRENVIK_TEST_CHECKOUT=" + sys.argv[1]).encode()
    root = os.path.realpath(sys.argv[1])
    skip = ancestors()
    found = leftovers(root, mark, skip)
    deadline = time.monotonic() + GRACE_SECONDS
    while found and time.monotonic() < deadline:
        time.sleep(0.5)
        found = leftovers(root, mark, skip)
    if not found:
        print("✓ No process of the test run is left running")
        return 0
    print("✗ Processes of the test run still running after the suite ({}):".format(len(found)))
    for pid, shown in sorted(found.items()):
        print("  {} {}".format(pid, shown[:300]))
    for pid in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    print("  (ended now)")
    return 1


if __name__ == "__main__":
    sys.exit(main())
