#!/usr/bin/env python3
"""The leftover check at the end of test.sh ends only what belongs to the run: a process carrying
the run's mark, and one that descends from the run, are ended; a program under build/ that was
started outside the run (a developer's ./build/brenvik in another terminal) keeps running.

    leftover_processes_test.py SOURCE_DIR

This script stands for the run: the check is its child, as it is test.sh's.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def running(pid):
    try:
        with open("/proc/{}/stat".format(pid), "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(b")") + 2:][:1] not in (b"Z", b"X")


def start_detached(argv, env):
    """Starts argv so that it runs under no process of this script (as if started elsewhere)."""
    out = subprocess.run(["sh", "-c", '"$@" </dev/null >/dev/null 2>&1 & echo $!', "sh"] + argv,
                         env=env, stdout=subprocess.PIPE, check=True, text=True)
    return int(out.stdout.strip())


def main():
    check = os.path.join(sys.argv[1], "scripts", "leftover-processes.py")
    root = os.path.realpath(tempfile.mkdtemp(prefix="leftover-check-"))
    started = []
    child = None
    try:
        os.mkdir(os.path.join(root, "build"))
        program = os.path.join(root, "build", "brenvik")
        shutil.copy(shutil.which("sleep"), program)
        unmarked_env = {k: v for k, v in os.environ.items() if k != "BRENVIK_TEST_CHECKOUT"}
        marked_env = dict(unmarked_env, BRENVIK_TEST_CHECKOUT=root)

        by_hand = start_detached([program, "300"], unmarked_env)
        started.append(by_hand)
        marked = start_detached([shutil.which("sleep"), "301"], marked_env)
        started.append(marked)
        child = subprocess.Popen([shutil.which("sleep"), "302"], env=unmarked_env)
        started.append(child.pid)
        for pid in started:
            assert running(pid), "{} did not start".format(pid)

        result = subprocess.run([sys.executable, check, root], env=unmarked_env, stdout=subprocess.PIPE,
                                text=True, timeout=300)
        print(result.stdout)
        failures = []
        if result.returncode != 1:
            failures.append("the check ended with {}, not 1 for the run's leftovers".format(result.returncode))
        if not running(by_hand):
            failures.append("the unmarked program under build/ was ended")
        warning, _, report = result.stdout.partition("✗")
        if "! " not in warning or " {} {}".format(by_hand, program) not in warning:
            failures.append("the unmarked program under build/ is not listed as a warning")
        for pid, what in ((marked, "the marked process"), (child.pid, "the run's own child")):
            for _ in range(100):
                if not running(pid):
                    break
                time.sleep(0.1)
            if running(pid):
                failures.append("{} was not ended".format(what))
            if " {} ".format(pid) not in report:
                failures.append("{} is not reported".format(what))
        for failure in failures:
            print("FAILED: " + failure)
        return 1 if failures else 0
    finally:
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if child is not None:
            child.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
