#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Listens to the running program's output list over AT-SPI while datagrams arrive in bursts.

A screen reader hears of new rows through children-changed events. The list must send at most a
few per burst, however long the burst, and the last must name the newest row. A line that holds
a NUL must reach the reader whole, the NUL as its marker <U+0000>; every other character as it
came.

Each burst is queued in the program's socket while the program is stopped, and read once it
goes on, so that a burst is one run of arrivals whatever the speed of the machine.

Run inside tests/support/headless-session.sh, which gives it a display, an accessibility bus and
a network namespace of its own:  check_events.py WRENLOW
"""
import os
import signal
import socket
import subprocess
import sys
import time

import pyatspi

from atspi_check import application, check, pump, run_program, wait_for

# Room in the receive buffer for all of them (about 10,000 small datagrams).
BURSTS = [1, 5, 3000, 2]

def settle(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        time.sleep(0.01)


def items(output):
    """The list's rows: its children are exactly its lines."""
    return output.childCount


def main():
    return run_program(sys.argv[1], run, stop=subprocess.Popen.kill)


def run(proc):
    app = application(proc)
    lists = pyatspi.findAllDescendants(app, lambda n: n.getRole() == pyatspi.ROLE_LIST)
    if not check(len(lists) == 1, f"one list (found {len(lists)})"):
        return
    output = lists[0]

    events = []

    def on_event(event):
        if not event.type.startswith("object:children-changed:add"):
            return
        try:
            if event.source.getRole() != pyatspi.ROLE_LIST:
                return
            name = event.any_data.name if event.any_data is not None else None
        except Exception:  # the row may be gone from the cache already; the index still counts
            name = None
        events.append((event.detail1, name))

    pyatspi.Registry.registerEventListener(on_event, "object:children-changed")
    # The bridge sends events only once it has heard of a listener.
    settle(0.5)

    station = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    station.bind(("127.0.0.1", 0))
    prefix = f"127.0.0.1[{station.getsockname()[1]}]>>"

    listed = items(output)
    for burst in BURSTS:
        events.clear()
        os.kill(proc.pid, signal.SIGSTOP)
        try:
            for i in range(burst):
                station.sendto(f"burst {burst} line {i}".encode(), ("127.0.0.1", 1002))
        finally:
            os.kill(proc.pid, signal.SIGCONT)
        listed += burst
        wait_for(f"{listed} lines in the list", lambda: items(output) >= listed)
        # Long enough for any event still on its way, or one sent late.
        settle(0.5)
        most = max(2, burst // 20)
        check(1 <= len(events) <= most,
              f"a burst of {burst} lines gave {len(events)} children-changed events (at most {most})")
        if events:
            newest = f"{prefix}burst {burst} line {burst - 1}"
            name = events[-1][1]
            check(name == newest, f"the last event's row reads {newest!r} ({name!r})")
            index = events[-1][0]
            check(index == listed - 1, f"the last event gives the newest row's own index {listed - 1} ({index})")
        held = items(output)
        check(held == listed, f"the list holds {listed} lines ({held})")

    for payload, name in [(b"a\x00b", "a<U+0000>b"), (b"\x00\x00end", "<U+0000><U+0000>end"),
                          (b"tab\there\r\n", "tab\there\r\n")]:
        station.sendto(payload, ("127.0.0.1", 1002))
        listed += 1
        wait_for(f"{listed} lines in the list", lambda: items(output) >= listed)
        item = output.getChildAtIndex(listed - 1)
        check(item.name == prefix + name, f"the row for {payload!r} reads {prefix + name!r} ({item.name!r})")


if __name__ == "__main__":
    sys.exit(main())
