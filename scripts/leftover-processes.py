#!/usr/bin/env python3
"""Reports the processes of this checkout's test run that are still running after the suite, ends
them, and fails.

    leftover-processes.py ROOT

The run is the process that started this script (test.sh). A process counts as the run's when it
carries BRENVIK_TEST_CHECKOUT=ROOT in its environment (test.sh sets it for everything the run
starts: the test programs, the program under test, the emulators, Xvfb, Wine), or when it descends
from the run. Only those are ended. A process without the mark whose executable, or the script an
interpreter runs, lies under ROOT/build*/ or ROOT/tests/support/ is listed as a warning and left
alone: it is most likely a developer's own (a ./build/brenvik install run by hand meanwhile), and
ending it could stop a phone mid-flash. The runs of other checkouts on the same machine are neither
reported nor touched. This script and the processes it runs under are left out.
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


def read_stat(pid):
    """The parent's id and the state letter of a process; None when it is gone."""
    stat = read("/proc/{}/stat".format(pid))
    if stat is None:
        return None
    fields = stat[stat.rindex(b")") + 2:].split()
    return int(fields[1]), fields[0]


def ancestors(pid):
    """The process and every process it runs under."""
    out = []
    while pid > 0 and pid not in out:
        out.append(pid)
        stat = read_stat(pid)
        if stat is None:
            break
        pid = stat[0]
    return out


def under(path, roots):
    return any(path.startswith(r) for r in roots)


def classify(pid, root, mark, run):
    """("run", command line) for a process of this run, ("unmarked", command line) for one under
    the checkout's build or support folders without the run's mark, None for any other."""
    stat = read_stat(pid)
    if stat is None or stat[1] in (b"Z", b"X"):
        return None  # gone, or a zombie: nothing runs
    cmdline = read("/proc/{}/cmdline".format(pid))
    if cmdline is None:
        return None
    words = [w.decode("utf-8", "replace") for w in cmdline.split(b"\0") if w]
    comm = read("/proc/{}/comm".format(pid)) or b""
    shown = " ".join(words) or "[{}]".format(comm.strip().decode("utf-8", "replace"))
    environ = read("/proc/{}/environ".format(pid)) or b""
    if mark in environ.split(b"\0") or run in ancestors(pid):
        return "run", shown
    try:
        exe = os.readlink("/proc/{}/exe".format(pid))
    except OSError:
        exe = ""
    # The program itself, or the script an interpreter runs (an emulator); not every argument,
    # which would take in a compiler building this checkout.
    places = [os.path.join(root, "build"), os.path.join(root, "tests", "support") + os.sep]
    if under(exe, places) or any(under(w, places) for w in words[:2]):
        return "unmarked", shown
    return None


def scan(root, mark, run, skip):
    """The run's processes and the unmarked ones, each by id with its command line."""
    found = {"run": {}, "unmarked": {}}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in skip:
            continue
        kind = classify(int(name), root, mark, run)
        if kind is not None:
            found[kind[0]][int(name)] = kind[1]
    return found


def listed(processes):
    for pid, shown in sorted(processes.items()):
        print("  {} {}".format(pid, shown[:300]))


def main():
    mark = ("BRENVIK_TEST_CHECKOUT=" + sys.argv[1]).encode()
    root = os.path.realpath(sys.argv[1])
    run = os.getppid()
    skip = set(ancestors(os.getpid()))
    found = scan(root, mark, run, skip)
    deadline = time.monotonic() + GRACE_SECONDS
    while found["run"] and time.monotonic() < deadline:
        time.sleep(0.5)
        found = scan(root, mark, run, skip)
    if found["unmarked"]:
        print("! Processes under the checkout without the run's mark, left running ({}):".format(
            len(found["unmarked"])))
        listed(found["unmarked"])
    if not found["run"]:
        print("✓ No process of the test run is left running")
        return 0
    print("✗ Processes of the test run still running after the suite ({}):".format(len(found["run"])))
    listed(found["run"])
    for pid in found["run"]:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    print("  (ended now)")
    return 1


if __name__ == "__main__":
    sys.exit(main())
