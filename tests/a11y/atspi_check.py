# SPDX-License-Identifier: MIT
"""What the AT-SPI checks share: starting the program with accessibility on, finding it on the
bus, waiting without timing anything, and counting what failed."""
import os
import subprocess
import time

import pyatspi
from gi.repository import GLib

# Waiting is for the program and the bus to get there; the checks themselves hold no timings.
DEADLINE_S = 30

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def pump():
    """Delivers the events the bus has for this process's listeners."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe):
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        pump()
        try:
            found = probe()
        except AttributeError:
            # A child asked for by an index the list's rows in view moved past meanwhile.
            found = None
        if found:
            return found
        time.sleep(0.02)
    raise SystemExit(f"FAIL gave up waiting for {what}")


def application(proc):
    """The program's own node on the bus, once it has a window there."""
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == proc.pid and app.childCount > 0:
                return app
        if proc.poll() is not None:
            raise SystemExit(f"FAIL the program quit with {proc.returncode} before it was seen")
        return None

    return wait_for("the program on the accessibility bus", find)


def run_program(program, run, stop=subprocess.Popen.terminate):
    """Runs `run(proc)` against the program, stops it with `stop`, and says how it went."""
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([program], env=env)
    try:
        run(proc)
    finally:
        stop(proc)
        proc.wait()
    if failures:
        print(f"FAILED: {len(failures)} problem(s)")
        return 1
    print("PASSED")
    return 0
