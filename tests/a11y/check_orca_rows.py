#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the program under a real screen reader with many lines listed, and checks that a row
costs the reader what one row costs.

With mouse review on, the pointer is put on a row at FEW lines and again at MANY: the reader
must speak the row, and flat review must reach a row among FEW. The seconds the reader took are
printed; with --bounds (the benchmark, bench/screen_reader.sh) its generation of what to say must
also take less than a second (the bound a user can wait), and at MANY lines not much longer
than at FEW. A test asserts no speed.

Run inside tests/support/headless-session.sh:  check_orca_rows.py [--bounds] WRENLOW RUN_ORCA
"""
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pyatspi

from check_orca import DEADLINE_S, check, flat_review_reaches, key, reader_session

FEW = 10000
MANY = 100000
# Queued while the program is stopped: the receive buffer holds about 10,000 small datagrams.
BURST = 8000
BOUND_S = 1.0
# The largest growth from FEW to MANY that still reads as flat, for a machine's jitter.
FLAT = 3.0


class Log:
    """Every line of the reader's debug log, read as it comes."""

    def __init__(self, path):
        self.path, self.offset, self.lines = path, 0, []

    def mark(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                log.seek(self.offset)
                self.lines += log.read().split("\n")
                self.offset = log.tell()
        except FileNotFoundError:
            pass
        return len(self.lines)

    def completion_s(self, since):
        """The time the reader's generations took since `since`, in all."""
        self.mark()
        return sum(float(found.group(1)) for line in self.lines[since:]
                   for found in [re.search(r"COMPLETION TIME: ([\d.]+)", line)] if found)


def the_list(pid):
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                lists = pyatspi.findAllDescendants(app, lambda n: n.getRole() == pyatspi.ROLE_LIST)
                if lists:
                    return lists[0]
        time.sleep(0.1)
    raise SystemExit("FAIL the list was not found over AT-SPI")


def last_name(output):
    """The newest row's name; "" while the rows in view change between the two reads."""
    count = output.childCount
    row = output.getChildAtIndex(count - 1) if count else None
    return row.name if row is not None else ""


def fill(wrenlow, station, output, prefix, first, end):
    """Lines 'fill N' for N in [first, end), a burst at a time while the program is stopped."""
    for start in range(first, end, BURST):
        stop = min(end, start + BURST)
        os.kill(wrenlow.pid, signal.SIGSTOP)
        try:
            for i in range(start, stop):
                station.sendto(f"fill {i}".encode(), ("127.0.0.1", 1002))
        finally:
            os.kill(wrenlow.pid, signal.SIGCONT)
        newest = f"{prefix}fill {stop - 1}"
        limit = time.monotonic() + DEADLINE_S
        while last_name(output) != newest:
            if time.monotonic() > limit:
                raise SystemExit(f"FAIL {newest!r} never came into view ({last_name(output)!r})")
            time.sleep(0.05)


def point_at_row(speech, log, output, what):
    """Puts the pointer on a row in the middle of the view; the seconds the reader took."""
    row = output.getChildAtIndex(output.childCount // 2)
    box = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    since, lines = speech.mark(), log.mark()
    subprocess.run(["xdotool", "mousemove", str(box.x + 20), str(box.y + box.height // 2)], check=True)
    said = speech.wait_for(f"the row under the pointer at {what}", lambda w: row.name in w, since, deadline=60)
    took = log.completion_s(lines)
    print(f"     {what}: the reader took {took:.4f} s to present {row.name!r}", flush=True)
    check(said is not None, f"at {what} the row under the pointer is spoken")
    if BOUNDS:
        check(took < BOUND_S, f"at {what} a row is presented within {BOUND_S} s ({took:.4f} s)")
    # Off the list, so that the next move onto a row is news to the reader.
    subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)
    return took


def run(wrenlow, speech, log):
    station = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    station.bind(("127.0.0.1", 0))
    prefix = f"127.0.0.1[{station.getsockname()[1]}]>>"
    output = the_list(wrenlow.pid)

    fill(wrenlow, station, output, prefix, 0, FEW)
    time.sleep(1.5)  # the flood's announcements are over
    few = point_at_row(speech, log, output, f"{FEW:,} lines")

    reached = flat_review_reaches(speech, lambda w: prefix + "fill " in w)
    check(reached is not None, f"flat review reaches a row among {FEW:,} lines ({reached!r})")

    fill(wrenlow, station, output, prefix, FEW, MANY)
    time.sleep(1.5)
    many = point_at_row(speech, log, output, f"{MANY:,} lines")
    if BOUNDS:
        check(many < max(few * FLAT, 0.1), f"presenting a row stays flat from {FEW:,} to {MANY:,} lines "
                                           f"({few:.4f} s, then {many:.4f} s)")


BOUNDS = "--bounds" in sys.argv[1:]


def main():
    program, run_orca = [a for a in sys.argv[1:] if a != "--bounds"][:2]
    return reader_session(program, run_orca, lambda wrenlow, speech, log: run(wrenlow, speech, Log(log)),
                          "import orca.settings\norca.settings.enableMouseReview = True\n")


if __name__ == "__main__":
    sys.exit(main())
