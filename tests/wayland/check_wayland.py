#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the program natively on Wayland and holds a short conversation with it over AT-SPI,
which works the same whatever the display: the program must start there (Qt aborts when the
platform it is told to use cannot start), send when Send is pressed, list what arrives, and
open its warning box, which the compositor places, and close it again at the next Send.

Run inside wayland-session.sh:  check_wayland.py WRENLOW
"""
import os
import socket
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "a11y"))
from atspi_check import DEADLINE_S, application, check, run_program, wait_for  # noqa: E402


def main():
    return run_program(sys.argv[1], run)


def uses_wayland(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return any("libQt6WaylandClient" in line for line in maps)


def run(proc):
    app = application(proc)
    check(uses_wayland(proc.pid), "the program runs on Qt's Wayland platform")
    windows = [w for w in app if w.name == "Wrenlow"]
    if not check(len(windows) == 1, f"one window named \"Wrenlow\" (found {[w.name for w in app]})"):
        return
    nodes = pyatspi.findAllDescendants(windows[0], lambda n: True)

    def one(role, name):
        found = [n for n in nodes if n.getRole() == role and n.name == name]
        check(len(found) == 1, f"one control named \"{name}\" (found {len(found)})")
        return found[0] if found else None

    send = one(pyatspi.ROLE_PUSH_BUTTON, "Send")
    host = one(pyatspi.ROLE_TEXT, "Remote host")
    port = one(pyatspi.ROLE_TEXT, "Remote port")
    lists = [n for n in nodes if n.getRole() == pyatspi.ROLE_LIST]
    if None in (send, host, port) or not check(len(lists) == 1, f"one list (found {len(lists)})"):
        return
    output = lists[0]
    address = host.queryText().getText(0, -1)

    actions = send.queryAction()
    press = [actions.getName(i) for i in range(actions.nActions)].index("Press")

    station = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    station.bind((address, 1001))
    station.settimeout(DEADLINE_S)
    actions.doAction(press)
    payload, sender = station.recvfrom(65536)
    check(payload == b"Test message", f"Send sent {payload!r}")
    station.sendto(b"hello over Wayland", sender)

    expected = [f"{address}[1001]<<Test message", f"{address}[1001]>>hello over Wayland"]
    wait_for("two lines in the list", lambda: output.childCount >= 2)
    rows = [output.getChildAtIndex(i).name for i in range(2)]
    check(rows == expected, f"the list reads {expected} (reads {rows})")

    # A port that is no number: nothing goes out, and the warning box opens.
    port.queryEditableText().setTextContents("12a")
    actions.doAction(press)

    def warning():
        for window in app:
            if window is not None and window.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) \
                    and pyatspi.STATE_SHOWING in window.getState().getStates():
                return window
        return None

    box = wait_for("the warning box", warning)
    texts = pyatspi.findAllDescendants(box, lambda n: n.getRole() == pyatspi.ROLE_LABEL)
    words = [t.name for t in texts]
    check('Remote port: "12a" is not a whole number' in words, f"the warning says why ({words})")

    port.queryEditableText().setTextContents("1001")
    actions.doAction(press)
    payload, _ = station.recvfrom(65536)
    check(payload == b"Test message", f"Send sent {payload!r} once the port was fixed")
    wait_for("the warning box to close", lambda: warning() is None)


if __name__ == "__main__":
    sys.exit(main())
