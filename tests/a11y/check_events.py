#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Listens to the running program's output list over AT-SPI while datagrams arrive in bursts.

The list's children are the rows in view. A screen reader hears of rows that come into view
through children-changed events: at most a view's worth a frame, and frames come at most four
times a second while lines keep coming, however long the burst. The last event must name the
newest row, at its own index among the children. A line that holds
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


# While lines keep coming the list shows at most this many frames a second.
BUSY_FRAMES_PER_S = 4


def newest_name(output):
    """The last child's name: following the end, the newest line."""
    count = output.childCount
    return output.getChildAtIndex(count - 1).name if count else None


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

    for burst in BURSTS:
        events.clear()
        os.kill(proc.pid, signal.SIGSTOP)
        try:
            for i in range(burst):
                station.sendto(f"burst {burst} line {i}".encode(), ("127.0.0.1", 1002))
        finally:
            os.kill(proc.pid, signal.SIGCONT)
        began = time.monotonic()
        newest = f"{prefix}burst {burst} line {burst - 1}"
        wait_for(f"{newest!r} in view", lambda: newest_name(output) == newest)
        took = time.monotonic() - began
        # Long enough for any event still on its way, or one sent late.
        settle(0.5)
        in_view = output.childCount
        frames = 2 + int(took * BUSY_FRAMES_PER_S)
        most = min(burst, in_view) + in_view * (frames - 1)
        check(1 <= len(events) <= most,
              f"a burst of {burst} lines gave {len(events)} children-changed events (at most {most}: "
              f"{in_view} rows in view, {took:.2f} s)")
        if burst > 1000:
            check(len(events) < burst // 10, f"far fewer events than the {burst} lines ({len(events)})")
        if events:
            index, name = events[-1]
            check(name == newest, f"the last event's row reads {newest!r} ({name!r})")
            check(index == in_view - 1, f"the last event gives the newest row's own index among the "
                                        f"{in_view} children ({index})")
        check(all(0 <= index < in_view for index, _ in events),
              f"every event's index is that of a row in view ({sorted({i for i, _ in events})})")

    for payload, name in [(b"a\x00b", "a<U+0000>b"), (b"\x00\x00end", "<U+0000><U+0000>end"),
                          (b"tab\there\r\n", "tab\there\r\n")]:
        station.sendto(payload, ("127.0.0.1", 1002))
        wait_for(f"the row for {payload!r}", lambda: (newest_name(output) or "").startswith(prefix + name[:1]))
        item = output.getChildAtIndex(output.childCount - 1)
        check(item.name == prefix + name, f"the row for {payload!r} reads {prefix + name!r} ({item.name!r})")


if __name__ == "__main__":
    sys.exit(main())
